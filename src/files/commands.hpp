#pragma once
// The project files area's face: its commands (the area has no lock: its operations hold no
// state and may run at the same time). The rest of the area is inside (its topic headers);
// other areas and the application include only this header.

#include <span>

#include "lib/command_table.hpp"

namespace velmo::files {

// list_project_files, read_project_file, write_project_file, rename_project_entry,
// delete_project_entry, get_git_context, open_project_file and open_project_location, for
// add_commands; none has an area lock. The opening commands use the managed
// platform::DesktopOpener. Any thread.
std::span<const CommandSpec> file_commands();

}  // namespace velmo::files
