#pragma once
// The skills area's face: its commands, its lock, and the folder-name rule the contract
// generator writes for the page and the Builder host. The rest of the area is inside (its
// topic headers); other areas and the application include only this header.

#include <array>
#include <cstddef>
#include <span>
#include <string_view>

#include "background/poison_mutex.hpp"
#include "lib/command_table.hpp"

namespace velmo {
// The skills area lock: two skill operations never overlap (taken through the area's command
// rows). Unlocked and unpoisoned at start; a poisoned one stays so.
inline PoisonMutex SKILLS_TASK_LOCK;
}  // namespace velmo

namespace velmo::skills {

// A skill folder's name: 1 to MAX_SKILL_FOLDER_NAME_BYTES ASCII letters, digits and these symbols,
// never a name of the skills folder itself or its parent (the Builder host reads the same rule).
inline constexpr std::size_t MAX_SKILL_FOLDER_NAME_BYTES = 100;
inline constexpr std::string_view SKILL_FOLDER_NAME_SYMBOLS = "-._";
inline constexpr std::array<std::string_view, 2> RESERVED_SKILL_FOLDER_NAMES = {".", ".."};

// `list_ruvo_skills`, `set_ruvo_skill_enabled`, `preview_skill_import`, `import_skills`,
// `rollback_ruvo_skill`, `install_builtin_development_skill` and
// `prepare_builtin_brivo_skill_pack`, for add_commands: each
// reads `request` (a host argument error takes no lock), then runs under SKILLS_TASK_LOCK. Any
// thread.
std::span<const CommandSpec> skill_commands();

}  // namespace velmo::skills
