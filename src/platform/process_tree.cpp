/*
 * Reads process status from /proc and uses it to end a whole process tree. parse_proc_stat turns
 * one stat text into a ProcStat, and read_proc_stat and scan_processes feed it from /proc.
 * kill_process_tree scans again and again to find the root's descendants and the members of its
 * group and session. Each process found is pinned by a pidfd, checked again by start time and
 * stopped, so it cannot fork between rounds. Once a round finds nobody new, all of them get
 * SIGKILL and their pidfds are polled until they end or the limit passes.
 */
#include "platform/process_tree.hpp"

#include <dirent.h>
#include <poll.h>
#include <signal.h>

#include <cerrno>
#include <charconv>
#include <map>
#include <set>

#include "platform/fd.hpp"
#include "platform/filesystem.hpp"
#include "platform/pidfd_workaround.hpp"
#include "platform/process.hpp"
#include "text/unicode.hpp"

namespace velmo::platform::detail {

namespace {

// Accepts only a text that is a number from its first character to its last; std::from_chars fails
// on an empty text, so an empty text is rejected too.
template <class T>
bool parse_number(std::string_view text, T& out) {
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    return ec == std::errc() && ptr == text.data() + text.size();
}

// Holds the pidfd of a stopped process, so later signals go to that process and not to a later
// holder of its pid number.
struct Victim {
    UniqueFd pidfd;
};

// Rounds of collecting and stopping; a tree that keeps forking faster than this is still
// stopped process by process, so the bound only guards against a runaway loop.
constexpr int MAX_COLLECT_ROUNDS = 64;

}  // namespace

// The command name lies between the first '(' and the last ')' and may contain either, so the
// numeric fields are read only after the last ')'. Example: "42 (a) b) S 1 40 40 ..." gives pid
// 42, state 'S', ppid 1, pgrp 40 and session 40.
std::optional<ProcStat> parse_proc_stat(std::string_view text) {
    auto open = text.find('(');
    auto close = text.rfind(')');
    if (open == std::string_view::npos || close == std::string_view::npos || close < open)
        return std::nullopt;
    ProcStat stat;
    // The pid ends one character before '(', at the separating space; a text that starts with '('
    // yields an empty pid and fails.
    if (!parse_number(text.substr(0, open > 0 ? open - 1 : 0), stat.pid)) return std::nullopt;

    std::vector<std::string_view> fields;  // fields[0] is the state (field 3)
    std::string_view rest = text.substr(close + 1);
    // Splits on spaces and line feeds and skips runs of them, so the trailing newline adds no
    // empty field.
    while (!rest.empty()) {
        auto start = rest.find_first_not_of(" \n");
        if (start == std::string_view::npos) break;
        rest.remove_prefix(start);
        auto end = rest.find_first_of(" \n");
        fields.push_back(rest.substr(0, end));
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end);
    }
    // Twenty fields after the name are needed because the start time is field 22, which is
    // fields[19]; a state longer than one character means the text is malformed.
    if (fields.size() < 20 || fields[0].size() != 1) return std::nullopt;
    stat.state = fields[0][0];
    // fields[1] to fields[3] are fields 4 to 6 (parent, group, session); the start time is counted
    // in clock ticks since boot.
    if (!parse_number(fields[1], stat.ppid) || !parse_number(fields[2], stat.pgrp) ||
        !parse_number(fields[3], stat.session) || !parse_number(fields[19], stat.start_ticks))
        return std::nullopt;
    return stat;
}

std::optional<ProcStat> read_proc_stat(pid_t pid) {
    // Reads at most 4096 bytes; yields nullopt when the process has gone or its text does not
    // parse.
    auto read = read_regular_file("/proc/" + std::to_string(pid) + "/stat", 4096);
    if (!read) return std::nullopt;
    return parse_proc_stat(read->bytes);
}

// Entries of /proc whose names are not positive numbers are skipped, as are processes that end
// before their stat is read; a /proc that cannot be opened yields an empty list.
std::vector<ProcStat> scan_processes() {
    std::vector<ProcStat> out;
    DIR* dir = ::opendir("/proc");
    if (dir == nullptr) return out;
    while (dirent* entry = ::readdir(dir)) {
        pid_t pid = 0;
        if (!parse_number(std::string_view(entry->d_name), pid) || pid <= 0) continue;
        if (auto stat = read_proc_stat(pid)) out.push_back(*stat);
    }
    ::closedir(dir);
    return out;
}

std::expected<void, std::string> kill_process_tree(pid_t root, int root_pidfd,
                                                   std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    // The leader first, so it forks nothing new while its tree is collected.
    ::pidfd_send_signal(root_pidfd, SIGSTOP, nullptr, 0);

    // Keyed by pid, so a process found again in a later round is not opened or stopped twice.
    std::map<pid_t, Victim> victims;
    for (int round = 0; round < MAX_COLLECT_ROUNDS; ++round) {
        // Each round rescans, since processes found earlier may have forked before their stop took
        // effect.
        auto procs = scan_processes();
        // Maps each parent pid to its children so the walk can go downwards; these pointers point
        // into procs and are valid only within this round.
        std::multimap<pid_t, const ProcStat*> children;
        std::vector<const ProcStat*> frontier;
        for (const auto& p : procs) {
            children.emplace(p.ppid, &p);
            // The session id survives setpgid, so members that left the group are caught too.
            if (p.pid != root && (p.pgrp == root || p.session == root)) frontier.push_back(&p);
        }
        // seen starts with the root so the walk never returns to it, and each pid is visited at
        // most once, even when it is reached both as a group member and as a descendant.
        std::set<pid_t> seen{root};
        std::vector<const ProcStat*> found;
        auto [first, last] = children.equal_range(root);
        for (auto it = first; it != last; ++it) frontier.push_back(it->second);
        // A depth-first walk from the group and session members and the root's direct children
        // down through all of their descendants.
        while (!frontier.empty()) {
            const ProcStat* p = frontier.back();
            frontier.pop_back();
            if (!seen.insert(p->pid).second) continue;
            found.push_back(p);
            auto [cf, cl] = children.equal_range(p->pid);
            for (auto it = cf; it != cl; ++it) frontier.push_back(it->second);
        }

        bool added = false;
        for (const ProcStat* p : found) {
            // Zombies and dead entries are skipped because they can no longer run; victims already
            // present were stopped in an earlier round.
            if (p->state == 'Z' || p->state == 'X' || victims.contains(p->pid)) continue;
            UniqueFd fd(::pidfd_open(p->pid, 0));
            if (!fd) continue;  // already gone
            // The pid could have been reused between the scan and the open.
            auto again = read_proc_stat(p->pid);
            if (!again || again->start_ticks != p->start_ticks) continue;
            ::pidfd_send_signal(fd.get(), SIGSTOP, nullptr, 0);
            victims.emplace(p->pid, Victim{std::move(fd)});
            added = true;
        }
        // A round that stopped nobody new means the tree has been fully collected.
        if (!added) break;
    }

    // The leader is unreaped, so its group id still names only its own group.
    ::killpg(root, SIGKILL);
    // Killing starts only after every collected process has been stopped.
    for (auto& [pid, victim] : victims)
        ::pidfd_send_signal(victim.pidfd.get(), SIGKILL, nullptr, 0);
    ::pidfd_send_signal(root_pidfd, SIGKILL, nullptr, 0);

    // A pidfd becomes readable once its process has ended.
    std::vector<pollfd> waits;
    // pids runs parallel to waits, with the root at index 0, so the failure text can name the
    // survivors.
    std::vector<pid_t> pids;
    waits.push_back({root_pidfd, POLLIN, 0});
    pids.push_back(root);
    for (auto& [pid, victim] : victims) {
        waits.push_back({victim.pidfd.get(), POLLIN, 0});
        pids.push_back(pid);
    }
    // Counts the descriptors that have not yet been reported as ended.
    std::size_t pending = waits.size();
    while (pending > 0) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() < 0) break;
        int n = ::poll(waits.data(), waits.size(), static_cast<int>(left.count()));
        // An interrupted poll is retried with the time that is left; any other poll error ends the
        // wait.
        if (n < 0 && errno != EINTR) break;
        if (n <= 0) continue;
        for (auto& w : waits) {
            // POLLHUP and POLLERR are taken as ended too.
            if (w.fd >= 0 && (w.revents & (POLLIN | POLLHUP | POLLERR))) {
                w.fd = -1;  // poll ignores negative descriptors
                --pending;
            }
        }
    }
    if (pending == 0) return {};
    // Lists the survivors as comma-separated pids, e.g. "1234, 1240".
    std::string alive;
    for (std::size_t i = 0; i < waits.size(); ++i) {
        if (waits[i].fd < 0) continue;
        if (!alive.empty()) alive += ", ";
        alive += std::to_string(pids[i]);
    }
    return std::unexpected(text::fill(PROCESSES_NOT_ENDED_TEXT, alive));
}

}  // namespace velmo::platform::detail
