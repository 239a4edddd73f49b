#include "platform/process_record.hpp"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <vector>

#include "platform/errors.hpp"
#include "platform/fd.hpp"
#include "platform/filesystem.hpp"
#include "platform/pidfd_workaround.hpp"
#include "platform/process.hpp"
#include "platform/process_tree.hpp"

namespace velmo::platform {

namespace fs = std::filesystem;

namespace {

// How long a start waits for the killed leftovers to end.
constexpr std::chrono::milliseconds LEFTOVER_WAIT{5'000};

// Changes at every boot: a record from before a restart names nothing that still runs.
std::string boot_id() {
    auto read = read_regular_file("/proc/sys/kernel/random/boot_id", 64);
    if (!read) return {};
    std::string id = read->bytes;
    while (!id.empty() && id.back() == '\n') id.pop_back();
    return id;
}

struct Record {
    std::mutex mutex;
    std::optional<fs::path> file;  // this run's file, once take_over_process_record ran
    std::string boot;
    std::map<pid_t, std::uint64_t> children;  // pid -> start ticks
};

Record& record() {
    static Record* shared = new Record();  // children may be reaped while statics are destroyed
    return *shared;
}

// Rewrites this run's file. Not synced: a record outlives a crash of the application, and a
// restart of the machine voids it anyway.
void write_locked(Record& r) {
    std::string text = r.boot + "\n";
    for (const auto& [pid, ticks] : r.children) {
        text += std::to_string(pid) + " " + std::to_string(ticks) + "\n";
    }
    const fs::path temporary = temp_sibling_path(*r.file);
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << text;
        if (!out) return;
    }
    std::error_code ec;
    fs::rename(temporary, *r.file, ec);
    if (ec) fs::remove(temporary, ec);
}

template <class T>
bool parse_number(std::string_view text, T& out) {
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    return ec == std::errc() && ptr == text.data() + text.size() && !text.empty();
}

// The run that wrote `name` ("<pid>-<start ticks>"), when the name is one.
std::optional<std::pair<pid_t, std::uint64_t>> run_of(std::string_view name) {
    const auto dash = name.find('-');
    pid_t pid = 0;
    std::uint64_t ticks = 0;
    if (dash == std::string_view::npos || !parse_number(name.substr(0, dash), pid) ||
        !parse_number(name.substr(dash + 1), ticks)) {
        return std::nullopt;
    }
    return std::pair{pid, ticks};
}

// Kills what is left of the recorded sessions: every process in one of their sessions or groups
// that started no earlier than the recorded leader. A leader's id held by a process that
// started at another time was given to someone else: that session is left alone. Returns how
// many were signalled.
std::size_t end_leftovers(std::vector<std::pair<pid_t, std::uint64_t>> leaders) {
    const auto processes = detail::scan_processes();
    std::erase_if(leaders, [&](const auto& leader) {
        return std::ranges::any_of(processes, [&](const detail::ProcStat& process) {
            return process.pid == leader.first && process.start_ticks != leader.second;
        });
    });
    std::vector<UniqueFd> killed;
    for (const auto& process : processes) {
        if (process.state == 'Z' || process.state == 'X') continue;
        for (const auto& [leader, ticks] : leaders) {
            if (process.session != leader && process.pgrp != leader) continue;
            if (process.start_ticks < ticks) continue;
            UniqueFd fd(::pidfd_open(process.pid, 0));
            if (!fd) break;  // already gone
            // The pid could have been reused between the scan and the open.
            auto again = detail::read_proc_stat(process.pid);
            if (!again || again->start_ticks != process.start_ticks) break;
            if (::pidfd_send_signal(fd.get(), SIGKILL, nullptr, 0) == 0) {
                killed.push_back(std::move(fd));
            }
            break;
        }
    }
    // A pidfd becomes readable once its process has ended.
    const auto deadline = std::chrono::steady_clock::now() + LEFTOVER_WAIT;
    for (const auto& fd : killed) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd wait{fd.get(), POLLIN, 0};
        if (left.count() > 0) ::poll(&wait, 1, static_cast<int>(left.count()));
    }
    return killed.size();
}

}  // namespace

std::expected<std::size_t, std::string> take_over_process_record(const fs::path& folder) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return std::unexpected(detail::path_error(folder, ec));
    const std::string boot = boot_id();
    const auto own_ticks = process_start_ticks(::getpid());
    if (!own_ticks) return std::unexpected(own_ticks.error());

    std::vector<std::pair<pid_t, std::uint64_t>> leaders;
    std::vector<fs::path> ended_runs;
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
        const auto run = run_of(entry.path().filename().string());
        if (!run || !entry.is_regular_file()) continue;
        if (process_is_running(run->first, run->second)) continue;  // another window
        ended_runs.push_back(entry.path());
        auto read = read_regular_file(entry.path(), 1 << 20);
        if (!read) continue;
        std::istringstream lines(read->bytes);
        std::string recorded_boot;
        if (!std::getline(lines, recorded_boot) || recorded_boot != boot || boot.empty()) continue;
        for (pid_t pid = 0; lines >> pid;) {
            std::uint64_t ticks = 0;
            if (!(lines >> ticks)) break;
            if (pid > 0) leaders.emplace_back(pid, ticks);
        }
    }
    if (ec) return std::unexpected(detail::path_error(folder, ec));
    const std::size_t killed = leaders.empty() ? 0 : end_leftovers(leaders);
    for (const auto& file : ended_runs) fs::remove(file, ec);

    Record& r = record();
    std::lock_guard lock(r.mutex);
    r.boot = boot;
    r.file = folder / (std::to_string(::getpid()) + "-" + std::to_string(*own_ticks));
    write_locked(r);
    return killed;
}

namespace detail {

void note_child_started(pid_t pid, std::uint64_t start_ticks) {
    Record& r = record();
    std::lock_guard lock(r.mutex);
    if (!r.file) return;
    r.children[pid] = start_ticks;
    write_locked(r);
}

void note_child_reaped(pid_t pid) {
    Record& r = record();
    std::lock_guard lock(r.mutex);
    if (!r.file || r.children.erase(pid) == 0) return;
    write_locked(r);
}

}  // namespace detail

}  // namespace velmo::platform
