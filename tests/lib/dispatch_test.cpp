// Drives dispatch_ipc_command exactly as the window's bridge does: a name, the argument text and
// a responder, with one answer awaited per invocation.

#include "lib/dispatch.hpp"

#include <gtest/gtest.h>

#include <future>
#include <latch>
#include <stdexcept>

#include "background/run_blocking.hpp"
#include "lib/command_call.hpp"
#include "support/command_harness.hpp"

namespace velmo {
namespace {

// Record shape: name is required, binary may be missing or null, and createFolder takes false when
// missing. The cases below show that an explicit null for createFolder is still rejected.
struct SampleRequest {
    std::string name;
    std::optional<std::string> binary;
    bool createFolder = false;
};
// Found through the type_identity tag. The field order here is also the element order accepted for
// array input, e.g. ["n","/b",true], and the key order of the echoed output.
constexpr auto json_record(std::type_identity<SampleRequest>) {
    using R = SampleRequest;
    return contract::record<R>("SampleRequest", contract::required_field("name", &R::name),
                               contract::optional_field("binary", &R::binary),
                               contract::defaulted_field("createFolder", &R::createFolder));
}

// Never passed to manage(), so reading it always fails with the state-not-managed message.
struct UnregisteredState {};

using harness::Answer;
// The first member says whether the responder resolved. A resolved text is JSON, and a rejected
// text is the plain message.
Answer resolved(std::string text) {
    return {true, std::move(text)};
}
Answer rejected(std::string text) {
    return {false, std::move(text)};
}

// Every command reads its argument and echoes it back as JSON.
template <class Read>
CommandHandler echo(Read read) {
    // A failed read's message goes out unchanged as the rejection. A successful value is
    // re-serialized compactly, which is why echoed numbers and objects come back in the host's
    // normalized form.
    return [read](CommandCall& call) -> CommandReply {
        auto value = read(call);
        if (!value) return std::unexpected(value.error());
        return contract::to_compact_json(*value);
    };
}

class Dispatch : public ::testing::Test {
  protected:
    // Each command reads exactly one key of one kind, so each case below exercises one reader. The
    // results of add are dropped because every name here is distinct.
    Dispatch() {
        auto& table = app.commands();
        (void)table.add("echo_text", echo([](CommandCall& c) { return c.text("value"); }));
        (void)table.add("echo_optional_text",
                        echo([](CommandCall& c) { return c.optional_text("binary"); }));
        (void)table.add("echo_bool", echo([](CommandCall& c) { return c.boolean("archived"); }));
        (void)table.add("echo_optional_bool",
                        echo([](CommandCall& c) { return c.optional_boolean("force"); }));
        (void)table.add("echo_u64",
                        echo([](CommandCall& c) { return c.u64("runtimeGeneration"); }));
        (void)table.add("echo_list", echo([](CommandCall& c) { return c.text_list("names"); }));
        (void)table.add("echo_optional_list",
                        echo([](CommandCall& c) { return c.optional_text_list("extraRoots"); }));
        (void)table.add("echo_value", echo([](CommandCall& c) { return c.value("frame"); }));
        (void)table.add("echo_optional_value",
                        echo([](CommandCall& c) { return c.optional_value("args"); }));
        (void)table.add("echo_record",
                        echo([](CommandCall& c) { return c.record<SampleRequest>("request"); }));
        (void)table.add("echo_optional_record", echo([](CommandCall& c) {
                            return c.optional_record<SampleRequest>("request");
                        }));
        (void)table.add("text_length", [](CommandCall& c) -> CommandReply {
            auto value = c.text("value");
            if (!value) return std::unexpected(value.error());
            return std::to_string(value->size());
        });
        (void)table.add("two_args", [](CommandCall& c) -> CommandReply {
            auto first = c.text("first");
            if (!first) return std::unexpected(first.error());
            auto second = c.u64("second");
            if (!second) return std::unexpected(second.error());
            // A successful void result becomes the reply text null, which the two_args case
            // expects.
            return to_reply(std::expected<void, std::string>{});
        });
        (void)table.add("needs_state", [](CommandCall& c) -> CommandReply {
            // Asks for a type that was never managed, so this returns the error before null is
            // reached.
            auto state = c.state<UnregisteredState>("state");
            if (!state) return std::unexpected(state.error());
            return "null";
        });
        (void)table.add("no_args", [](CommandCall&) -> CommandReply { return "null"; });
        (void)table.add("throws",
                        [](CommandCall&) -> CommandReply { throw std::runtime_error("boom"); });
    }

    // A destructor body runs before any member is destroyed, so the pool is shut down while app,
    // events, environment and clock are all still alive.
    ~Dispatch() override { pool.shutdown(); }

    // Dispatches like the bridge and waits for the single answer.
    Answer invoke(std::string_view name, IpcPayload payload, bool expect_known = true) {
        // send reports at once whether the name was found and hands back a future. get() blocks
        // until the responder fires.
        harness::Sent sent = harness::send(app, name, std::move(payload));
        // Unknown names are still answered; only the known flag differs.
        EXPECT_EQ(sent.known, expect_known) << name;
        return sent.answer.get();
    }
    Answer invoke(std::string_view name, std::string args) {
        return invoke(name, IpcPayload::json(std::move(args)));
    }

    // Declaration order matters: app holds references to the four members above it, so they must
    // be constructed first.
    BlockingPool pool;
    RecordingEventEmitter events;
    platform::Environment environment;
    platform::ManualClock clock;
    AppContext app{pool, events, environment, clock};
};

// The key comes before the command, e.g. args_error("echo_u64", "runtimeGeneration", d) gives
// "invalid args `runtimeGeneration` for command `echo_u64`: " followed by d.
std::string args_error(std::string_view command, std::string_view key, std::string_view detail) {
    return "invalid args `" + std::string(key) + "` for command `" + std::string(command) +
           "`: " + std::string(detail);
}

// The detail repeats the command name without backticks, e.g. "command echo_text missing required
// key value".
std::string missing(std::string_view command, std::string_view key) {
    return args_error(
        command, key,
        "command " + std::string(command) + " missing required key " + std::string(key));
}

// Rows pin the host's exact texts. Keys match case-sensitively ("Value" is missing), unknown keys
// are ignored, u64 accepts its maximum 18446744073709551615, 1e3 is reported as floating point
// `1000.0`, and echoed objects come back with sorted keys and floats such as 2000.0.
TEST_F(Dispatch, ReadsEveryArgumentKindWithTheHostTexts) {
    const struct {
        std::string_view command;
        std::string args;
        Answer expected;
    } cases[] = {
        {"echo_text", R"({"value":" a\"b "})", resolved(R"(" a\"b ")")},
        {"echo_text", R"({})", rejected(missing("echo_text", "value"))},
        {"echo_text", R"({"value":null})",
         rejected(args_error("echo_text", "value", "invalid type: null, expected a string"))},
        {"echo_text", R"({"value":5})",
         rejected(
             args_error("echo_text", "value", "invalid type: integer `5`, expected a string"))},
        {"echo_text", R"({"Value":"x"})", rejected(missing("echo_text", "value"))},
        {"echo_optional_text", R"({})", resolved("null")},
        {"echo_optional_text", R"({"binary":null})", resolved("null")},
        {"echo_optional_text", R"({"binary":"/bin/ruvo"})", resolved(R"("/bin/ruvo")")},
        {"echo_optional_text", R"({"binary":true})",
         rejected(args_error("echo_optional_text", "binary",
                             "invalid type: boolean `true`, expected a string"))},
        {"echo_bool", R"({"archived":false})", resolved("false")},
        {"echo_bool", R"({"archived":"true"})",
         rejected(args_error("echo_bool", "archived",
                             "invalid type: string \"true\", expected a boolean"))},
        {"echo_optional_bool", R"({})", resolved("null")},
        {"echo_optional_bool", R"({"force":null})", resolved("null")},
        {"echo_optional_bool", R"({"force":true})", resolved("true")},
        {"echo_optional_bool", R"({"force":"force"})",
         rejected(args_error("echo_optional_bool", "force",
                             "invalid type: string \"force\", expected a boolean"))},
        {"echo_u64", R"({"runtimeGeneration":7})", resolved("7")},
        {"echo_u64", R"({"runtimeGeneration":18446744073709551615})",
         resolved("18446744073709551615")},
        {"echo_u64", R"({})", rejected(missing("echo_u64", "runtimeGeneration"))},
        {"echo_u64", R"({"runtimeGeneration":-1})",
         rejected(args_error("echo_u64", "runtimeGeneration",
                             "invalid value: integer `-1`, expected u64"))},
        {"echo_u64", R"({"runtimeGeneration":1.5})",
         rejected(args_error("echo_u64", "runtimeGeneration",
                             "invalid type: floating point `1.5`, expected u64"))},
        {"echo_u64", R"({"runtimeGeneration":1e3})",
         rejected(args_error("echo_u64", "runtimeGeneration",
                             "invalid type: floating point `1000.0`, expected u64"))},
        {"echo_list", R"({"names":["a","b"]})", resolved(R"(["a","b"])")},
        {"echo_list", R"({"names":["a",1]})",
         rejected(
             args_error("echo_list", "names", "invalid type: integer `1`, expected a string"))},
        {"echo_list", R"({"names":"a"})",
         rejected(
             args_error("echo_list", "names", "invalid type: string \"a\", expected a sequence"))},
        {"echo_optional_list", R"({"extraRoots":null})", resolved("null")},
        {"echo_optional_list", R"({"extraRoots":[]})", resolved("[]")},
        {"echo_value", R"({"frame":{"type":"x","b":[1.50,2e3],"a":null}})",
         resolved(R"({"a":null,"b":[1.5,2000.0],"type":"x"})")},
        {"echo_value", R"({"frame":null})", resolved("null")},
        {"echo_value", R"({})", rejected(missing("echo_value", "frame"))},
        {"echo_optional_value", R"({"args":null})", resolved("null")},
        {"echo_optional_value", R"({"args":[true]})", resolved("[true]")},
        {"echo_record", R"({"request":{"name":"n","extra":{"deep":[1]}}})",
         resolved(R"({"name":"n","binary":null,"createFolder":false})")},
        {"echo_record", R"({"request":["n","/b",true]})",
         resolved(R"({"name":"n","binary":"/b","createFolder":true})")},
        {"echo_record", R"({"request":{}})",
         rejected(args_error("echo_record", "request", "missing field `name`"))},
        {"echo_record", R"({"request":{"name":"n","createFolder":null}})",
         rejected(args_error("echo_record", "request", "invalid type: null, expected a boolean"))},
        {"echo_record", R"({"request":null})",
         rejected(args_error("echo_record", "request",
                             "invalid type: null, expected struct SampleRequest"))},
        {"echo_record", R"({"request":["n"]})",
         rejected(args_error("echo_record", "request",
                             "invalid length 1, expected struct SampleRequest with 3 elements"))},
        {"echo_record", R"({})", rejected(missing("echo_record", "request"))},
        {"echo_optional_record", R"({})", resolved("null")},
        {"echo_optional_record", R"({"request":null})", resolved("null")},
        {"echo_optional_record", R"({"request":{"name":"x"}})",
         resolved(R"({"name":"x","binary":null,"createFolder":false})")},
        // The first parameter that fails ends the command; later ones are not looked at.
        {"two_args", R"({"second":"x"})", rejected(missing("two_args", "first"))},
        {"two_args", R"({"first":"a","second":-1})",
         rejected(args_error("two_args", "second", "invalid value: integer `-1`, expected u64"))},
        {"two_args", R"({"first":"a","second":1,"ignored":{"x":1}})", resolved("null")},
        {"no_args", R"({"anything":[1,2,3]})", resolved("null")},
        {"needs_state", R"({})",
         rejected("state not managed for field `state` on command `needs_state`. You must call "
                  "`.manage()` before using this command")},
    };
    // Every row is a separate invocation, so one row's outcome cannot affect another. The streamed
    // command and args identify a failing row.
    for (const auto& c : cases) {
        EXPECT_EQ(invoke(c.command, c.args), c.expected) << c.command << " " << c.args;
    }
}

// Payloads that are not objects, including empty text, count as having no keys rather than as
// parse errors. Required reads report the key missing, optional reads give null, and a command
// that reads nothing succeeds.
TEST_F(Dispatch, APayloadThatIsNotAnObjectHasNoKeys) {
    for (std::string payload : {"[1,2]", R"("value")", "null", "42", ""}) {
        EXPECT_EQ(invoke("echo_text", payload), rejected(missing("echo_text", "value"))) << payload;
        EXPECT_EQ(invoke("echo_optional_text", payload), resolved("null")) << payload;
        EXPECT_EQ(invoke("no_args", payload), resolved("null")) << payload;
    }
}

// Payload problems surface only when a key is read: no_args succeeds even with a bytes payload,
// while echo_text's first read fails.
TEST_F(Dispatch, UnreadablePayloadsFailEveryArgumentRead) {
    const std::string bytes_text =
        "command echo_text expected a value for key value but the IPC call used a bytes payload";
    EXPECT_EQ(invoke("echo_text", IpcPayload::bytes("\x01\x02")),
              rejected(args_error("echo_text", "value", bytes_text)));
    EXPECT_EQ(invoke("no_args", IpcPayload::bytes("\x01\x02")), resolved("null"));

    // Truncated JSON. Only the prefix is compared because the parser's text continues past it.
    Answer broken = invoke("echo_text", R"({"value":)");
    EXPECT_FALSE(broken.ok);
    EXPECT_TRUE(broken.text.starts_with(args_error("echo_text", "value", "EOF while parsing")))
        << broken.text;

    // The 200 nested arrays sit under a key nobody reads, yet the read still fails, so the depth
    // limit applies to the whole document.
    std::string deep =
        R"({"value":"x","deep":)" + std::string(200, '[') + std::string(200, ']') + "}";
    Answer too_deep = invoke("echo_text", deep);
    EXPECT_FALSE(too_deep.ok);
    EXPECT_NE(too_deep.text.find("recursion limit exceeded"), std::string::npos) << too_deep.text;
}

// The refusal text puts the limit at 67108864 bytes. head is 10 bytes and tail 2, so the at-limit
// payload holds 67108852 'a' characters, and text_length answers "67108852".
TEST_F(Dispatch, PayloadsUpTo64MiBAreReadAndLargerOnesRefused) {
    const std::string head = R"({"value":")";
    const std::string tail = R"("})";
    std::string at_limit =
        head + std::string(MAX_IPC_PAYLOAD_BYTES - head.size() - tail.size(), 'a') + tail;
    ASSERT_EQ(at_limit.size(), MAX_IPC_PAYLOAD_BYTES);
    EXPECT_EQ(invoke("text_length", at_limit),
              resolved(std::to_string(MAX_IPC_PAYLOAD_BYTES - head.size() - tail.size())));

    std::string over =
        head + std::string(MAX_IPC_PAYLOAD_BYTES - head.size() - tail.size() + 1, 'a') + tail;
    // One extra filler byte makes 67108865 bytes, which is refused at the first key read with the
    // size message. std::move avoids a second copy of the 64 MiB string.
    EXPECT_EQ(invoke("text_length", std::move(over)),
              rejected(args_error("text_length", "value",
                                  "the IPC payload of 67108865 bytes exceeds the limit of "
                                  "67108864 bytes")));
}

// Lookup is exact: a case change, surrounding spaces, a hyphen for the underscore, and the empty
// name all miss.
TEST_F(Dispatch, NamesMatchByteForByte) {
    for (std::string_view name :
         {"Echo_text", "ECHO_TEXT", " echo_text", "echo_text ", "echo-text", "",
          // Companion-only commands exist outside this program.
          "get_ruvo_collab_auto_start", "set_ruvo_collab_auto_start", "list_ruvo_collab_sessions",
          "create_ruvo_collab_link", "set_parallel_worker_routing"}) {
        // The table reports the miss, yet the responder still receives exactly one rejection
        // naming the command.
        EXPECT_EQ(invoke(name, IpcPayload::json("{}"), /*expect_known=*/false),
                  rejected("Command " + std::string(name) + " not found"));
    }
}

// The exception is caught off the caller's thread and turned into one rejection. Its text wraps
// what() after two fixed prefixes.
TEST_F(Dispatch, AnExceptionInACommandIsAnsweredOnceAsAFailedHandOff) {
    EXPECT_EQ(invoke("throws", "{}"),
              rejected("não foi possível concluir a tarefa em segundo plano: "
                       "a tarefa terminou de forma anormal: boom"));
}

TEST_F(Dispatch, NeverWaitsForTheCommand) {
    // The latch holds the command on a pool thread until the test releases it below.
    std::latch release(1);
    (void)app.commands().add("blocks", [&](CommandCall&) -> CommandReply {
        release.wait();
        return "1";
    });
    auto promise = std::make_shared<std::promise<std::string>>();
    // If dispatch waited for the command, the latch below would never be reached.
    EXPECT_TRUE(dispatch_ipc_command(
        app, "blocks", "{}",
        Responder{[promise](std::string json) { promise->set_value(json); },
                  [promise](std::string text) { promise->set_value("reject " + text); }}));
    release.count_down();
    EXPECT_EQ(promise->get_future().get(), "1");
}

TEST_F(Dispatch, APoisonedAreaAnswersUnavailableWhileOtherAreasWork) {
    // Each mutex guards one area; commands listed with the same mutex share its fate.
    PoisonMutex skills;
    PoisonMutex mcp;
    auto work = [](bool crash) {
        return [crash](CommandCall& call) -> CommandReply {
            // run_locked runs the body under the command's area mutex. The throw below leaves the
            // skills mutex poisoned.
            return run_locked(call, [crash]() -> std::expected<bool, std::string> {
                if (crash) throw std::runtime_error("disco sumiu");
                return true;
            });
        };
    };
    const CommandSpec commands[] = {
        {"skill_crash", work(true), &skills},
        {"skill_list", work(false), &skills},
        {"mcp_list", work(false), &mcp},
    };
    ASSERT_TRUE(add_commands(app.commands(), commands));

    // Before the crash, the skills area answers normally.
    EXPECT_EQ(invoke("skill_list", "{}"), resolved("true"));
    EXPECT_EQ(invoke("skill_crash", "{}"),
              rejected("não foi possível concluir a tarefa em segundo plano: "
                       "a tarefa terminou de forma anormal: disco sumiu"));
    // Runs twice to show the poisoned state persists. Every skills command, including the one that
    // threw, is refused without running, while mcp_list still works.
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(invoke("skill_list", "{}"), rejected("o gerenciador local ficou indisponível"));
        EXPECT_EQ(invoke("skill_crash", "{}"), rejected("o gerenciador local ficou indisponível"));
        EXPECT_EQ(invoke("mcp_list", "{}"), resolved("true"));
    }
}

TEST_F(Dispatch, ARefusedHandOffIsAnsweredOnce) {
    // After shutdown the pool refuses new work; dispatch still answers the caller exactly once,
    // with the refusal.
    pool.shutdown();
    EXPECT_EQ(invoke("no_args", "{}"),
              rejected("não foi possível concluir a tarefa em segundo plano: "
                       "o conjunto de tarefas em segundo plano foi encerrado"));
}

TEST(CommandTable, RefusesARepeatedName) {
    CommandTable table;
    ASSERT_TRUE(table.add("a", [](CommandCall&) -> CommandReply { return "1"; }));
    auto again = table.add("a", [](CommandCall&) -> CommandReply { return "2"; });
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), "command `a` is already registered");
    EXPECT_EQ(table.names(), std::vector<std::string>{"a"});

    auto body = [](CommandCall&) -> CommandReply { return "null"; };
    const CommandSpec area[] = {{"b", body}, {"a", body}, {"c", body}};
    // add_commands adds rows in order and stops at the first duplicate. "b" is added, "a" fails,
    // and "c" is never added, which names() confirms.
    auto listed = add_commands(table, area);
    ASSERT_FALSE(listed);
    EXPECT_EQ(listed.error(), "command `a` is already registered");
    EXPECT_EQ(table.names(), (std::vector<std::string>{"a", "b"}));
}

// state<T>() stays null until manage() is called. A second manage() for the same type is refused
// and the first object kept, and state<T>() returns that same shared object.
TEST(AppContext, KeepsOneSharedStatePerType) {
    BlockingPool pool;
    RecordingEventEmitter events;
    platform::Environment environment;
    AppContext app(pool, events, environment, platform::system_clock());
    struct Counter {
        int value = 0;
    };
    EXPECT_EQ(app.state<Counter>(), nullptr);
    auto first = std::make_shared<Counter>();
    EXPECT_TRUE(app.manage(first));
    EXPECT_FALSE(app.manage(std::make_shared<Counter>()));
    app.state<Counter>()->value = 3;
    EXPECT_EQ(first->value, 3);
}

// After fail_with, emit returns that text as its error and records nothing. Events emitted earlier
// stay, in their original order.
TEST(RecordingEventEmitter, KeepsOrderAndCanFail) {
    RecordingEventEmitter events;
    ASSERT_TRUE(events.emit("ruvo://status", R"({"a":1})"));
    ASSERT_TRUE(events.emit("ruvo://frame", "{}"));
    events.fail_with("janela fechada");
    auto failed = events.emit("ruvo://stderr", "{}");
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "janela fechada");
    EXPECT_EQ(events.events(),
              (std::vector<EmittedEvent>{{"ruvo://status", R"({"a":1})"}, {"ruvo://frame", "{}"}}));
}

}  // namespace
}  // namespace velmo
