// fake-ruvo: a stand-in for the agent executable, driven by a JSON scenario.
//
// The scenario comes from `--scenario FILE` as the first two arguments (what the wrapper
// written by install_fake_ruvo passes), else from the file named by FAKE_RUVO_SCENARIO, else
// the defaults below. Every invocation appends one JSON line to the scenario's "log" file:
// {"args": [...], "env": {...}, "cwd": "...", "pid": n}. See README.md for the scenario keys.
//
// Everything it prints goes through write(2) under one lock; it ends with _exit so that a
// sanitizer build reports nothing about a process that a test kills or abandons on purpose.

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

using nlohmann::json;

std::mutex g_out_lock;
std::atomic<bool> g_stdout_closed{false};
std::atomic<bool> g_script_done{false};
json g_scenario = json::object();

void write_all(int fd, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return;
        }
        done += static_cast<size_t>(n);
    }
}

void out_line(const std::string& line) {
    std::lock_guard lock(g_out_lock);
    if (g_stdout_closed) return;
    std::string with_end = line;
    with_end.push_back('\n');
    write_all(1, with_end);
}

void err_line(const std::string& line) {
    std::lock_guard lock(g_out_lock);
    write_all(2, line + "\n");
}

void close_stdout() {
    std::lock_guard lock(g_out_lock);
    if (!g_stdout_closed) {
        g_stdout_closed = true;
        ::close(1);
    }
}

[[noreturn]] void finish(int code) {
    ::_exit(code);
}

void sleep_ms(int64_t ms) {
    if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

int64_t now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// One line per call in a single O_APPEND write, so lines of concurrent calls never interleave.
// `times` adds {"start", "end"} (milliseconds since the epoch) for calls logged when they end.
void append_log(const std::vector<std::string>& args, const json& times = json()) {
    if (!g_scenario.contains("log") || !g_scenario["log"].is_string()) return;
    json env = json::object();
    for (char** e = environ; e && *e; ++e) {
        std::string kv = *e;
        auto eq = kv.find('=');
        if (eq == std::string::npos) continue;
        env[kv.substr(0, eq)] = kv.substr(eq + 1);
    }
    char cwd[4096];
    json line = {{"args", args},
                 {"env", env},
                 {"cwd", ::getcwd(cwd, sizeof cwd) ? std::string(cwd) : std::string()},
                 {"pid", ::getpid()}};
    if (times.is_object()) line.update(times);
    std::string text = line.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
    int fd = ::open(g_scenario["log"].get<std::string>().c_str(),
                    O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) return;
    write_all(fd, text);
    ::close(fd);
}

pid_t spawn_grandchild(const std::string& kind, bool detach_stdio);

// Answers one command-line call from an "answer" object:
// {"stdout": text, "stdoutFile": path, "stderr": text, "exitCode": n, "sleepMs": n,
//  "waitFile": path}.
[[noreturn]] void answer(const json& reply) {
    if (reply.contains("spawn")) {
        pid_t pid = spawn_grandchild(reply["spawn"].get<std::string>(), false);
        if (reply.contains("pidFile")) {
            int fd = ::open(reply["pidFile"].get<std::string>().c_str(),
                            O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
            if (fd >= 0) {
                write_all(fd, std::to_string(pid) + "\n");
                ::close(fd);
            }
        }
    }
    if (reply.contains("waitFile")) {
        // Bounded, so a test that never lets it go still sees it end.
        const std::string file = reply["waitFile"].get<std::string>();
        for (const int64_t until = now_ms() + 120000; ::access(file.c_str(), F_OK) != 0;) {
            if (now_ms() >= until) finish(7);
            sleep_ms(10);
        }
    }
    sleep_ms(reply.value("sleepMs", int64_t{0}));
    if (reply.contains("stdoutFile"))
        write_all(1, read_file(reply["stdoutFile"].get<std::string>()));
    if (reply.contains("stdout")) write_all(1, reply["stdout"].get<std::string>());
    if (reply.contains("stderr")) write_all(2, reply["stderr"].get<std::string>());
    finish(reply.value("exitCode", 0));
}

// Grandchildren sleep until killed. "group" stays in our process group; "pgid" moves to a
// group of its own; "session" starts a session of its own while we stay alive as its parent.
// With `detach_stdio` it lets go of our standard streams, so it keeps no pipe of ours open.
pid_t spawn_grandchild(const std::string& kind, bool detach_stdio) {
    pid_t pid = ::fork();
    if (pid == 0) {
        if (kind == "pgid") ::setpgid(0, 0);
        if (kind == "session") ::setsid();
        if (detach_stdio) {
            int null = ::open("/dev/null", O_RDWR);
            for (int fd = 0; fd < 3; ++fd) ::dup2(null, fd);
        }
        for (;;) ::pause();
    }
    return pid;
}

void record_spawn(const std::string& kind, pid_t pid, const json& step) {
    if (step.contains("pidFile")) {
        int fd = ::open(step["pidFile"].get<std::string>().c_str(),
                        O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        if (fd >= 0) {
            write_all(fd, std::to_string(pid) + "\n");
            ::close(fd);
        }
    }
    out_line(json{{"type", "spawned"}, {"kind", kind}, {"pid", pid}}.dump());
}

json make_models(int64_t count) {
    json models = json::array();
    for (int64_t i = 0; i < count; ++i) {
        std::string id = "model-" + std::to_string(i);
        models.push_back({{"provider", "prov-" + std::to_string(i % 7)},
                          {"id", id},
                          {"name", "Model " + std::to_string(i)},
                          {"contextWindow", 128000 + i},
                          {"cost", {{"input", 1.5}, {"output", 3}}},
                          {"reasoning", i % 2 == 0},
                          {"extra", std::string(40, 'x')}});
    }
    return models;
}

// One scripted step of the RPC mode (also accepted as a frame on stdin, see handle_input).
void run_step(const json& step) {
    if (step.contains("sleepMs")) sleep_ms(step["sleepMs"].get<int64_t>());
    if (step.contains("untilMs")) sleep_ms(step["untilMs"].get<int64_t>() - now_ms());
    if (step.contains("ready")) out_line(R"({"type":"ready"})");
    if (step.contains("frame")) out_line(step["frame"].dump());
    if (step.contains("stdout")) out_line(step["stdout"].get<std::string>());
    if (step.contains("rawFile")) {
        std::string bytes = read_file(step["rawFile"].get<std::string>());
        std::lock_guard lock(g_out_lock);
        if (!g_stdout_closed) write_all(1, bytes);
    }
    if (step.contains("rawStderrFile"))
        write_all(2, read_file(step["rawStderrFile"].get<std::string>()));
    if (step.contains("stdoutRepeat")) {
        const json& r = step["stdoutRepeat"];
        std::string line = r.value("line", std::string(R"({"type":"tick"})"));
        int64_t count = r.value("count", int64_t{1});
        // Batch the writes: floods are about volume, not about one syscall per line.
        std::string batch;
        for (int64_t i = 0; i < count; ++i) {
            batch += line;
            batch.push_back('\n');
            if (batch.size() >= (1 << 16)) {
                std::lock_guard lock(g_out_lock);
                if (!g_stdout_closed) write_all(1, batch);
                batch.clear();
            }
        }
        std::lock_guard lock(g_out_lock);
        if (!g_stdout_closed) write_all(1, batch);
    }
    if (step.contains("longLine")) {
        const json& l = step["longLine"];
        std::string fill = l.value("fill", std::string("x"));
        int64_t bytes = l.value("bytes", int64_t{1});
        std::string line;
        line.reserve(static_cast<size_t>(bytes));
        while (static_cast<int64_t>(line.size()) + static_cast<int64_t>(fill.size()) <= bytes)
            line += fill;
        if (fill.size() == 1) line.assign(static_cast<size_t>(bytes), fill[0]);
        out_line(line);
    }
    if (step.contains("stderr")) err_line(step["stderr"].get<std::string>());
    if (step.contains("models")) {
        out_line(json{{"type", "response"},
                      {"command", "get_available_models"},
                      {"success", true},
                      {"data", {{"models", make_models(step["models"].get<int64_t>())}}}}
                     .dump());
    }
    if (step.contains("spawn")) {
        std::string kind = step["spawn"].get<std::string>();
        record_spawn(kind, spawn_grandchild(kind, step.value("detachStdio", false)), step);
    }
    if (step.contains("ignoreSigterm")) ::signal(SIGTERM, SIG_IGN);
    if (step.contains("closeStdout")) close_stdout();
    if (step.contains("exit")) finish(step["exit"].get<int>());
}

// Frames from the host. Control frames (type "fake") carry a step; "get_available_models"
// is answered with generated models; anything else is echoed back.
void handle_input(const std::string& line) {
    json frame = json::parse(line, nullptr, false);
    if (frame.is_discarded()) {
        out_line(json{{"type", "echo_invalid"}, {"bytes", line.size()}}.dump());
        return;
    }
    std::string type = frame.is_object() ? frame.value("type", std::string()) : std::string();
    if (type == "fake") {
        run_step(frame.value("step", json::object()));
        return;
    }
    if (type == "get_available_models") {
        const json& rpc = g_scenario.value("rpc", json::object());
        json reply = {{"type", "response"},
                      {"command", "get_available_models"},
                      {"success", true},
                      {"data", {{"models", make_models(rpc.value("models", int64_t{3}))}}}};
        if (frame.contains("id")) reply["id"] = frame["id"];
        out_line(reply.dump());
        return;
    }
    out_line(json{{"type", "echo"}, {"got", frame}, {"bytes", line.size()}}.dump());
}

[[noreturn]] void rpc_mode() {
    const json rpc = g_scenario.value("rpc", json::object());
    bool stay_on_eof = rpc.value("stayOnStdinEof", false);
    std::thread input([stay_on_eof] {
        std::string pending;
        char buf[65536];
        for (;;) {
            ssize_t n = ::read(0, buf, sizeof buf);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            pending.append(buf, static_cast<size_t>(n));
            size_t start = 0;
            for (size_t nl; (nl = pending.find('\n', start)) != std::string::npos; start = nl + 1)
                handle_input(pending.substr(start, nl - start));
            pending.erase(0, start);
        }
        if (stay_on_eof) return;
        // Let the script finish first, so its output never depends on how fast stdin ended.
        while (!g_script_done) sleep_ms(5);
        finish(0);
    });
    input.detach();
    json script = rpc.contains("script") ? rpc["script"] : json::array({{{"ready", true}}});
    for (const json& step : script) run_step(step);
    g_script_done = true;
    for (;;) ::pause();
}

// `config get KEY --json`, `config set KEY VALUE`, `config path` over a JSON store file.
[[noreturn]] void config_mode(const std::vector<std::string>& args) {
    const json config = g_scenario.value("config", json::object());
    if (args.size() >= 2 && args[1] == "path") {
        if (config.contains("path")) answer(config["path"]);
        write_all(1, config.value("dir", std::string("/tmp/fake-ruvo-config")) + "\n");
        finish(0);
    }
    std::string store_path = config.value("store", std::string());
    json store = json::object();
    if (!store_path.empty()) {
        json parsed = json::parse(read_file(store_path), nullptr, false);
        if (parsed.is_object()) store = parsed;
    }
    if (args.size() >= 3 && args[1] == "get") {
        const std::string& key = args[2];
        bool as_json = args.size() >= 4 && args[3] == "--json";
        json value = store.contains(key) ? store[key] : json(nullptr);
        if (as_json)
            write_all(1, json{{"key", key}, {"value", value}}.dump() + "\n");
        else
            write_all(1, (value.is_string() ? value.get<std::string>() : value.dump()) + "\n");
        finish(0);
    }
    if (args.size() >= 4 && args[1] == "set") {
        // "confirm" lets a test make the agent store something other than what was asked.
        json confirm = config.value("confirm", json::object());
        store[args[2]] = confirm.contains(args[2]) ? confirm[args[2]] : json(args[3]);
        if (!store_path.empty()) {
            std::ofstream out(store_path, std::ios::binary | std::ios::trunc);
            out << store.dump(2);
        }
        finish(0);
    }
    write_all(2, "fake-ruvo: unknown config call\n");
    finish(2);
}

std::string repeated(const json& spec) {
    std::string fill = spec.value("fill", std::string("x"));
    size_t bytes = spec.value("bytes", size_t{0});
    std::string out;
    while (out.size() + fill.size() <= bytes) out += fill;
    return out;
}

// One line from stdin, its line feed included ("" at end of input). Byte by byte, so nothing
// after the line is taken from the pipe.
std::string read_stdin_line() {
    std::string line;
    char c;
    while (true) {
        ssize_t n = ::read(0, &c, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        line.push_back(c);
        if (c == '\n') break;
    }
    return line;
}

void append_file(const std::string& path, const std::string& bytes) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) return;
    write_all(fd, bytes);
    ::close(fd);
}

// `login <provider>` as an interactive agent would run it: see README.md ("login").
[[noreturn]] void login_mode() {
    const json login = g_scenario.value("login", json::object());
    if (login.contains("spawn")) {
        std::string kind = login["spawn"].get<std::string>();
        pid_t pid = spawn_grandchild(kind, false);
        if (login.contains("pidFile"))
            append_file(login["pidFile"].get<std::string>(), std::to_string(pid) + "\n");
    }
    if (login.contains("stdout")) write_all(1, login["stdout"].get<std::string>());
    if (login.contains("flood")) write_all(1, repeated(login["flood"]));
    if (login.contains("question")) {
        write_all(2, login["question"].get<std::string>() + "\n");
        std::string line = read_stdin_line();
        if (login.contains("receivedFile"))
            append_file(login["receivedFile"].get<std::string>(), line);
        std::string answer = line;
        if (!answer.empty() && answer.back() == '\n') answer.pop_back();
        std::string echo = "\x1b[32m" + answer + "\x1b[0m\r\n";
        size_t split = std::min(login.value("splitEcho", echo.size()), echo.size());
        write_all(1, echo.substr(0, split));
        if (split < echo.size()) {
            std::string more = read_stdin_line();
            if (login.contains("receivedFile"))
                append_file(login["receivedFile"].get<std::string>(), more);
            write_all(1, echo.substr(split));
        }
        if (login.contains("after")) write_all(1, repeated(login["after"]));
        if (login.contains("afterText")) write_all(1, login["afterText"].get<std::string>());
    }
    if (login.value("then", std::string("exit")) == "wait") {
        for (;;) ::pause();
    }
    finish(login.value("exitCode", 0));
}

// ---- print mode (-p): one Builder worker ----------------------------------------------------

// Runs a program without a shell in `cwd` and waits for it; answers its exit status.
int run_program(const std::string& cwd, const std::vector<std::string>& argv) {
    pid_t pid = ::fork();
    if (pid == 0) {
        if (::chdir(cwd.c_str()) != 0) ::_exit(126);
        int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, 0);
        ::dup2(null, 1);
        std::vector<char*> raw;
        for (const std::string& a : argv) raw.push_back(const_cast<char*>(a.c_str()));
        raw.push_back(nullptr);
        ::execvp(raw[0], raw.data());
        ::_exit(127);
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

// The task id of the worktree we run in, from its branch ruvo-roruvo/goal-<g>/task-<t>.
std::string task_of_working_folder() {
    std::string git = read_file(".git");
    std::string head_path = ".git/HEAD";
    if (git.rfind("gitdir: ", 0) == 0) {
        std::string dir = git.substr(8);
        while (!dir.empty() && (dir.back() == '\n' || dir.back() == '\r')) dir.pop_back();
        head_path = dir + "/HEAD";
    }
    std::string head = read_file(head_path);
    auto at = head.rfind("/task-");
    if (at == std::string::npos) return "";
    std::string id = head.substr(at + 6);
    while (!id.empty() && (id.back() == '\n' || id.back() == '\r')) id.pop_back();
    return id;
}

void write_files(const std::string& root, const json& files) {
    for (const auto& [name, text] : files.items()) {
        std::string file = root + "/" + name;
        for (size_t slash = file.find('/', root.size() + 1); slash != std::string::npos;
             slash = file.find('/', slash + 1))
            ::mkdir(file.substr(0, slash).c_str(), 0755);
        std::ofstream(file, std::ios::binary | std::ios::trunc) << text.get<std::string>();
    }
}

// Leaves the marker `<dir>/<task>` and waits, at most `timeoutMs`, until `count` workers' markers
// are there. Answers whether they all were: workers that run side by side meet, workers that run
// one after the other do not, however loaded the machine.
bool meet_at_barrier(const json& barrier, const std::string& task) {
    const std::string dir = barrier.value("dir", std::string("."));
    const auto count = static_cast<std::size_t>(barrier.value("count", int64_t{2}));
    write_files(dir, json{{task, ""}});
    const int64_t until = now_ms() + barrier.value("timeoutMs", int64_t{30000});
    for (;;) {
        std::size_t present = 0;
        if (DIR* folder = ::opendir(dir.c_str())) {
            while (const dirent* entry = ::readdir(folder)) {
                if (entry->d_name[0] != '.') ++present;
            }
            ::closedir(folder);
        }
        if (present >= count) return true;
        if (now_ms() >= until) return false;
        sleep_ms(10);
    }
}

// With `identity` {"name", "email"} the commit carries its own author, as an agent configured
// apart from the repository would.
void commit_all(const std::string& cwd, const std::string& message, const json& identity) {
    run_program(cwd, {"git", "add", "-A"});
    std::vector<std::string> commit = {"git"};
    if (identity.is_object()) {
        commit.insert(
            commit.end(),
            {"-c", "user.name=" + identity.value("name", std::string("fake-ruvo")), "-c",
             "user.email=" + identity.value("email", std::string("fake-ruvo@velmo.invalid"))});
    }
    commit.insert(commit.end(), {"commit", "-q", "-m", message});
    run_program(cwd, commit);
}

// The commit named in the prompt's candidate block, or "".
std::string candidate_in_prompt(const std::string& prompt) {
    static const std::string marker = "SHA candidato desta rodada (confira este commit exato): ";
    auto at = prompt.find(marker);
    if (at == std::string::npos) return "";
    size_t end = at + marker.size();
    while (end < prompt.size() && std::isxdigit(static_cast<unsigned char>(prompt[end]))) ++end;
    return prompt.substr(at + marker.size(), end - at - marker.size());
}

// `-p [options] <prompt>`: see README.md ("print"). The behaviour is `print.default` with the
// keys of `print.tasks.<task id>` over it.
[[noreturn]] void print_mode(const std::vector<std::string>& args) {
    int64_t start = now_ms();
    const std::string prompt = args.back();
    bool analysis = false;
    for (const std::string& a : args) analysis = analysis || a == "--tools";
    const std::string task = task_of_working_folder();
    const json print = g_scenario.value("print", json::object());
    json b = print.value("default", json::object());
    const json tasks = print.value("tasks", json::object());
    if (tasks.contains(task)) b.update(tasks[task]);

    if (b.contains("pidFile"))
        append_file(b["pidFile"].get<std::string>(), std::to_string(::getpid()) + "\n");
    if (b.contains("spawn")) {
        std::string kind = b["spawn"].get<std::string>();
        record_spawn(kind, spawn_grandchild(kind, false), b);
    }
    for (const json& line : b.value("stdoutLines", json::array()))
        out_line(line.get<std::string>());
    if (int64_t chars = b.value("transcript", int64_t{0}); chars > 0) {
        // Thinking deltas of up to 4 000 characters each, written in large batches.
        std::string batch;
        for (int64_t left = chars; left > 0;) {
            int64_t piece = std::min<int64_t>(left, 4000);
            batch += json{{"type", "message_update"},
                          {"delta", std::string(static_cast<size_t>(piece), 't')}}
                         .dump();
            batch.push_back('\n');
            left -= piece;
            if (batch.size() >= (1 << 16) || left == 0) {
                std::lock_guard lock(g_out_lock);
                write_all(1, batch);
                batch.clear();
            }
        }
    }
    json met;
    if (b.contains("barrier")) met = meet_at_barrier(b["barrier"], task);
    sleep_ms(b.value("delayMs", int64_t{0}));

    std::string reply = b.value("reply", "Tarefa " + task + " concluída.");
    const std::string candidate = candidate_in_prompt(prompt);
    if (b.contains("verdict") || !candidate.empty()) {
        std::string evidence = b.value("evidence", std::string("candidate"));
        std::string sha = evidence == "candidate" ? candidate
                          : evidence == "other"   ? std::string(40, 'e')
                                                  : "";
        reply = "RESULTADO_BUILDER: " + b.value("verdict", std::string("PASS"));
        if (!sha.empty()) reply += "\nEVIDÊNCIA: SHA256=" + sha;
        if (evidence != "none")
            reply +=
                "\nEVIDÊNCIA: " + b.value("evidenceLine", std::string("README.md:1 — conferido"));
    } else if (!analysis) {
        write_files(".", b.value("files", json{{task + ".txt", task + "\n"}}));
        if (b.value("commit", true)) commit_all(".", "task " + task, b.value("identity", json()));
    }
    if (b.contains("uncommitted")) write_files(".", b["uncommitted"]);
    if (b.contains("targetCommit")) {
        const json& target = b["targetCommit"];
        std::string repo = target.value("path", std::string());
        write_files(repo, target.value("files", json{{"target-" + task + ".txt", task + "\n"}}));
        commit_all(repo, "target change by " + task, b.value("identity", json()));
    }

    out_line(json{
        {"type", "message_end"},
        {"message",
         {{"role", "assistant"}, {"content", json::array({{{"type", "text"}, {"text", reply}}})}}}}
                 .dump());
    json turn = {{"type", "turn_end"}, {"message", {{"role", "assistant"}}}};
    json usage = b.value(
        "usage", json{{"input", 100}, {"output", 20}, {"totalTokens", 120}, {"cost", 0.0015}});
    if (usage.is_object()) {
        turn["message"]["usage"] = {{"input", usage.value("input", json())},
                                    {"output", usage.value("output", json())},
                                    {"totalTokens", usage.value("totalTokens", json())},
                                    {"cost", {{"total", usage.value("cost", json())}}}};
    }
    out_line(turn.dump());
    if (b.value("agentEnd", true)) out_line(R"({"type":"agent_end","isTerminal":true})");
    if (b.contains("stderr")) write_all(2, b["stderr"].get<std::string>());
    json times = {{"start", start}, {"end", now_ms()}};
    if (!met.is_null()) times["barrierMet"] = met;
    append_log(args, times);
    finish(b.value("exitCode", 0));
}

}  // namespace

int main(int argc, char** argv) {
    ::signal(SIGPIPE, SIG_DFL);
    std::vector<std::string> args(argv + 1, argv + argc);
    std::string scenario_path;
    if (args.size() >= 2 && args[0] == "--scenario") {
        scenario_path = args[1];
        args.erase(args.begin(), args.begin() + 2);
    } else if (const char* env = std::getenv("FAKE_RUVO_SCENARIO"); env && *env) {
        scenario_path = env;
    }
    if (!scenario_path.empty()) {
        json parsed = json::parse(read_file(scenario_path), nullptr, false);
        if (!parsed.is_object()) {
            write_all(2, "fake-ruvo: unreadable scenario " + scenario_path + "\n");
            finish(97);
        }
        g_scenario = parsed;
    }
    // Print mode logs once it ends, with its start and end.
    if (!args.empty() && args[0] == "-p") print_mode(args);
    append_log(args);

    // Exact argument lists first: they override every built-in answer.
    // A null in a listed argument list matches any one argument (a random folder, say).
    const auto matches = [&](const json& pattern) {
        if (!pattern.is_array() || pattern.size() != args.size()) return false;
        for (std::size_t i = 0; i < args.size(); ++i) {
            if (!pattern[i].is_null() && pattern[i] != json(args[i])) return false;
        }
        return true;
    };
    for (const json& c : g_scenario.value("commands", json::array())) {
        if (matches(c.value("args", json::array()))) answer(c);
    }
    if (args.size() == 1 && args[0] == "--version") {
        json reply = g_scenario.value("version", json{{"stdout", "fake-ruvo 0.0.1\n"}});
        answer(reply);
    }
    if (!args.empty() && args[0] == "config") config_mode(args);
    if (args.size() >= 2 && args[0] == "models" && args[1] == "--json") {
        json reply = g_scenario.value("models", json::object());
        if (reply.contains("count")) {
            sleep_ms(reply.value("sleepMs", int64_t{0}));
            write_all(1,
                      json{{"models", make_models(reply["count"].get<int64_t>())}}.dump() + "\n");
            finish(reply.value("exitCode", 0));
        }
        if (!reply.contains("stdout") && !reply.contains("stdoutFile"))
            reply["stdout"] = json{{"models", make_models(3)}}.dump() + "\n";
        answer(reply);
    }
    if (args.size() >= 2 && args[0] == "--mode" && args[1] == "rpc-ui") rpc_mode();
    if (args.size() == 2 && args[0] == "login") login_mode();
    write_all(2, "fake-ruvo: unknown arguments\n");
    finish(2);
}
