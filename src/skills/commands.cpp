// The skill commands, as typed rows over the skill operations (skills.hpp): each reads its
// request on the command's pool thread (an argument error takes no lock), then runs its work
// under SKILLS_TASK_LOCK. The named step lets tests hold or break a running operation.
#include "background/area_locks.hpp"
#include "ruvo/command_state.hpp"
#include "skills/skills.hpp"

namespace velmo::skills {

namespace {

const auto SKILLS_AREA =
    CommandArea(ruvo::environment_system).locked_by(SKILLS_TASK_LOCK).passing("skills:locked-work");

const CommandSpec COMMANDS[] = {
    request_row<collect_ruvo_skills>("list_ruvo_skills", SKILLS_AREA),
    request_row<set_skill_enabled>("set_ruvo_skill_enabled", SKILLS_AREA),
    request_row<preview_skill_source>("preview_skill_import", SKILLS_AREA),
    request_row<import_skill_selection>("import_skills", SKILLS_AREA),
    request_row<rollback_skill>("rollback_ruvo_skill", SKILLS_AREA),
};

}  // namespace

std::span<const CommandSpec> skill_commands() {
    return COMMANDS;
}

}  // namespace velmo::skills
