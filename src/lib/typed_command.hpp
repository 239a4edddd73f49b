#pragma once
// Typed command rows. A row names its body; the body's parameter types are the command's area
// state and argument record, its result type `Result<Reply>` the reply record:
//
//   Result<SessionRecord> catalog_create_session(const CatalogState&, const CreateSessionRequest&);
//   {request_row<catalog_create_session>("create_session", CATALOG_AREA)}
//
// The shared layer obtains the area state (`CommandArea::state`), reads the argument record with
// the host's argument texts, runs the body on the command's pool thread under the area lock (or
// as its own task with its hand-off text) and writes the reply as compact JSON. The generator of
// the page's command module reads the same rows (`CommandSpec::shape`).
//
// `request_row`: the arguments are `{request: R}`. `arguments_row`: R is the whole argument
// object, its fields read as top-level keys in R's field order. A body may take its state and
// record by reference to const, or the record by mutable reference (to wipe or move from it).
// A body without an area state takes the record alone, with a CommandArea<NoState>.

#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "contract/command_arguments.hpp"
#include "contract/ts_types.hpp"
#include "lib/command_call.hpp"
#include "lib/command_table.hpp"
#include "platform/filesystem.hpp"

namespace velmo {

// The argument record of a command that reads no arguments.
struct NoArguments {};
constexpr auto json_record(std::type_identity<NoArguments>) {
    return contract::record<NoArguments>("");
}

// The argument object `{request: R}`.
template <class R>
struct InRequest {
    R request;
};
template <class R>
constexpr auto json_record(std::type_identity<InRequest<R>>) {
    return contract::record<InRequest<R>>(
        "", contract::required_field("request", &InRequest<R>::request));
}

// The area state of a body that takes none.
struct NoState {};

// A reply that is already compact JSON text in the form of the record `Form`, written as it is
// (a large file's preview, whose Base64 is written straight into the reply).
template <class Form>
struct JsonText {
    std::string text;
};

// A borrowed call of the row's work (what a guard runs).
class WorkRef {
  public:
    template <class F>
    explicit WorkRef(F& work)
        : object_(&work), call_([](void* f) { return (*static_cast<F*>(f))(); }) {}
    CommandReply operator()() const { return call_(object_); }

  private:
    void* object_;
    CommandReply (*call_)(void*);
};

// How one area's rows run. `State` is the first parameter of its bodies. Built from the state's
// getter and refined by the chained settings:
//
//   constexpr auto MCP_AREA = CommandArea(ruvo::environment_system)
//                                 .locked_by(MCP_TASK_LOCK).passing("mcp:locked-work");
template <class State>
struct CommandArea {
    using StateOf = contract::Result<State> (*)(CommandCall&);
    using Guard = CommandReply (*)(const State&, WorkRef);

    // `state` obtains the area state for one invocation (a managed state, the environment's
    // system); its error ends the command. Null for NoState.
    constexpr explicit CommandArea(StateOf state = nullptr) : state(state) {}

    // The area lock the work holds (run_locked).
    constexpr CommandArea locked_by(PoisonMutex& area_lock) const {
        CommandArea area = *this;
        area.lock = &area_lock;
        return area;
    }
    // A named step the work passes first, under the lock (tests hold or break it there).
    constexpr CommandArea passing(std::string_view step) const {
        CommandArea area = *this;
        area.fault_point = step;
        return area;
    }
    // Runs the work as its own task (run_blocking_as) with this hand-off text, not run_locked.
    constexpr CommandArea own_task(std::string_view failure_prefix) const {
        CommandArea area = *this;
        area.task_prefix = failure_prefix;
        return area;
    }
    // Reads the arguments before the area state (the order of their error texts).
    constexpr CommandArea arguments_before_state() const {
        CommandArea area = *this;
        area.arguments_first = true;
        return area;
    }
    // Runs the work inside a lock the state carries (the catalogue's, one per opened file).
    constexpr CommandArea guarded_by(Guard area_guard) const {
        CommandArea area = *this;
        area.guard = area_guard;
        return area;
    }

    StateOf state = nullptr;
    PoisonMutex* lock = nullptr;
    std::string_view fault_point;
    std::optional<std::string_view> task_prefix;
    bool arguments_first = false;
    Guard guard = nullptr;
};

namespace detail {

template <class F>
struct BodyOf;
template <class R, class A>
struct BodyOf<contract::Result<R> (*)(A)> {
    using State = NoState;
    using Args = std::remove_cvref_t<A>;
    using Reply = R;
};
template <class R, class S, class A>
struct BodyOf<contract::Result<R> (*)(S, A)> {
    using State = std::remove_cvref_t<S>;
    using Args = std::remove_cvref_t<A>;
    using Reply = R;
};

template <class Args>
std::string arguments_ts(contract::TsTypes& types) {
    if constexpr (std::is_same_v<Args, NoArguments>) {
        return "";
    } else if constexpr (contract::detail::record_of<Args>.name.empty()) {
        return types.object_of<Args>();
    } else {
        return types.type_of<Args>();
    }
}
template <class T>
struct JsonTextForm {
    using type = T;
};
template <class Form>
struct JsonTextForm<JsonText<Form>> {
    using type = Form;
};
template <class Reply>
std::string reply_ts(contract::TsTypes& types) {
    return types.type_of<typename JsonTextForm<Reply>::type>();
}
template <class Args, class Reply>
inline constexpr CommandShape SHAPE{&arguments_ts<Args>, &reply_ts<Reply>};

template <class Reply>
CommandReply write_reply(contract::Result<Reply> result) {
    if constexpr (!std::is_same_v<typename JsonTextForm<Reply>::type, Reply>) {
        if (!result) return std::unexpected(std::move(result.error()));
        return std::move(result->text);
    } else {
        return to_reply(std::move(result));
    }
}

// The handler of a row: state and arguments in the area's order, then the work.
template <auto Body, class Args>
CommandHandler typed_handler(CommandArea<typename BodyOf<decltype(Body)>::State> area) {
    using Traits = BodyOf<decltype(Body)>;
    using State = typename Traits::State;
    return [area](CommandCall& call) -> CommandReply {
        std::optional<State> state;
        auto read_state = [&]() -> contract::Result<void> {
            if constexpr (!std::is_same_v<State, NoState>) {
                auto got = area.state(call);
                if (!got) return std::unexpected(std::move(got.error()));
                state.emplace(std::move(*got));
            } else {
                state.emplace();
            }
            return {};
        };
        if (!area.arguments_first) {
            VELMO_TRY(ok, read_state());
        }
        VELMO_TRY(args, contract::read_arguments<Args>(call));
        if (area.arguments_first) {
            VELMO_TRY(ok, read_state());
        }
        auto body = [&] {
            if constexpr (std::is_same_v<State, NoState>) {
                if constexpr (std::is_same_v<Args, InRequest<typename Traits::Args>>) {
                    return Body(args->request);
                } else {
                    return Body(*args);
                }
            } else if constexpr (std::is_same_v<Args, InRequest<typename Traits::Args>>) {
                return Body(*state, args->request);
            } else {
                return Body(*state, *args);
            }
        };
        auto work = [&]() -> CommandReply {
            if (!area.fault_point.empty()) platform::fault_point(area.fault_point);
            return write_reply<typename Traits::Reply>(body());
        };
        auto guarded = [&]() -> CommandReply {
            if (area.guard) return area.guard(*state, WorkRef(work));
            return work();
        };
        if (area.task_prefix) return run_blocking_as(*area.task_prefix, guarded);
        if (PoisonMutex* lock = call.area_lock()) return run_blocking_locked(*lock, guarded);
        return run_blocking(guarded);
    };
}

}  // namespace detail

// A row whose arguments are `{request: R}`, R being the body's record.
template <auto Body>
CommandSpec request_row(std::string_view name,
                        CommandArea<typename detail::BodyOf<decltype(Body)>::State> area) {
    using Traits = detail::BodyOf<decltype(Body)>;
    using Args = InRequest<typename Traits::Args>;
    return {name, detail::typed_handler<Body, Args>(area), area.lock,
            &detail::SHAPE<Args, typename Traits::Reply>};
}

// A row whose argument object is the body's record itself (top-level keys, or none for
// NoArguments).
template <auto Body>
CommandSpec arguments_row(std::string_view name,
                          CommandArea<typename detail::BodyOf<decltype(Body)>::State> area) {
    using Traits = detail::BodyOf<decltype(Body)>;
    using Args = typename Traits::Args;
    return {name, detail::typed_handler<Body, Args>(area), area.lock,
            &detail::SHAPE<Args, typename Traits::Reply>};
}

}  // namespace velmo
