// The record of the process sessions a run of the application started, so that a run ended
// without its close path (kill -9, a crash) leaves nothing running past the next start.
//
// Each run keeps one file in the record folder, named by its own pid and start time, listing
// the children it started and has not reaped yet (each leads its own session, see process.hpp).
// A start first ends what runs that no longer run left behind.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

namespace velmo::platform {

// Ends what earlier runs recorded in `folder` and left running, then records this run's
// children there from now on. A file of a run that still runs (another window on the same data
// folder) is left alone. For each recorded child of a run that has ended, every process still
// in its session or process group is killed, provided it started no earlier than the child
// (an id reused since names a younger process of someone else) and the machine has not been
// restarted since; the file is then removed. Returns how many processes were killed. Failure:
// the folder's text (nothing is recorded then). Call once at start-up, before any spawn.
std::expected<std::size_t, std::string> take_over_process_record(
    const std::filesystem::path& folder);

namespace detail {
// Called by the process layer when a child has started and when it has been reaped.
void note_child_started(pid_t pid, std::uint64_t start_ticks);
void note_child_reaped(pid_t pid);
}  // namespace detail

}  // namespace velmo::platform
