// /proc scanning and whole-tree kill used by the process runner (not part of the interface).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

namespace velmo::platform::detail {

struct ProcStat {
    pid_t pid = 0;
    char state = '?';
    pid_t ppid = 0;
    pid_t pgrp = 0;
    pid_t session = 0;
    std::uint64_t start_ticks = 0;
};

// Parses one /proc/<pid>/stat text (the command name may hold spaces and parentheses).
std::optional<ProcStat> parse_proc_stat(std::string_view text);
std::optional<ProcStat> read_proc_stat(pid_t pid);
std::vector<ProcStat> scan_processes();

// Stops and kills every descendant of `root` and every member of its process group and
// session, then `root` itself (through `root_pidfd`), and waits until they have all ended or
// `limit` has passed. The caller guarantees `root` is not reaped yet, so its pid, group and
// session ids cannot have been reused. Fails with a text naming the processes still alive.
std::expected<void, std::string> kill_process_tree(pid_t root, int root_pidfd,
                                                   std::chrono::milliseconds limit);

}  // namespace velmo::platform::detail
