#pragma once
// The dropped files' face: the command that reads a dropped file and the grants the window's
// drop listener records (no area lock: the grants hold their own). The rest of the area is
// inside (dropped_files/dropped_files.hpp); other areas and the application include only this
// header.

#include <filesystem>
#include <memory>
#include <span>

#include "lib/command_table.hpp"

namespace velmo {

class AppContext;
// The grant table (dropped_files/dropped_files.hpp).
class DroppedFileGrants;

// An empty grant table on the system clock, managed on `app`. Start-up, main thread.
std::shared_ptr<DroppedFileGrants> manage_dropped_file_grants(AppContext& app);

// Records a grant (now + DROPPED_FILE_GRANT_TTL) for each dropped path, in order, stopping as
// soon as the map holds more than 63 entries. Paths that cannot be canonicalised or whose
// metadata cannot be read are skipped; a repeated path gets a new expiry; a poisoned map
// ignores the drop. Reports nothing. Main thread (the window's drop listener); holds the lock
// for the whole drop.
void record_dropped_file_grants(DroppedFileGrants& grants,
                                std::span<const std::filesystem::path> paths);

// read_dropped_prompt_file (argument `path`, then the state under `grants`; work on the pool
// through run_locked, no area lock), for add_commands. Any thread.
std::span<const CommandSpec> dropped_file_commands();

}  // namespace velmo
