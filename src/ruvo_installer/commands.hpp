#pragma once
// The agent installer's face: its command (the install takes an OS file lock of its own, no area
// lock). The rest of the area is inside (ruvo_installer/installer.hpp); other areas and the
// application include only this header.

#include <span>

#include "lib/command_table.hpp"

namespace velmo::ruvo_installer {

// install_ruvo, for add_commands: the install on the pool, then the discovery status of the
// installed copy as the reply. An abnormal end of the install answers INSTALL_TASK_FAILED_PREFIX
// and its description. Any thread.
std::span<const CommandSpec> installer_commands();

}  // namespace velmo::ruvo_installer
