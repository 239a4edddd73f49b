// Project files inside the area: handing files and folders to the desktop.
#pragma once

#include "files/guard.hpp"

namespace velmo::files {

// ---------------------------------------------------------------- opening and revealing

// Whether the file `relative` below the open folder `root_fd` may run code when opened: an
// extension of EXECUTABLE_EXTENSIONS, or an execute bit and "#!" or the ELF magic at its start.
bool may_run_code(int root_fd, std::string_view relative, const std::filesystem::path& path);

// Opens the file `relative` with its default application. Failure: the guard's texts,
// CHOOSE_A_FILE_TEXT, MAY_RUN_CODE_TEXT, OPEN_FAILED_PREFIX and the cause.
Result<void> open_project_file_in_shell(std::string_view root, std::string_view relative,
                                        platform::DesktopOpener& opener);

// Shows the entry `relative` (absent: the project folder) in the file manager, a file selected.
// Failure: the guard's texts, REVEAL_FAILED_PREFIX and the cause.
Result<void> reveal_in_file_manager(std::string_view root,
                                    const std::optional<std::string>& relative,
                                    platform::DesktopOpener& opener);

}  // namespace velmo::files
