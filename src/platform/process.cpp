#include "platform/process.hpp"

#include <fcntl.h>
#include <linux/close_range.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <thread>

#include "platform/errors.hpp"
#include "platform/filesystem.hpp"
#include "platform/pidfd_workaround.hpp"
#include "platform/process_record.hpp"
#include "platform/process_tree.hpp"
#include "text/unicode.hpp"

namespace velmo::platform {

namespace fs = std::filesystem;
using detail::errno_text;
using detail::path_error;

namespace {

// How long kill_tree waits for SIGKILLed processes to end.
constexpr std::chrono::milliseconds KILL_WAIT{10'000};
constexpr std::size_t READ_BLOCK = 65536;

int remaining_ms(std::chrono::steady_clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return 0;
    return left.count() > INT32_MAX ? INT32_MAX : static_cast<int>(left.count());
}

ExitStatus status_from(const siginfo_t& info) {
    ExitStatus status;
    if (info.si_code == CLD_EXITED)
        status.code = info.si_status;
    else
        status.signal = info.si_status;
    return status;
}

struct Pipe {
    UniqueFd read;
    UniqueFd write;
};

std::expected<Pipe, std::string> make_pipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return std::unexpected(text::fill(PIPE_FAILED_TEXT, errno_text(errno)));
    return Pipe{UniqueFd(fds[0]), UniqueFd(fds[1])};
}

// What the child does between fork and exec, from values prepared before the fork.
struct ChildPlan {
    const char* program;
    char* const* argv;
    char* const* envp;
    const char* cwd;  // nullptr: the parent's folder
    int streams[3];   // the descriptor for stdin, stdout, stderr; -1 for /dev/null
    int report;       // O_CLOEXEC: a failure's errno is written here, exec closes it
    pid_t parent;
};

// Async-signal-safe calls only: the child of a threaded process may not take a lock.
[[noreturn]] void run_child(const ChildPlan& plan) {
    const auto fail = [&](int error) {
        (void)!::write(plan.report, &error, sizeof error);
        ::_exit(127);
    };
    // The application's end, even by SIGKILL, ends the child at once. A parent already gone
    // before the request took effect would never send it.
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) fail(errno);
    if (::getppid() != plan.parent) ::_exit(127);
    // Its own session and group, so its whole tree can be found and killed.
    if (::setsid() < 0) fail(errno);
    // SIGPIPE and anything else the application ignores or handles would otherwise stay so.
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    for (int signal = 1; signal < NSIG; ++signal) (void)::sigaction(signal, &fallback, nullptr);
    for (int target = 0; target < 3; ++target) {
        int fd = plan.streams[target];
        if (fd < 0 && (fd = ::open("/dev/null", target == 0 ? O_RDONLY : O_WRONLY)) < 0) {
            fail(errno);
        }
        // dup2 onto itself keeps O_CLOEXEC, which the exec would then close.
        if (fd == target ? ::fcntl(fd, F_SETFD, 0) < 0 : ::dup2(fd, target) < 0) fail(errno);
    }
    // Descriptors without O_CLOEXEC (from libraries we do not control) must not leak; the
    // report pipe stays open until the exec.
    if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) != 0) fail(errno);
    if (plan.cwd != nullptr && ::chdir(plan.cwd) != 0) fail(errno);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::execve(plan.program, plan.argv, plan.envp);
    fail(errno);
    ::_exit(127);
}

// The one thread that starts children. The parent-death signal follows the thread that forked
// the child, not the process, and pool threads end when idle: this thread lives as long as the
// process. It blocks every signal, so a child never runs the application's handlers before it
// has reset them.
class Spawner {
  public:
    static Spawner& instance() {
        static Spawner* spawner = new Spawner();  // never destroyed: its thread never ends
        return *spawner;
    }

    // Runs `job` on the spawner thread and waits for its result.
    template <class Job>
    auto run(Job job) -> decltype(job()) {
        std::packaged_task<decltype(job())()> task(std::move(job));
        auto result = task.get_future();
        {
            std::lock_guard lock(mutex_);
            jobs_.push_back([&task] { task(); });
        }
        wake_.notify_one();
        return result.get();
    }

  private:
    Spawner() {
        std::thread([this] {
            sigset_t all;
            sigfillset(&all);
            ::pthread_sigmask(SIG_SETMASK, &all, nullptr);
            for (;;) {
                std::unique_lock lock(mutex_);
                wake_.wait(lock, [this] { return !jobs_.empty(); });
                auto job = std::move(jobs_.front());
                jobs_.pop_front();
                lock.unlock();
                job();
            }
        }).detach();
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> jobs_;
};

// Forks and execs `plan` on the spawner thread. Returns the child's pid or the errno of the
// step that failed (the child is then reaped).
std::expected<pid_t, int> fork_exec(ChildPlan plan) {
    return Spawner::instance().run([&]() -> std::expected<pid_t, int> {
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0) return std::unexpected(errno);
        Pipe report{UniqueFd(ends[0]), UniqueFd(ends[1])};
        plan.report = report.write.get();
        plan.parent = ::getpid();
        const pid_t pid = ::fork();
        if (pid < 0) return std::unexpected(errno);
        if (pid == 0) run_child(plan);
        report.write.reset();
        int error = 0;
        ssize_t got;
        do {
            got = ::read(report.read.get(), &error, sizeof error);
        } while (got < 0 && errno == EINTR);
        if (got <= 0) return pid;  // the exec closed the pipe
        while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        return std::unexpected(error);
    });
}

bool is_executable_file(const fs::path& p) {
    struct stat info {};
    return ::stat(p.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(p.c_str(), X_OK) == 0;
}

}  // namespace

void ignore_sigpipe() {
    ::signal(SIGPIPE, SIG_IGN);
}

std::expected<fs::path, std::string> find_program(std::string_view name, const Environment& env) {
    std::string program(name);
    if (!name.empty() && name.find('/') == std::string_view::npos) {
        std::string path = env.get("PATH").value_or("");
        std::size_t start = 0;
        while (start <= path.size()) {
            std::size_t end = path.find(':', start);
            if (end == std::string::npos) end = path.size();
            std::string_view entry(path.data() + start, end - start);
            if (!entry.empty()) {
                fs::path candidate = fs::path(entry) / program;
                if (is_executable_file(candidate)) return candidate;
            }
            start = end + 1;
        }
    }
    return std::unexpected(text::fill(NOT_ON_PATH_TEXT, program));
}

// ---------------------------------------------------------------------------------------------
// PipeReader

std::expected<bool, std::string> PipeReader::fill() {
    if (!fd_) return std::unexpected(std::string(STREAM_CLOSED_TEXT));
    buffer_.resize(READ_BLOCK);
    start_ = 0;
    while (true) {
        ssize_t n = ::read(fd_.get(), buffer_.data(), buffer_.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            buffer_.clear();
            return std::unexpected(errno_text(errno));
        }
        buffer_.resize(static_cast<std::size_t>(n));
        if (n == 0) eof_ = true;
        return n > 0;
    }
}

std::expected<std::optional<PipeReader::Line>, std::string> PipeReader::read_line(
    std::size_t max_bytes) {
    Line line;
    auto read = read_line_into(line.text, max_bytes);
    if (!read) return std::unexpected(std::move(read.error()));
    if (!*read) return std::nullopt;
    line.too_long = **read;
    return line;
}

std::expected<std::optional<bool>, std::string> PipeReader::read_line_into(std::string& text,
                                                                           std::size_t max_bytes) {
    text.clear();
    std::size_t total = 0;
    bool any = false;
    // Moves `count` buffered bytes into the line, keeping at most max_bytes of them.
    auto take = [&](std::size_t count) {
        if (text.size() < max_bytes)
            text.append(buffer_, start_, std::min(count, max_bytes - text.size()));
        start_ += count;
        total += count;
        any = any || count > 0;
    };
    while (true) {
        auto nl = buffer_.find('\n', start_);
        if (nl != std::string::npos) {
            take(nl - start_);
            ++start_;
            return total > max_bytes;
        }
        take(buffer_.size() - start_);
        if (eof_) {
            if (!any) return std::nullopt;
            return total > max_bytes;
        }
        auto filled = fill();
        if (!filled) return std::unexpected(filled.error());
    }
}

std::expected<std::string, std::string> PipeReader::read_chunk(std::size_t max_bytes) {
    if (max_bytes == 0) return std::string();
    if (start_ == buffer_.size() && !eof_) {
        auto filled = fill();
        if (!filled) return std::unexpected(filled.error());
    }
    std::string out = buffer_.substr(start_, max_bytes);
    start_ += out.size();
    return out;
}

// ---------------------------------------------------------------------------------------------
// spawn

std::expected<std::unique_ptr<Child>, std::string> spawn(const Command& command) {
    Environment env = command.env.with_changes(command.env_added, command.env_removed);
    fs::path program;
    if (command.program.find('/') == std::string::npos) {
        auto found = find_program(command.program, env);
        if (!found) return std::unexpected(found.error());
        program = *found;
    } else {
        program = command.program;
    }
    // The child changes folder before it execs, so a relative program path would otherwise be
    // looked up from the new working folder.
    if (program.is_relative()) {
        std::error_code ec;
        program = fs::absolute(program, ec);
        if (ec) return std::unexpected(path_error(command.program, ec));
    }
    // Checked here because a failed chdir in the child is reported like a failed exec.
    if (command.cwd) {
        struct stat info {};
        if (::stat(command.cwd->c_str(), &info) != 0)
            return std::unexpected(path_error(*command.cwd, errno));
        if (!S_ISDIR(info.st_mode)) return std::unexpected(path_error(*command.cwd, ENOTDIR));
    }

    Pipe in, out, err;
    for (auto [mode, pipe] :
         {std::pair{command.stdin_mode, &in}, std::pair{command.stdout_mode, &out},
          std::pair{command.stderr_mode, &err}}) {
        if (mode != Stdio::PIPED) continue;
        auto made = make_pipe();
        if (!made) return std::unexpected(made.error());
        *pipe = std::move(*made);
    }

    ChildPlan plan{};
    plan.streams[0] = command.stdin_mode == Stdio::PIPED ? in.read.get() : -1;
    plan.streams[1] = command.stdout_mode == Stdio::PIPED ? out.write.get() : -1;
    plan.streams[2] = command.stderr_mode == Stdio::PIPED ? err.write.get() : -1;
    plan.cwd = command.cwd ? command.cwd->c_str() : nullptr;
    plan.program = program.c_str();

    std::vector<std::string> arg_store;
    arg_store.reserve(command.args.size() + 1);
    arg_store.push_back(command.program);
    arg_store.insert(arg_store.end(), command.args.begin(), command.args.end());
    std::vector<char*> argv;
    for (auto& a : arg_store) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env_store = env.to_envp();
    std::vector<char*> envp;
    for (auto& e : env_store) envp.push_back(e.data());
    envp.push_back(nullptr);
    plan.argv = argv.data();
    plan.envp = envp.data();

    std::expected<pid_t, int> started;
    // A file just written and closed can stay "busy" while another thread's fork still holds
    // its write descriptor until that child execs; a few retries outlast that window.
    for (int attempt = 0; attempt < 5; ++attempt) {
        started = fork_exec(plan);
        if (started || started.error() != ETXTBSY) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10 << attempt));
    }
    if (!started) return std::unexpected(path_error(program, started.error()));
    const pid_t pid = *started;

    std::unique_ptr<Child> child(new Child());
    child->pid_ = pid;
    child->pidfd_.reset(::pidfd_open(pid, 0));
    if (!child->pidfd_) {
        int e = errno;
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        child->reaped_ = true;
        return std::unexpected(text::fill(TRACK_FAILED_TEXT, errno_text(e)));
    }
    if (auto ticks = process_start_ticks(pid)) child->start_ticks_ = *ticks;
    detail::note_child_started(pid, child->start_ticks_);
    child->stdin_ = std::move(in.write);
    child->stdout_ = PipeReader(std::move(out.read));
    child->stderr_ = PipeReader(std::move(err.read));
    return child;
}

// ---------------------------------------------------------------------------------------------
// Child

Child::~Child() {
    std::lock_guard lock(mutex_);
    if (reaped_ || !pidfd_) return;
    auto status = poll_status_locked(0);
    if (status && !*status) {
        (void)detail::kill_process_tree(pid_, pidfd_.get(), KILL_WAIT);
        status = poll_status_locked(0);
    }
    // A child that outlived SIGKILL (stuck in the kernel) is left unreaped rather than
    // blocking the destructor.
    if (status && *status) reap_locked();
}

std::expected<void, std::string> Child::write_stdin(std::string_view data) {
    std::lock_guard lock(stdin_mutex_);
    if (!stdin_) return std::unexpected(std::string(STDIN_CLOSED_TEXT));
    while (!data.empty()) {
        ssize_t n = ::write(stdin_.get(), data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(errno_text(errno));
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

void Child::close_stdin() {
    std::lock_guard lock(stdin_mutex_);
    stdin_.reset();
}

PipeReader Child::take_stdout() {
    return std::exchange(stdout_, PipeReader());
}
PipeReader Child::take_stderr() {
    return std::exchange(stderr_, PipeReader());
}

std::expected<std::optional<ExitStatus>, std::string> Child::poll_status_locked(int timeout_ms) {
    if (status_) return status_;
    if (timeout_ms > 0) {
        pollfd p{pidfd_.get(), POLLIN, 0};
        ::poll(&p, 1, timeout_ms);
    }
    siginfo_t info{};
    if (::waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(pidfd_.get()), &info,
                 WEXITED | WNOHANG | WNOWAIT) != 0)
        return std::unexpected(text::fill(STATUS_FAILED_TEXT, errno_text(errno)));
    if (info.si_pid == 0) return std::nullopt;
    status_ = status_from(info);
    return status_;
}

void Child::reap_locked() {
    if (reaped_) return;
    siginfo_t info{};
    // Called only once the child has ended, so this does not block.
    int rc;
    do {
        rc = ::waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(pidfd_.get()), &info,
                      WEXITED);
    } while (rc != 0 && errno == EINTR);
    if (rc == 0 && info.si_pid != 0 && !status_) status_ = status_from(info);
    reaped_ = true;
    detail::note_child_reaped(pid_);
}

std::expected<std::optional<ExitStatus>, std::string> Child::try_wait() {
    std::lock_guard lock(mutex_);
    return poll_status_locked(0);
}

std::expected<std::optional<ExitStatus>, std::string> Child::wait_for(
    std::chrono::milliseconds limit) {
    // Wait without the lock, so kill_tree from another thread is never held up.
    {
        std::lock_guard lock(mutex_);
        if (status_) return status_;
    }
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (true) {
        pollfd p{pidfd_.get(), POLLIN, 0};
        int n = ::poll(&p, 1, remaining_ms(deadline));
        if (n >= 0 || errno != EINTR) break;
    }
    std::lock_guard lock(mutex_);
    return poll_status_locked(0);
}

std::expected<ExitStatus, std::string> Child::kill_tree() {
    std::lock_guard lock(mutex_);
    if (!reaped_) {
        auto killed = detail::kill_process_tree(pid_, pidfd_.get(), KILL_WAIT);
        auto status = poll_status_locked(0);
        if (!status) return std::unexpected(status.error());
        if (!*status)
            return std::unexpected(killed ? text::fill(NOT_ENDED_TEXT, pid_) : killed.error());
        reap_locked();
        if (!killed) return std::unexpected(killed.error());
    }
    return *status_;
}

std::expected<std::optional<ExitStatus>, std::string> Child::reap_if_exited() {
    std::lock_guard lock(mutex_);
    auto status = poll_status_locked(0);
    if (!status || !*status) return status;
    reap_locked();
    return status_;
}

std::expected<void, std::string> Child::terminate_group() {
    std::lock_guard lock(mutex_);
    if (reaped_) return {};
    if (::kill(-pid_, SIGTERM) != 0 && errno != ESRCH) return std::unexpected(errno_text(errno));
    return {};
}

// ---------------------------------------------------------------------------------------------
// run_capture

std::expected<CaptureResult, CaptureError> run_capture_staged(const Command& command,
                                                              const CaptureLimits& limits) {
    auto fail = [](CaptureStage stage, std::string text) {
        return std::unexpected(CaptureError{stage, std::move(text)});
    };
    Command piped = command;
    piped.stdout_mode = Stdio::PIPED;
    piped.stderr_mode = Stdio::PIPED;
    auto spawned = spawn(piped);
    if (!spawned) return fail(CaptureStage::START, std::move(spawned.error()));
    Child& child = **spawned;

    const Clock* clock = limits.clock;
    auto now = [clock] {
        return clock ? clock->monotonic_now() : std::chrono::steady_clock::now();
    };
    const bool unlimited = limits.time_limit == NO_TIME_LIMIT;
    const auto deadline = unlimited ? now() : now() + limits.time_limit;
    auto expired = [&] { return !unlimited && now() >= deadline; };
    // How long one wait may block: up to the deadline, and no longer than the check interval
    // when the deadline is kept on a clock of the caller's.
    auto wait_budget = [&]() -> int {
        if (unlimited) return clock ? static_cast<int>(limits.check_interval.count()) : INT32_MAX;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now());
        if (clock) left = std::min(left, limits.check_interval);
        if (left.count() <= 0) return 0;
        return left.count() > INT32_MAX ? INT32_MAX : static_cast<int>(left.count());
    };

    PipeReader out = child.take_stdout();
    PipeReader err = child.take_stderr();
    CaptureResult result;
    std::string_view input = limits.input;
    int stdin_fd = -1;
    if (command.stdin_mode == Stdio::PIPED) {
        std::lock_guard lock(child.stdin_mutex_);
        stdin_fd = child.stdin_.get();
        if (input.empty()) {
            child.stdin_.reset();
            stdin_fd = -1;
        } else {
            ::fcntl(stdin_fd, F_SETFL, ::fcntl(stdin_fd, F_GETFL) | O_NONBLOCK);
        }
    }

    // Slots: 0 stdout, 1 stderr, 2 stdin, 3 the child's end. A negative descriptor is skipped.
    pollfd fds[4] = {{out.fd(), POLLIN, 0},
                     {err.fd(), POLLIN, 0},
                     {stdin_fd, POLLOUT, 0},
                     {limits.end_with_child ? child.pidfd() : -1, POLLIN, 0}};
    std::string* sinks[2] = {&result.stdout_text, &result.stderr_text};
    const std::size_t caps[2] = {limits.max_stdout_bytes, limits.max_stderr_bytes};
    const CaptureStream streams[2] = {CaptureStream::STDOUT, CaptureStream::STDERR};
    char buffer[READ_BLOCK];
    auto close_stdin = [&] {
        fds[2].fd = -1;
        child.close_stdin();
    };
    // Keeps what fits under the stream's cap; false once the cap is passed.
    auto keep = [&](int i, std::size_t got) {
        std::string& sink = *sinks[i];
        std::size_t room = caps[i] - std::min(caps[i], sink.size());
        sink.append(buffer, std::min(room, got));
        if (got <= room) return true;
        result.overflow = streams[i];
        return false;
    };
    bool child_ended = false;
    // Stdin stays in the loop while input is left, so a child that ends before reading it all is
    // noticed (its end of the pipe reports an error) rather than the input being dropped.
    while ((fds[0].fd >= 0 || fds[1].fd >= 0 || fds[2].fd >= 0) &&
           result.overflow == CaptureStream::NONE && !result.stdin_error && !child_ended) {
        if (expired()) {
            result.timed_out = true;
            break;
        }
        int n = ::poll(fds, 4, wait_budget());
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(CaptureStage::WATCH, text::fill(WATCH_FAILED_TEXT, errno_text(errno)));
        }
        if (n == 0) continue;
        for (int i = 0; i < 2 && result.overflow == CaptureStream::NONE; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            ssize_t got = ::read(fds[i].fd, buffer, sizeof buffer);
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) return fail(CaptureStage::READ, errno_text(errno));
            if (got == 0)
                fds[i].fd = -1;
            else
                keep(i, static_cast<std::size_t>(got));
        }
        if (fds[2].fd >= 0 && fds[2].revents != 0) {
            if (fds[2].revents & (POLLERR | POLLHUP | POLLNVAL)) {
                result.stdin_error = errno_text(EPIPE);  // the child stopped reading
                close_stdin();
            } else {
                ssize_t put = ::write(fds[2].fd, input.data(), input.size());
                if (put > 0) input.remove_prefix(static_cast<std::size_t>(put));
                if (put < 0 && errno != EINTR && errno != EAGAIN) {
                    result.stdin_error = errno_text(errno);
                    close_stdin();
                } else if (input.empty()) {
                    close_stdin();
                }
            }
        }
        if (fds[3].fd >= 0 && fds[3].revents != 0) child_ended = true;
    }
    close_stdin();

    if (result.overflow != CaptureStream::NONE || result.stdin_error) {
        auto killed = child.kill_tree();
        if (!killed) return fail(CaptureStage::WATCH, std::move(killed.error()));
        result.status = *killed;
        return result;
    }
    if (!result.timed_out && !child_ended) {
        while (true) {
            auto status = child.wait_for(std::chrono::milliseconds(wait_budget()));
            if (!status) return fail(CaptureStage::WATCH, std::move(status.error()));
            if (*status) {
                auto reaped = child.reap_if_exited();
                if (!reaped) return fail(CaptureStage::WATCH, std::move(reaped.error()));
                result.status = **status;
                return result;
            }
            if (expired()) break;
        }
        result.timed_out = true;
    }
    // Past the time limit, or the child ended and may have left processes behind.
    auto killed = child.kill_tree();
    if (!killed) return fail(CaptureStage::WATCH, std::move(killed.error()));
    result.status = *killed;
    // Whatever the tree wrote before it died is still in the pipes; nothing writes any more,
    // unless something escaped the tree, so read only what is there.
    for (int i = 0; i < 2; ++i) {
        while (fds[i].fd >= 0) {
            pollfd p{fds[i].fd, POLLIN, 0};
            if (::poll(&p, 1, 0) <= 0) break;
            ssize_t got = ::read(p.fd, buffer, sizeof buffer);
            if (got <= 0) break;
            if (!keep(i, static_cast<std::size_t>(got))) break;
        }
    }
    return result;
}

std::expected<CaptureResult, std::string> run_capture(const Command& command,
                                                      const CaptureLimits& limits) {
    auto run = run_capture_staged(command, limits);
    if (!run) return std::unexpected(std::move(run.error().text));
    return std::move(*run);
}

// ---------------------------------------------------------------------------------------------
// Liveness of recorded processes

std::expected<std::uint64_t, std::string> process_start_ticks(pid_t pid) {
    auto stat = detail::read_proc_stat(pid);
    if (!stat) return std::unexpected(text::fill(PROCESS_MISSING_TEXT, pid));
    return stat->start_ticks;
}

std::expected<std::int64_t, std::string> process_start_unix_millis(pid_t pid) {
    auto ticks = process_start_ticks(pid);
    if (!ticks) return std::unexpected(std::move(ticks.error()));
    auto stat = read_regular_file("/proc/stat", 1u << 20);
    if (!stat) return std::unexpected(std::move(stat.error()));
    std::string_view text = stat->bytes;
    std::size_t at = text.find("\nbtime ");
    if (at == std::string_view::npos) return std::unexpected(std::string(BOOT_TIME_TEXT));
    text.remove_prefix(at + 7);
    std::int64_t boot_seconds = 0;
    auto parsed = std::from_chars(text.data(), text.data() + text.size(), boot_seconds);
    if (parsed.ec != std::errc{}) return std::unexpected(std::string(BOOT_TIME_TEXT));
    const long hz = ::sysconf(_SC_CLK_TCK);
    const auto per_tick = hz > 0 ? hz : 100;
    return boot_seconds * 1000 + static_cast<std::int64_t>(*ticks * 1000 / per_tick);
}

bool process_is_running(pid_t pid, std::optional<std::uint64_t> recorded_start_ticks) {
    if (pid <= 0) return false;
    if (::kill(pid, 0) != 0 && errno != EPERM) return false;
    auto stat = detail::read_proc_stat(pid);
    if (!stat || stat->state == 'Z' || stat->state == 'X') return false;
    if (recorded_start_ticks && stat->start_ticks > *recorded_start_ticks) return false;
    return true;
}

}  // namespace velmo::platform
