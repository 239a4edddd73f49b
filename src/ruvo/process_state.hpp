#pragma once
// The shared state of every running agent: the runtime map by runtimeGeneration, the session
// openings (pending and cancelled), the generation counter and the end of the application.
//
// Lock order: the runtime lock before the openings lock; a runtime's input lock is never held
// together with either. Both locks are PoisonMutexes: a crash while holding one leaves it
// poisoned, and commands then answer the fixed texts below (OPENINGS_UNAVAILABLE_TEXT,
// RUNTIMES_UNAVAILABLE_TEXT, INPUT_UNAVAILABLE_TEXT).

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>

#include "background/poison_mutex.hpp"
#include "contract/records/runtime_records.hpp"
#include "lib/event_emitter.hpp"
#include "ruvo/commands.hpp"  // the face
#include "ruvo/discovery.hpp"
#include "ruvo/process_stop.hpp"

namespace velmo::ruvo {

inline constexpr std::size_t CANCELLED_OPENINGS_MAX = 256;
inline constexpr std::chrono::seconds READY_TIMEOUT_SECS{20};

struct SessionOpening {
    std::optional<std::string> request_id;  // normalised (lower case), or none
    std::uint64_t ticket = 0;
    std::uint64_t page = 0;  // the window page that asked for it; 0 when none is known
};

struct SessionOpenings {
    std::deque<std::string> cancelled;  // oldest first, no duplicates, at most 256
    std::map<std::uint64_t, SessionOpening> pending;
    std::uint64_t next_ticket = 0;      // the last ticket handed out
    std::uint64_t first_live_page = 0;  // pages below it were reloaded or replaced
    bool shutting_down = false;
};

// A 36-character hyphenated UUID (8-4-4-4-12 hex digits, either case) in lower case; anything
// else fails with REQUEST_ID_INVALID_TEXT. Any thread.
std::expected<std::string, std::string> parse_opening_request_id(std::string_view text);

// The operations below need the openings lock held by the caller.
// Records and returns a new pending opening of `page`. Failure: SHUTTING_DOWN_TEXT, the parse
// text, OPENING_CANCELLED_TEXT (also when `page` has been replaced already),
// OPENINGS_EXHAUSTED_TEXT.
std::expected<SessionOpening, std::string> begin_session_opening(
    SessionOpenings& openings, const std::optional<std::string>& request_id,
    std::uint64_t page = 0);
bool opening_is_pending(const SessionOpenings& openings, std::uint64_t ticket);
void finish_session_opening(SessionOpenings& openings, std::uint64_t ticket);
// Records the (normalised) id once, dropping the oldest past 256, and drops every pending
// opening that carries it.
void mark_opening_cancelled(SessionOpenings& openings, const std::string& request_id);

// Flags shared by a runtime and its three threads. Changes wake the ready watchdog.
class RuntimeFlags {
  public:
    bool alive() const noexcept { return alive_.load(); }
    bool ready() const noexcept { return ready_.load(); }
    void set_alive(bool value);
    void set_ready();
    // Waits until `limit` has passed or the runtime is gone or ready; true when it timed out.
    bool wait_ready_or_gone(std::chrono::milliseconds limit);

  private:
    std::atomic<bool> alive_{true};
    std::atomic<bool> ready_{false};
    std::mutex mutex_;
    std::condition_variable changed_;
};

// The writer of an agent's stdin under its own lock.
struct RuvoInput {
    PoisonMutex lock;
    std::shared_ptr<platform::Child> child;
};

// One registered agent process. Releasing it deletes its fork history file (errors ignored)
// and closes its handles; it never stops the process (removal paths call stop_ruvo_process).
struct RuvoRuntime {
    ChildSlot child;
    std::optional<std::filesystem::path> fork_history_file;
    std::optional<std::string> request_id;
    std::uint64_t ticket = 0;
    std::uint64_t page = 0;  // the page of its opening
    std::shared_ptr<RuvoInput> input;
    std::shared_ptr<RuntimeFlags> flags;

    RuvoRuntime() = default;
    RuvoRuntime(RuvoRuntime&&) = default;
    RuvoRuntime& operator=(RuvoRuntime&&) = default;
    ~RuvoRuntime();
};

using RuntimeMap = std::map<std::uint64_t, RuvoRuntime>;

// Event delivery for the runtime's threads: can be closed at the end of the application, after
// which nothing reaches the (possibly destroyed) emitter.
class RuvoEvents {
  public:
    explicit RuvoEvents(EventEmitter& emitter) : emitter_(&emitter) {}
    // The emitter's result; fails with EVENTS_CLOSED_TEXT once closed. Any thread.
    std::expected<void, std::string> emit(std::string_view event, std::string payload_json);
    // As emit, through the emitter's emit_replaceable. Any thread.
    std::expected<void, std::string> emit_replaceable(std::string_view event,
                                                      std::string payload_json, std::string key);
    // Waits for emissions under way and refuses later ones. Any thread.
    void close();

  private:
    std::shared_mutex mutex_;
    EventEmitter* emitter_;
};

// Counts the runtime threads that are running, so the end of a test (or of the application) can
// wait for them.
class ThreadCount {
  public:
    void enter();
    void leave();
    // True when none is left within `limit`.
    bool wait_idle(std::chrono::milliseconds limit);

  private:
    std::mutex mutex_;
    std::condition_variable idle_;
    int count_ = 0;
};

// Shared by the state, every command's work and every runtime thread. Releasing the last
// reference stops every runtime still in the map (stop_all_ruvo_runtimes).
struct RuvoRegistry {
    RuvoRegistry(EventEmitter& emitter, RuvoSystem system_in);
    RuvoRegistry(const RuvoRegistry&) = delete;
    RuvoRegistry& operator=(const RuvoRegistry&) = delete;
    ~RuvoRegistry();

    std::shared_ptr<PoisonGuarded<RuntimeMap>> runtimes;
    std::shared_ptr<PoisonGuarded<SessionOpenings>> openings;
    std::atomic<std::uint64_t> next_generation{0};
    std::shared_ptr<RuvoEvents> events;
    std::shared_ptr<ThreadCount> threads;
    RuvoSystem system;
    // How long a runtime has to send its ready frame (injectable for tests).
    std::chrono::milliseconds ready_timeout = READY_TIMEOUT_SECS;

    // A new generation: the counter's previous value plus one (the first is 1). Any thread.
    std::uint64_t take_generation() { return next_generation.fetch_add(1) + 1; }
};

// Takes every runtime out of the map (unless the runtime lock is poisoned), marks each not alive
// and stops it; failures are ignored and nothing is emitted. Blocking; any thread.
void stop_all_ruvo_runtimes(RuvoRegistry& registry);

// end_ruvo_pages_before (what a replaced page started ends) is in the face, ruvo/commands.hpp.

// The host state of the agent runtime. Created once at start-up; commands receive it by type.
// Releasing it (or calling shutdown) stops every agent tree.
class RuvoProcessState {
  public:
    RuvoProcessState(EventEmitter& emitter, RuvoSystem system);
    RuvoProcessState(const RuvoProcessState&) = delete;
    RuvoProcessState& operator=(const RuvoProcessState&) = delete;
    // shutdown().
    ~RuvoProcessState();

    std::shared_ptr<RuvoRegistry> registry() const { return registry_; }

    // The end of the application (shutdown_ruvo_runtimes): sets shutting_down (also through a
    // poisoned openings lock), drops every pending opening, then stops every registered runtime
    // with its tree, emitting nothing; finally waits (bounded) for the runtime threads and
    // closes event delivery. Idempotent; blocking; not on a runtime thread.
    void shutdown();

  private:
    std::shared_ptr<RuvoRegistry> registry_;
    std::once_flag shutdown_once_;
};

// The blocking part of cancel_ruvo_startup for a normalised id: stops one registered runtime
// that carries the id and has not sent its ready frame, and emits "superseded" with
// OPENING_CANCELLED_TEXT. Failure: RUNTIMES_UNAVAILABLE_TEXT, the stop's text. Blocking.
std::expected<void, std::string> cancel_ruvo_runtime_by_request(RuvoRegistry& registry,
                                                                const std::string& request_id);

// The whole cancel_ruvo_startup work: parse the id, record it as cancelled
// (OPENINGS_UNAVAILABLE_TEXT when that lock is poisoned), then cancel_ruvo_runtime_by_request.
// Failure: the parse text and the texts of both steps. Blocking; pool thread.
std::expected<void, std::string> cancel_ruvo_startup(RuvoRegistry& registry,
                                                     std::string_view request_id);

// ---------------------------------------------------------------- texts

// A poisoned lock: of the openings, of the runtime map, of one runtime's input.
inline constexpr std::string_view OPENINGS_UNAVAILABLE_TEXT =
    "o estado de abertura do Ruvo ficou indisponível";
inline constexpr std::string_view RUNTIMES_UNAVAILABLE_TEXT =
    "o estado interno do Ruvo ficou indisponível";
inline constexpr std::string_view INPUT_UNAVAILABLE_TEXT =
    "o canal de entrada do Ruvo ficou indisponível";

// parse_opening_request_id.
inline constexpr std::string_view REQUEST_ID_INVALID_TEXT =
    "O identificador de abertura da sessão é inválido.";

// begin_session_opening; the cancelled text is also the message of the "superseded" status.
inline constexpr std::string_view SHUTTING_DOWN_TEXT = "O Velmo está encerrando.";
inline constexpr std::string_view OPENING_CANCELLED_TEXT =
    contract::RUNTIME_OPENING_CANCELLED_MESSAGE;
inline constexpr std::string_view OPENINGS_EXHAUSTED_TEXT =
    "O limite interno de aberturas foi atingido.";

// RuvoEvents::emit.
inline constexpr std::string_view EVENTS_CLOSED_TEXT = "o aplicativo está encerrando";

}  // namespace velmo::ruvo
