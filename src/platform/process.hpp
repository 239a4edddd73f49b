// Child processes: spawn, piped streams, bounded waits, whole-tree kill, captured runs and the
// liveness check of a recorded process.
//
// Every child leads its own session and process group (setsid), so it has no controlling
// terminal and its whole tree can be found and killed, and gets SIGKILL when the application
// ends without killing it (parent-death signal); a run's sessions are recorded when
// take_over_process_record asked for it. Pipes are O_CLOEXEC, stray
// descriptors are closed in the child, and SIGPIPE is reset to the default there. The
// application itself should ignore SIGPIPE (ignore_sigpipe) so that writing to a dead child
// gives EPIPE instead of ending the application.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clock.hpp"
#include "platform/environment.hpp"
#include "platform/fd.hpp"

namespace velmo::platform {

// Sets SIGPIPE to ignored for the whole application. Call once at start-up on the main thread.
void ignore_sigpipe();

// Finds `name` on the PATH of `env` (not the parent's PATH): the first entry where
// <entry>/<name> is a regular file this user may execute. Empty PATH entries are skipped (no
// search of the current folder). A name containing '/' is not searched. Fails with
// NOT_ON_PATH_TEXT (name). Any thread.
std::expected<std::filesystem::path, std::string> find_program(std::string_view name,
                                                               const Environment& env);

enum class Stdio { DEV_NULL, PIPED };

struct Command {
    // A bare name (no '/') is searched on the PATH of the child's environment (see
    // find_program); anything with a '/' is used as a path. Relative paths (also from relative
    // PATH entries) are taken from the parent's current folder, not from `cwd`.
    std::string program;
    std::vector<std::string> args;         // argv[1..]; argv[0] is `program` as given
    Environment env;                       // the child's base environment
    Environment::Map env_added;            // set or overridden in the child
    std::vector<std::string> env_removed;  // unset in the child (wins over env_added)
    std::optional<std::filesystem::path> cwd;
    Stdio stdin_mode = Stdio::DEV_NULL;  // Null means /dev/null, never a closed descriptor
    Stdio stdout_mode = Stdio::PIPED;
    Stdio stderr_mode = Stdio::PIPED;
};

struct ExitStatus {
    std::optional<int> code;    // set when the child exited
    std::optional<int> signal;  // set when a signal ended it
    bool success() const { return code && *code == 0; }
    // The exit code, or 128 + the signal number for a signal death.
    int code_or_signal() const { return code ? *code : 128 + signal.value_or(0); }
};

// The read end of a child's stdout or stderr. Blocking reads meant for one reader thread;
// movable, not shared. Reaches end of stream when every holder of the write end has exited
// (kill_tree makes that happen).
class PipeReader {
  public:
    PipeReader() = default;
    explicit PipeReader(UniqueFd fd) : fd_(std::move(fd)) {}

    struct Line {
        std::string text;  // without the '\n' (a '\r' before it is kept)
        // The line was longer than the limit: `text` holds its first max_bytes bytes and the
        // rest, up to and including its '\n', has been skipped.
        bool too_long = false;
    };

    // The next line; the last line is returned even without a final '\n'. nullopt at end of
    // stream. A line of exactly max_bytes is not too long. Fails with the read error text.
    std::expected<std::optional<Line>, std::string> read_line(std::size_t max_bytes);

    // As read_line, into `text` (emptied first, its capacity kept), so a reader of many long
    // lines reuses one buffer. nullopt at end of stream, else whether the line was too long.
    std::expected<std::optional<bool>, std::string> read_line_into(std::string& text,
                                                                   std::size_t max_bytes);

    // Up to `max_bytes` of whatever is available (blocking until something is); "" at end of
    // stream. Mixing with read_line is allowed (buffered bytes come first).
    std::expected<std::string, std::string> read_chunk(std::size_t max_bytes);

    int fd() const noexcept { return fd_.get(); }
    bool valid() const noexcept { return fd_.valid(); }

  private:
    // Reads the next block into the buffer; false at end of stream.
    std::expected<bool, std::string> fill();

    UniqueFd fd_;
    std::string buffer_;  // bytes read but not handed out start at start_
    std::size_t start_ = 0;
    bool eof_ = false;
};

struct CaptureLimits;
struct CaptureResult;
struct CaptureError;

// A running (or ended) child. Status queries and kills may come from any thread: an internal
// mutex serialises them, so the child is never signalled after it has been reaped. The pid stays
// reserved (unreaped) until kill_tree, reap_if_exited or the destructor reaps it, so its process
// group and session can still be found after it exits.
class Child {
  public:
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    // Kills the tree if the child is still running, then reaps it (a child that survives
    // SIGKILL, stuck in the kernel, is left unreaped rather than blocking here).
    ~Child();

    pid_t pid() const noexcept { return pid_; }
    // The pidfd held for the child's whole life (-1 only after the destructor).
    int pidfd() const noexcept { return pidfd_.get(); }
    // The child's start time in clock ticks since boot (/proc/<pid>/stat), for liveness
    // records; 0 when it could not be read.
    std::uint64_t start_ticks() const noexcept { return start_ticks_; }

    // Writes all of `data` to the child's stdin (blocking). Fails with STDIN_CLOSED_TEXT (also
    // when stdin was not piped) or the write error text (EPIPE's once the child has closed its
    // end, given the application ignores SIGPIPE). Writers are serialised internally.
    std::expected<void, std::string> write_stdin(std::string_view data);
    // Closes the parent's end of stdin so the child reads end of file. Idempotent.
    void close_stdin();

    // Hands over the stdout/stderr reader (once; later calls get an invalid reader).
    PipeReader take_stdout();
    PipeReader take_stderr();

    // The exit status if the child has ended, else nullopt; never blocks. Does not reap.
    // Fails only with STATUS_FAILED_TEXT (cause).
    std::expected<std::optional<ExitStatus>, std::string> try_wait();
    // As try_wait, but waits up to `limit` for the end. The wait holds no lock, so a kill_tree
    // from another thread is not held up.
    std::expected<std::optional<ExitStatus>, std::string> wait_for(std::chrono::milliseconds limit);

    // Kills the child and everything it started: descendants through /proc parent links plus
    // every process in the child's process group or session, each stopped while the set is
    // collected and then sent SIGKILL through its own pidfd; then the child itself. Waits
    // (bounded, 10 s) until they have all ended and reaps the child. A child that has ended but
    // is not reaped yet still has its group and session cleared of what it left behind; once it
    // is reaped nothing is signalled. Returns the child's status; fails with a text naming the
    // processes that did not end within the bound (the child is reaped if it did end).
    std::expected<ExitStatus, std::string> kill_tree();

    // Reaps the child if it has ended (its process group is then released). Returns the status,
    // or nullopt while it runs.
    std::expected<std::optional<ExitStatus>, std::string> reap_if_exited();

    // Sends SIGTERM to the child's process group (it leads it), so that a child that closes its
    // own work on that signal may do so before a kill_tree. Nothing is sent once the child has
    // been reaped (the group id may belong to another process by then). Fails with the kill
    // error text. Any thread.
    std::expected<void, std::string> terminate_group();

  private:
    friend std::expected<std::unique_ptr<Child>, std::string> spawn(const Command& command);
    friend std::expected<CaptureResult, CaptureError> run_capture_staged(
        const Command& command, const CaptureLimits& limits);
    Child() = default;

    std::expected<std::optional<ExitStatus>, std::string> poll_status_locked(int timeout_ms);
    void reap_locked();

    mutable std::mutex mutex_;  // guards status_, reaped_, pidfd_ use for signals
    pid_t pid_ = -1;
    UniqueFd pidfd_;
    std::uint64_t start_ticks_ = 0;
    std::optional<ExitStatus> status_;
    bool reaped_ = false;

    std::mutex stdin_mutex_;
    UniqueFd stdin_;
    PipeReader stdout_;
    PipeReader stderr_;
};

// Starts `command`. Fails with NOT_ON_PATH_TEXT, "<program>: <cause>" (the system's
// cause in words, "arquivo ou pasta não encontrado" or "permissão negada"), "<cwd>: <cause>" for
// a missing working folder, PIPE_FAILED_TEXT (cause) or TRACK_FAILED_TEXT (cause). Any thread.
std::expected<std::unique_ptr<Child>, std::string> spawn(const Command& command);

// A time limit that never passes: the capture ends only when the child does.
inline constexpr std::chrono::milliseconds NO_TIME_LIMIT = std::chrono::milliseconds::max();

struct CaptureLimits {
    // After this the whole tree is killed and the result says timed_out (NO_TIME_LIMIT: never).
    std::chrono::milliseconds time_limit{std::chrono::seconds(120)};
    // Written to stdin and then closed, when the command's stdin is Piped. When the child stops
    // reading before all of it is written, the whole tree is killed and the result says
    // stdin_error.
    std::string input;
    // Most bytes kept of each stream; one byte more kills the whole tree and the result names
    // the stream in `overflow` (what was kept stays, cut at the cap).
    std::size_t max_stdout_bytes = SIZE_MAX;
    std::size_t max_stderr_bytes = SIZE_MAX;
    // End the capture when the direct child ends, rather than when both streams close: what it
    // left running (which may hold the pipes open) is killed and whatever is already in the
    // pipes is read.
    bool end_with_child = false;
    // The clock the time limit is measured on (nullptr: the system's monotonic clock). With a
    // clock of its own the deadline is checked at least every `check_interval`, so a clock moved
    // by hand is noticed.
    const Clock* clock = nullptr;
    std::chrono::milliseconds check_interval{50};
};

enum class CaptureStream { NONE, STDOUT, STDERR };

struct CaptureResult {
    ExitStatus status;
    std::string stdout_text;
    std::string stderr_text;
    bool timed_out = false;
    CaptureStream overflow = CaptureStream::NONE;
    // Set when the input could not be written whole (the cause, such as "Broken pipe"); the tree
    // was then killed.
    std::optional<std::string> stdin_error;
};

// Runs `command` with stdout and stderr piped (whatever the command says), capturing both with
// poll so neither pipe can fill and block the child. Stdin is /dev/null unless the command asks
// for Piped. Returns once the child has ended and both streams are closed (or, with
// end_with_child, once the child has ended), or the time limit has passed, or a stream passed
// its cap (in the last two cases the tree is killed). Fails with the spawn text or a read
// error. Any thread.
std::expected<CaptureResult, std::string> run_capture(const Command& command,
                                                      const CaptureLimits& limits);

// Where a captured run failed: starting the child, watching it (poll, wait, kill) or reading
// its streams.
enum class CaptureStage { START, WATCH, READ };
struct CaptureError {
    CaptureStage stage;
    std::string text;
};

// run_capture with the failing step named, for callers that word each step differently.
std::expected<CaptureResult, CaptureError> run_capture_staged(const Command& command,
                                                              const CaptureLimits& limits);

// Clock ticks since boot at which `pid` started (/proc/<pid>/stat field 22). Fails when the
// process does not exist. Any thread.
std::expected<std::uint64_t, std::string> process_start_ticks(pid_t pid);

// When `pid` started, as whole milliseconds since the Unix epoch: its start ticks
// (process_start_ticks) after the boot time `btime` of /proc/stat. Fails when the process does
// not exist or /proc/stat has no boot time. Any thread.
std::expected<std::int64_t, std::string> process_start_unix_millis(pid_t pid);

// Whether the process recorded as (`pid`, `recorded_start_ticks`) still runs: it must exist
// (kill(pid, 0) succeeds or fails with EPERM), not be a zombie, and, when a start time was
// recorded, not have started later than it (a later start is another process that reused the
// pid). Any thread.
bool process_is_running(pid_t pid, std::optional<std::uint64_t> recorded_start_ticks);

// ---------------------------------------------------------------- texts

inline constexpr std::string_view NOT_ON_PATH_TEXT = "{}: programa não encontrado no PATH";
inline constexpr std::string_view PIPE_FAILED_TEXT =
    "não foi possível criar o canal de comunicação com o processo: {}";
inline constexpr std::string_view TRACK_FAILED_TEXT =
    "não foi possível acompanhar o processo iniciado: {}";
inline constexpr std::string_view STATUS_FAILED_TEXT =
    "não foi possível consultar o estado do processo: {}";
inline constexpr std::string_view WATCH_FAILED_TEXT =
    "não foi possível aguardar a saída do processo: {}";
inline constexpr std::string_view STDIN_CLOSED_TEXT = "a entrada do processo está fechada";
inline constexpr std::string_view STREAM_CLOSED_TEXT = "a saída do processo não está aberta";
inline constexpr std::string_view NOT_ENDED_TEXT = "o processo {} não terminou após SIGKILL";
inline constexpr std::string_view PROCESSES_NOT_ENDED_TEXT =
    "os processos {} não terminaram após SIGKILL";
inline constexpr std::string_view PROCESS_MISSING_TEXT = "o processo {} não existe";
inline constexpr std::string_view BOOT_TIME_TEXT =
    "não foi possível ler a hora de início do sistema";

}  // namespace velmo::platform
