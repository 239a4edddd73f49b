/*
 * Tests the process layer end to end: spawning with a PATH snapshot, working folder and
 * environment edits, reading child output by line or chunk, captures with time limits, input
 * feeding and stream caps, killing whole process trees, and liveness checks keyed by pid plus
 * start time. The shell helper gives each child only a minimal PATH. The capture helper records a
 * test failure on error but still returns an empty result, so callers can read its fields. A
 * separate helper program, named by a build macro, supplies behaviour a shell cannot, such as
 * ignoring SIGTERM. A ManualClock moved from the test thread drives time limits deterministically.
 */
#include "platform/process.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <sstream>
#include <thread>

#include "platform/filesystem.hpp"
#include "platform/process_record.hpp"
#include "platform/process_tree.hpp"
#include "temp_dir.hpp"

namespace velmo::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::TempDir;
using testing::write_text;

const char* const HELPER = VELMO_PLATFORM_TEST_HELPER;
// Bounds for waits that normally end at once; reaching one fails the test rather than hangs.
constexpr auto GENEROUS = std::chrono::milliseconds(60'000);

Environment system_env() {
    // Only PATH is set, so the child inherits no other variable from the test process.
    return Environment(Environment::Map{{"PATH", "/usr/bin:/bin"}});
}

Command shell(const std::string& script) {
    Command c;
    c.program = "/bin/sh";
    c.args = {"-c", script};
    c.env = system_env();
    return c;
}

CaptureResult capture(const Command& c, std::chrono::milliseconds limit = GENEROUS) {
    auto result = run_capture(c, {.time_limit = limit, .input = {}});
    EXPECT_TRUE(result.has_value()) << result.error();
    // On error the EXPECT has already failed the test; the default CaptureResult lets callers keep
    // checking fields instead of touching an empty expected.
    return result.value_or(CaptureResult{});
}

// Gone means no such process, a zombie, or a different process under the same pid.
bool gone(pid_t pid, std::uint64_t start_ticks) {
    auto stat = detail::read_proc_stat(pid);
    // Comparing start ticks catches pid reuse: the same pid with other start ticks is another
    // process.
    return !stat || stat->state == 'Z' || stat->start_ticks != start_ticks;
}

TEST(Process, ProcStatParsingSurvivesAwkwardNames) {
    std::string text =
        "4242 (a) b (c) d) S 17 4242 4240 0 -1 4194560 1 2 3 4 5 6 7 8 20 0 1 0 "
        "987654 100 200\n";
    auto stat = detail::parse_proc_stat(text);
    ASSERT_TRUE(stat);
    EXPECT_EQ(stat->pid, 4242);
    EXPECT_EQ(stat->state, 'S');
    EXPECT_EQ(stat->ppid, 17);
    EXPECT_EQ(stat->pgrp, 4242);
    EXPECT_EQ(stat->session, 4240);
    EXPECT_EQ(stat->start_ticks, 987654u);
    // A line cut off before the start-time field must be rejected rather than filled with
    // defaults.
    EXPECT_FALSE(detail::parse_proc_stat("12 (cut short) S 1 2"));
}

TEST(Process, ExitCodesAndSignals) {
    struct Case {
        const char* script;
        std::optional<int> code;
        std::optional<int> signal;
        int code_or_signal;
    };
    const Case cases[] = {
        {"exit 0", 0, std::nullopt, 0},
        {"exit 3", 3, std::nullopt, 3},
        {"kill -9 $$", std::nullopt, SIGKILL, 137},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        auto r = capture(shell(c.script));
        EXPECT_EQ(r.status.code, c.code);
        EXPECT_EQ(r.status.signal, c.signal);
        EXPECT_EQ(r.status.code_or_signal(), c.code_or_signal);
        // success holds only for exit code 0, never for a signal.
        EXPECT_EQ(r.status.success(), c.code == 0);
        EXPECT_FALSE(r.timed_out);
    }
}

TEST(Process, PathSearchUsesTheSnapshotNotTheParent) {
    TempDir dir;
    fs::create_directory(dir / "first");
    fs::create_directory(dir / "second");
    // Not executable in the first folder, so the search must go on to the second.
    write_text(dir / "first" / "velmo-probe", "#!/bin/sh\necho wrong\n");
    write_text(dir / "second" / "velmo-probe", "#!/bin/sh\necho from-snapshot\n");
    // Only the second copy gets execute permission.
    fs::permissions(dir / "second" / "velmo-probe", fs::perms::owner_all);
    fs::create_directory(dir / "second" / "velmo-dir");

    // The doubled colon leaves an empty entry between the two folders; the search must still reach
    // the second one.
    std::string path = (dir / "first").string() + "::" + (dir / "second").string();
    Environment env({{"PATH", path}});
    EXPECT_EQ(find_program("velmo-probe", env).value(), dir / "second" / "velmo-probe");
    // A folder carrying the program's name does not count as a match.
    EXPECT_EQ(find_program("velmo-dir", env).error(), "velmo-dir: programa não encontrado no PATH");

    Command c;
    c.program = "velmo-probe";
    c.env = env;
    // A bare program name is looked up on the command's own PATH snapshot.
    EXPECT_EQ(capture(c).stdout_text, "from-snapshot\n");

    // "sh" is on the test process's own PATH, but not on the snapshot's.
    c.program = "sh";
    c.env = Environment(Environment::Map{{"PATH", (dir / "first").string()}});
    auto missing = spawn(c);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "sh: programa não encontrado no PATH");
}

TEST(Process, SpawnFailuresAreClearErrors) {
    TempDir dir;
    Command by_path = shell("true");
    by_path.program = (dir / "no-such-program").string();
    auto missing = spawn(by_path);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), by_path.program + ": arquivo ou pasta não encontrado");

    write_text(dir / "not-executable", "#!/bin/sh\n");
    by_path.program = (dir / "not-executable").string();
    // A file without the execute bit fails at spawn with a permission error.
    EXPECT_EQ(spawn(by_path).error(), by_path.program + ": permissão negada");

    Command bad_cwd = shell("true");
    bad_cwd.cwd = dir / "missing-folder";
    // A bad working folder is reported against the folder, not the program.
    EXPECT_EQ(spawn(bad_cwd).error(),
              (dir / "missing-folder").string() + ": arquivo ou pasta não encontrado");

    // Out of descriptors: the pipes cannot be made, and the user reads why, not the call's name.
    const int null_fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(null_fd, 0);
    rlimit before{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &before), 0);
    int highest = 0;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd"))
        highest = std::max(highest, std::stoi(entry.path().filename().string()));
    rlimit tight = before;
    // The limit is the highest open descriptor plus 8, so the loop below fills every remaining
    // slot quickly instead of duplicating up to the original limit.
    tight.rlim_cur = static_cast<rlim_t>(highest) + 8;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
    std::vector<int> filler;
    // F_DUPFD_CLOEXEC from 0 takes the lowest free number each time until it fails, leaving no
    // slot for the pipe.
    for (int fd; (fd = ::fcntl(null_fd, F_DUPFD_CLOEXEC, 0)) >= 0;) filler.push_back(fd);
    Command piped = shell("true");
    piped.stdout_mode = Stdio::PIPED;
    auto starved = spawn(piped);
    // Descriptors and the limit are restored before any assertion, so a failing check cannot leave
    // later tests starved of descriptors.
    for (int fd : filler) ::close(fd);
    ::close(null_fd);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &before), 0);
    ASSERT_FALSE(starved);
    EXPECT_EQ(starved.error(),
              "não foi possível criar o canal de comunicação com o processo: arquivos abertos "
              "demais");
}

TEST(Process, WorkingFolderAndEnvironmentReachTheChild) {
    TempDir dir;
    // ${REMOVED-unset} prints "unset" only when the variable is absent, which tells absent apart
    // from empty.
    Command c = shell("pwd; echo \"$ADDED\"; echo \"${REMOVED-unset}\"; echo \"$KEPT\"");
    c.env =
        Environment(Environment::Map{{"PATH", "/usr/bin:/bin"}, {"REMOVED", "x"}, {"KEPT", "k"}});
    c.env_added = {{"ADDED", "yes"}, {"REMOVED", "back"}};
    // REMOVED is in the snapshot, added and removed, and the child sees it unset, so removal wins
    // over both.
    c.env_removed = {"REMOVED"};
    c.cwd = dir.path();
    auto r = capture(c);
    // The expected folder is canonicalized because the temporary folder may lie under a symlink.
    EXPECT_EQ(r.stdout_text, canonical_path(dir.path())->string() + "\nyes\nunset\nk\n");

    // A relative program path names a file from here, not from the child's working folder.
    fs::create_directory(dir / "bin");
    write_text(dir / "bin" / "tool", "#!/bin/sh\necho tool ran\n");
    fs::permissions(dir / "bin" / "tool", fs::perms::owner_all);
    Command relative;
    // The path is relative to the test's current folder and contains '/', so no PATH search
    // happens. Resolving it from the child's folder, dir/bin, would miss the file.
    relative.program = fs::relative(dir / "bin" / "tool", fs::current_path()).string();
    ASSERT_NE(relative.program.find('/'), std::string::npos);
    relative.cwd = dir / "bin";
    EXPECT_EQ(capture(relative).stdout_text, "tool ran\n");
}

TEST(Process, ChildLeadsItsSessionWithDefaultSignalsAndNoStrayDescriptors) {
    // SIGPIPE is now ignored in this process, so the mask check below shows that the child gets
    // the default disposition back.
    ignore_sigpipe();
    // A descriptor without O_CLOEXEC, as a careless library would leave one.
    int stray = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(stray, 0);
    // dup2 leaves descriptor 57 without close-on-exec, so only spawn's own cleanup can keep it out
    // of the child.
    ASSERT_EQ(::dup2(stray, 57), 57);
    ::close(stray);

    Command c;
    c.program = "cat";
    c.args = {"/proc/self/stat", "/proc/self/status"};
    c.env = system_env();
    auto r = capture(c);
    ::close(57);
    // The first line is cat's own /proc/self/stat.
    auto stat = detail::parse_proc_stat(r.stdout_text.substr(0, r.stdout_text.find('\n')));
    ASSERT_TRUE(stat) << r.stdout_text;
    // The process group and the session both equal the pid, so the child leads a new session.
    EXPECT_EQ(stat->pgrp, stat->pid);
    EXPECT_EQ(stat->session, stat->pid);

    auto field = [&](const std::string& name) {
        auto at = r.stdout_text.find("\n" + name + ":");
        EXPECT_NE(at, std::string::npos) << name;
        // The offset skips the leading newline, the name and the colon, that is name.size() + 2
        // characters; >> then skips the tab before the hex mask.
        std::istringstream in(r.stdout_text.substr(at + name.size() + 2));
        std::string hex;
        in >> hex;
        return std::stoull(hex, nullptr, 16);
    };
    // Bit SIGPIPE - 1 is SIGPIPE's place in the mask.
    EXPECT_EQ(field("SigIgn") & (1ull << (SIGPIPE - 1)), 0u) << "SIGPIPE still ignored";
    EXPECT_EQ(field("SigBlk"), 0u);

    Command fds;
    fds.program = "ls";
    fds.args = {"/proc/self/fd"};
    fds.env = system_env();
    std::string listed = capture(fds).stdout_text;
    EXPECT_EQ(listed.find("57"), std::string::npos) << listed;
}

TEST(Process, StdinStdoutLinesAndWaits) {
    Command c;
    c.program = "cat";
    c.env = system_env();
    c.stdin_mode = Stdio::PIPED;
    c.stderr_mode = Stdio::DEV_NULL;
    auto child = spawn(c);
    ASSERT_TRUE(child) << child.error();
    // cat still waits for input, so both polls return no status without blocking.
    EXPECT_EQ((*child)->try_wait().value(), std::nullopt);
    EXPECT_EQ((*child)->wait_for(0ms).value(), std::nullopt);

    PipeReader out = (*child)->take_stdout();
    // Each stream is handed out once; taking stdout again gives an invalid reader, and stderr went
    // to /dev/null, so there is no pipe to take.
    EXPECT_FALSE((*child)->take_stdout().valid());
    EXPECT_FALSE((*child)->take_stderr().valid());
    ASSERT_TRUE((*child)->write_stdin("hello\r\n\nlast"));
    (*child)->close_stdin();
    EXPECT_EQ((*child)->write_stdin("more").error(), "a entrada do processo está fechada");

    // Lines split only at '\n', so the '\r' stays. The blank line comes back empty, and "last",
    // which has no newline, is returned at end of file.
    EXPECT_EQ(out.read_line(100)->value().text, "hello\r");
    EXPECT_EQ(out.read_line(100)->value().text, "");
    EXPECT_EQ(out.read_line(100)->value().text, "last");
    EXPECT_EQ(out.read_line(100).value(), std::nullopt);

    auto status = (*child)->wait_for(GENEROUS);
    ASSERT_TRUE(status && *status);
    EXPECT_TRUE((*status)->success());
    // The status stays readable, and a kill after the end signals nothing and reports it.
    EXPECT_TRUE((*child)->try_wait().value()->success());
    // After the exit, kill_tree signals nothing and returns the stored status, however often it is
    // called.
    EXPECT_TRUE((*child)->kill_tree()->success());
    EXPECT_TRUE((*child)->kill_tree()->success());
}

TEST(Process, WritingToAnEndedChildIsAnErrorNotADeath) {
    ignore_sigpipe();
    Command c = shell("exit 0");
    c.stdin_mode = Stdio::PIPED;
    auto child = spawn(c);
    ASSERT_TRUE(child) << child.error();
    ASSERT_TRUE((*child)->wait_for(GENEROUS).value());
    // With SIGPIPE ignored, writing to a pipe whose reader has exited fails with an error instead
    // of killing the test process.
    EXPECT_EQ((*child)->write_stdin("late").error(), "o outro lado fechou a comunicação");
}

TEST(Process, LineReaderLimitsAndChunks) {
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    std::string data = "abcd\nabcdefgh\nxy\nabcde";
    ASSERT_EQ(::write(fds[1], data.data(), data.size()), static_cast<ssize_t>(data.size()));
    ::close(fds[1]);
    PipeReader reader{UniqueFd(fds[0])};

    struct Expected {
        const char* text;
        bool too_long;
    };
    // A line of exactly the limit is accepted; a longer one keeps its start and skips the rest.
    for (auto e : {Expected{"abcd", false}, Expected{"abcd", true}, Expected{"xy", false}}) {
        auto line = reader.read_line(4);
        ASSERT_TRUE(line && *line);
        EXPECT_EQ((*line)->text, e.text);
        EXPECT_EQ((*line)->too_long, e.too_long);
    }
    // Chunks read from the same buffer as lines: the unterminated "abcde" comes out as "ab" then
    // "cde". At the end, a chunk is empty while a line is nullopt.
    EXPECT_EQ(reader.read_chunk(2).value(), "ab");
    EXPECT_EQ(reader.read_chunk(100).value(), "cde");
    EXPECT_EQ(reader.read_chunk(100).value(), "");
    EXPECT_EQ(reader.read_line(4).value(), std::nullopt);
}

TEST(Process, LinesLongerThanOneReadFromAChild) {
    // A 200000-character line is larger than one pipe read, so the reader must gather it across
    // reads. Limit 150000 makes it cut the line partway.
    for (std::size_t limit : {200'000u, 150'000u}) {
        SCOPED_TRACE(limit);
        auto child = spawn(shell("head -c 200000 /dev/zero | tr '\\0' x; echo; echo next"));
        ASSERT_TRUE(child) << child.error();
        PipeReader out = (*child)->take_stdout();
        auto line = out.read_line(limit);
        ASSERT_TRUE(line && *line);
        EXPECT_EQ((*line)->text, std::string(limit, 'x'));
        EXPECT_EQ((*line)->too_long, limit < 200'000);
        // A reused buffer holds only the new line.
        std::string reused = std::move((*line)->text);
        // read_line_into reports too_long, false here, and nullopt at end of output. It replaces
        // the buffer's old content rather than appending to it.
        EXPECT_EQ(out.read_line_into(reused, limit).value(), std::optional<bool>(false));
        EXPECT_EQ(reused, "next");
        EXPECT_EQ(out.read_line_into(reused, limit).value(), std::nullopt);
    }
}

TEST(Process, LargeOutputOnBothStreamsIsCapturedWithoutDeadlock) {
    // 10 MiB on each stream is far more than a pipe buffer holds, so the capture must drain both
    // at once; draining one while the helper blocks on the other would deadlock.
    constexpr std::size_t SIZE = 10 * 1024 * 1024;
    Command c;
    c.program = HELPER;
    c.args = {"flood", std::to_string(SIZE)};
    auto r = capture(c);
    EXPECT_TRUE(r.status.success());
    ASSERT_EQ(r.stdout_text.size(), SIZE);
    ASSERT_EQ(r.stderr_text.size(), SIZE);
    // The 4099 stride spreads samples across the output, each checked against the 'a' + i % 26
    // pattern.
    for (std::size_t i = 0; i < SIZE; i += 4099) {
        ASSERT_EQ(r.stdout_text[i], 'a' + i % 26) << i;
        ASSERT_EQ(r.stderr_text[i], 'a' + i % 26) << i;
    }
}

TEST(Process, InputIsFedWhileOutputIsDrained) {
    // More input than a pipe holds, echoed back: feeding and draining must interleave.
    std::string input(1'000'000, 'i');
    Command c;
    c.program = "cat";
    c.env = system_env();
    c.stdin_mode = Stdio::PIPED;
    auto r = run_capture(c, {.time_limit = GENEROUS, .input = input});
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->stdout_text.size(), input.size());
    EXPECT_TRUE(r->status.success());
}

TEST(Process, InputTheChildNeverReadsIsReportedAndTheTreeKilled) {
    // The child closes its stdin and stays; a second process of its tree stays too.
    Command c = shell("exec 0<&-; sleep 1000 & sleep 1000");
    c.stdin_mode = Stdio::PIPED;
    // Without a time limit, only the failed input can end this run. The child closed its stdin, so
    // feeding fails, the error is recorded, and the tree is killed: SIGKILL, not a timeout.
    auto r = run_capture(c, {.time_limit = NO_TIME_LIMIT, .input = std::string(1'000'000, 'i')});
    ASSERT_TRUE(r) << r.error();
    ASSERT_TRUE(r->stdin_error);
    EXPECT_EQ(*r->stdin_error, "o outro lado fechou a comunicação");
    EXPECT_EQ(r->status.signal, SIGKILL);
    EXPECT_FALSE(r->timed_out);
}

TEST(Process, WithoutATimeLimitTheCaptureWaitsForTheChild) {
    auto r = run_capture(shell("sleep 0.3; echo done"), {.time_limit = NO_TIME_LIMIT, .input = {}});
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->stdout_text, "done\n");
    EXPECT_TRUE(r->status.success());
}

TEST(Process, TimeLimitKillsAChildThatIgnoresSigterm) {
    Command c;
    c.program = HELPER;
    c.args = {"ignore-term"};
    // The helper ignores SIGTERM, so the 300 ms limit must escalate to SIGKILL.
    auto r = capture(c, 300ms);
    EXPECT_TRUE(r.timed_out);
    EXPECT_EQ(r.status.signal, SIGKILL);
    EXPECT_EQ(r.stdout_text, "ready\n");  // output before the kill is kept
}

TEST(Process, StreamCapsKillTheTreeAndNameTheStream) {
    struct Case {
        const char* script;
        std::size_t out_cap, err_cap;
        CaptureStream overflow;
        std::size_t kept_out, kept_err;
    };
    // Each script would block for ever after writing, so only the cap can end it.
    const Case cases[] = {
        {"head -c 300000 /dev/zero; sleep 1000", 100000, 10, CaptureStream::STDOUT, 100000, 0},
        {"head -c 5000 /dev/zero >&2; sleep 1000", SIZE_MAX, 4096, CaptureStream::STDERR, 0, 4096},
        {"head -c 4096 /dev/zero; exit 0", 4096, 0, CaptureStream::NONE, 4096, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        auto r = run_capture(shell(c.script), {.time_limit = GENEROUS,
                                               .input = {},
                                               .max_stdout_bytes = c.out_cap,
                                               .max_stderr_bytes = c.err_cap});
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(r->overflow, c.overflow);
        EXPECT_FALSE(r->timed_out);
        EXPECT_EQ(r->stdout_text.size(), c.kept_out);
        EXPECT_EQ(r->stderr_text.size(), c.kept_err);
        EXPECT_EQ(r->status.success(), c.overflow == CaptureStream::NONE);
    }
}

TEST(Process, CaptureEndingWithTheChildKillsWhatHoldsItsPipes) {
    // The child prints, leaves a sleeper holding both pipes and exits with 3.
    auto script = shell("(sleep 1000 &) ; echo report; echo note >&2; exit 3");
    // With end_with_child, the capture stops once the shell exits instead of waiting for the
    // sleeper to close the pipes, so exit code 3 is kept rather than a kill signal.
    auto r = run_capture(script, {.time_limit = GENEROUS, .input = {}, .end_with_child = true});
    ASSERT_TRUE(r) << r.error();
    EXPECT_FALSE(r->timed_out);
    EXPECT_EQ(r->status.code, 3);
    EXPECT_EQ(r->stdout_text, "report\n");
    EXPECT_EQ(r->stderr_text, "note\n");

    // The same sleeper under a plain capture keeps it running until the time limit, which
    // runs out on the caller's clock once the report was written, however slow the shell.
    TempDir dir;
    const fs::path reported = dir / "reported";
    ManualClock clock;
    std::expected<CaptureResult, std::string> plain;
    std::atomic<bool> finished = false;
    std::thread runner([&] {
        plain = run_capture(shell("(sleep 1000 &) ; echo report; : > '" + reported.string() + "'"),
                            {.time_limit = 10s, .input = {}, .clock = &clock});
        finished = true;
    });
    for (auto until = std::chrono::steady_clock::now() + GENEROUS;
         !fs::exists(reported) && std::chrono::steady_clock::now() < until;)
        std::this_thread::sleep_for(10ms);
    // On a loaded machine the capture may take its start on the clock only after the shell has
    // written: the clock moves on until the capture has seen its limit pass.
    for (auto until = std::chrono::steady_clock::now() + GENEROUS;
         !finished && std::chrono::steady_clock::now() < until;) {
        // Each step advances the whole 10 s limit, so one step after the capture reads its start
        // time is enough.
        clock.advance(10s);
        std::this_thread::sleep_for(50ms);
    }
    runner.join();
    ASSERT_TRUE(plain) << plain.error();
    // The sleeper still held the pipes, so only the time limit ended this capture, and the output
    // from before it is kept.
    EXPECT_TRUE(plain->timed_out);
    EXPECT_EQ(plain->stdout_text, "report\n");
}

TEST(Process, TimeLimitOnTheCallersClock) {
    ManualClock clock;
    std::atomic<bool> done{false};
    std::expected<CaptureResult, CaptureError> r;
    std::thread runner([&] {
        r = run_capture_staged(
            shell("sleep 1000"),
            {.time_limit = 10s, .input = {}, .clock = &clock, .check_interval = 20ms});
        done = true;
    });
    // Only the caller's clock can end the run: move it a second at a time until it does.
    auto moved = 0s;
    for (; !done && moved < 1000s; moved += 1s) {
        clock.advance(1s);
        std::this_thread::sleep_for(30ms);
    }
    runner.join();
    // The run cannot end before the clock has moved at least the 10 s limit.
    EXPECT_GE(moved, 10s);
    ASSERT_TRUE(r) << r.error().text;
    EXPECT_TRUE(r->timed_out);
    EXPECT_EQ(r->status.signal, SIGKILL);

    Command absent;
    absent.program = "/nonexistent/agent";
    auto missing = run_capture_staged(absent, {});
    ASSERT_FALSE(missing);
    // A program that cannot be started fails at the START stage, even with default options.
    EXPECT_EQ(missing.error().stage, CaptureStage::START);
}

TEST(Process, KillTreeLeavesNoDescendant) {
    Command c;
    c.program = HELPER;
    c.args = {"tree"};
    auto child = spawn(c);
    ASSERT_TRUE(child) << child.error();
    PipeReader out = (*child)->take_stdout();
    auto line = out.read_line(200);
    ASSERT_TRUE(line && *line);

    // The tree starts with the child itself; the helper prints the other pids on its first line,
    // and 5 processes are expected in all.
    std::vector<std::pair<pid_t, std::uint64_t>> tree{{(*child)->pid(), (*child)->start_ticks()}};
    std::istringstream in((*line)->text);
    for (pid_t pid; in >> pid;) {
        auto ticks = process_start_ticks(pid);
        ASSERT_TRUE(ticks) << ticks.error();
        tree.emplace_back(pid, *ticks);
    }
    ASSERT_EQ(tree.size(), 5u) << (*line)->text;
    for (auto [pid, ticks] : tree) EXPECT_TRUE(process_is_running(pid, ticks)) << pid;

    auto status = (*child)->kill_tree();
    ASSERT_TRUE(status) << status.error();
    // The status shows the child itself died of SIGKILL.
    EXPECT_EQ(status->signal, SIGKILL);
    for (auto [pid, ticks] : tree) {
        EXPECT_TRUE(gone(pid, ticks)) << pid;
        EXPECT_FALSE(process_is_running(pid, ticks)) << pid;
    }
    // Every holder of the pipe is dead, so the reader reaches the end.
    EXPECT_EQ(out.read_line(200).value(), std::nullopt);
}

TEST(Process, DestroyingARunningChildKillsIt) {
    pid_t pid;
    std::uint64_t ticks;
    {
        auto child = spawn(shell("exec sleep 1000"));  // one process in the session
        ASSERT_TRUE(child);
        pid = (*child)->pid();
        ticks = (*child)->start_ticks();
        ASSERT_TRUE(process_is_running(pid, ticks));
    }
    // Destroying the handle at the end of scope must end the process; gone also accepts a zombie.
    EXPECT_TRUE(gone(pid, ticks));
}

TEST(Process, LivenessOfRecordedProcesses) {
    Command reader = shell("read line");  // runs until its stdin closes
    reader.stdin_mode = Stdio::PIPED;
    auto child = spawn(reader);
    ASSERT_TRUE(child);
    pid_t pid = (*child)->pid();
    std::uint64_t ticks = (*child)->start_ticks();
    ASSERT_NE(ticks, 0u);

    EXPECT_TRUE(process_is_running(pid, ticks));
    EXPECT_TRUE(process_is_running(pid, std::nullopt));
    // Recorded before this process started: the pid now belongs to someone else.
    EXPECT_FALSE(process_is_running(pid, ticks - 1));
    EXPECT_TRUE(process_is_running(::getpid(), std::nullopt));
    // 0 and -1 are special targets for kill() rather than single processes, and must report not
    // running.
    EXPECT_FALSE(process_is_running(0, std::nullopt));
    EXPECT_FALSE(process_is_running(-1, std::nullopt));

    // Ended but not reaped: a zombie counts as gone.
    (*child)->close_stdin();
    ASSERT_TRUE((*child)->wait_for(GENEROUS).value());
    EXPECT_FALSE(process_is_running(pid, ticks));
    // Reaping afterwards does not change the answer: the pid is still not running.
    ASSERT_TRUE((*child)->reap_if_exited().value());
    EXPECT_FALSE(process_is_running(pid, ticks));
}

TEST(ProcessRecord, EndsOnlyWhatAnEndedRunOfThisBootLeftByStartTime) {
    // The record's first line is the boot identifier as read, trailing newline included, and 64
    // bytes is enough to read it whole.
    const std::string boot = read_regular_file("/proc/sys/kernel/random/boot_id", 64)->bytes;
    // An ended run: the pid and start time of a process that has ended and been reaped.
    auto ended = spawn(shell("exit 0"));
    ASSERT_TRUE(ended) << ended.error();
    const std::string ended_run =
        std::to_string((*ended)->pid()) + "-" + std::to_string((*ended)->start_ticks());
    // kill_tree on the exited child waits for and reaps it, so its "pid-ticks" pair names a run
    // that has ended.
    ASSERT_TRUE((*ended)->kill_tree());
    const std::string this_run =
        std::to_string(::getpid()) + "-" + std::to_string(*process_start_ticks(::getpid()));

    struct Case {
        const char* what;
        bool ended_run;   // the record's run has ended (else: this test's own, still running)
        bool same_boot;   // written since the machine last started
        bool same_start;  // the recorded start time is the child's
        bool killed;
    };
    const Case cases[] = {
        {"left by an ended run", true, true, true, true},
        {"another window's, still running", false, true, true, false},
        {"from before a restart", true, false, true, false},
        {"an id given to a younger process", true, true, false, false},
    };
    for (const auto& c : cases) {
        TempDir dir;
        auto child = spawn(shell("exec sleep 1000"));  // one process in the session
        ASSERT_TRUE(child) << child.error();
        // Adding one tick stands for the recorded pid now belonging to a process started later.
        const std::uint64_t ticks = (*child)->start_ticks() + (c.same_start ? 0 : 1);
        // The record file is named after the "pid-ticks" of the run that wrote it; this_run is the
        // test process, still alive.
        const fs::path file = dir / (c.ended_run ? ended_run : this_run);
        write_text(file, (c.same_boot ? boot : std::string("another boot\n")) +
                             std::to_string((*child)->pid()) + " " + std::to_string(ticks) + "\n");
        // The result counts the processes that were killed.
        auto killed = take_over_process_record(dir.path());
        ASSERT_TRUE(killed) << killed.error();
        EXPECT_EQ(*killed, c.killed ? 1u : 0u) << c.what;
        // A process that was not killed is still sleeping, so a 0 ms wait returns no status.
        auto status = (*child)->wait_for(c.killed ? GENEROUS : 0ms);
        ASSERT_TRUE(status) << status.error();
        EXPECT_EQ(status->has_value(), c.killed) << c.what;
        // An ended run's file goes; this run's own file now lists what it starts.
        EXPECT_EQ(fs::exists(file), !c.ended_run) << c.what;
    }
}

}  // namespace
}  // namespace velmo::platform
