// The skill commands, as typed rows over the skill operations (skills.hpp): each reads its
// request on the command's pool thread (an argument error takes no lock), then runs its work
// under SKILLS_TASK_LOCK. The named step lets tests hold or break a running operation.
#include "ruvo/command_state.hpp"
#include "skills/skills.hpp"

namespace velmo::skills {

namespace {

const auto SKILLS_AREA =
    CommandArea(ruvo::environment_system).locked_by(SKILLS_TASK_LOCK).passing("skills:locked-work");

// The carried content is passed in here, so the checks can be tested on broken constants.
Result<BuiltinSkillInstallResult> install_builtin_skill(
    const ruvo::RuvoSystem& system, const InstallBuiltinDevelopmentSkillRequest& request) {
    return install_builtin_development_skill_work(system, request, development_quality_content());
}

// Takes no arguments; any keys sent are ignored.
Result<PreparedSkillPack> prepare_builtin_brivo(const ruvo::RuvoSystem& system,
                                                const NoArguments&) {
    return prepare_builtin_brivo_pack(system.env);
}

const CommandSpec COMMANDS[] = {
    request_row<collect_ruvo_skills>("list_ruvo_skills", SKILLS_AREA),
    request_row<set_skill_enabled>("set_ruvo_skill_enabled", SKILLS_AREA),
    request_row<preview_skill_source>("preview_skill_import", SKILLS_AREA),
    request_row<import_skill_selection>("import_skills", SKILLS_AREA),
    request_row<rollback_skill>("rollback_ruvo_skill", SKILLS_AREA),
    request_row<install_builtin_skill>("install_builtin_development_skill", SKILLS_AREA),
    arguments_row<prepare_builtin_brivo>("prepare_builtin_brivo_skill_pack", SKILLS_AREA),
};

}  // namespace

std::span<const CommandSpec> skill_commands() {
    return COMMANDS;
}

}  // namespace velmo::skills
