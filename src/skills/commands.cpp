// The skill commands: each reads its request on the command's pool thread (an argument error
// takes no lock), then runs its work under SKILLS_TASK_LOCK, the area lock of its row.
#include "background/area_locks.hpp"
#include "lib/command_call.hpp"
#include "platform/filesystem.hpp"
#include "skills/skills.hpp"

namespace velmo::skills {

namespace {

// Runs `work` under the skills lock. The named step lets tests hold or break a running
// operation; it does nothing in other builds.
template <class Work>
CommandReply run_skill_work(CommandCall& call, Work&& work) {
    return run_locked(call, [&] {
        platform::fault_point("skills:locked-work");
        return work();
    });
}

CommandReply list_ruvo_skills(CommandCall& call) {
    VELMO_TRY(request, call.record<ListRuvoSkillsRequest>("request"));
    ruvo::RuvoSystem system{call.app().environment()};
    return run_skill_work(call, [&] { return collect_ruvo_skills(system, *request); });
}

CommandReply set_ruvo_skill_enabled(CommandCall& call) {
    VELMO_TRY(request, call.record<SetRuvoSkillEnabledRequest>("request"));
    ruvo::RuvoSystem system{call.app().environment()};
    return run_skill_work(call, [&] { return set_skill_enabled(system, *request); });
}

CommandReply preview_skill_import(CommandCall& call) {
    VELMO_TRY(request, call.record<SkillImportPreviewRequest>("request"));
    ruvo::RuvoSystem system{call.app().environment()};
    return run_skill_work(call, [&] { return preview_skill_source(system, *request); });
}

CommandReply import_skills(CommandCall& call) {
    VELMO_TRY(request, call.record<ImportSkillsRequest>("request"));
    ruvo::RuvoSystem system{call.app().environment()};
    return run_skill_work(call, [&] { return import_skill_selection(system, *request); });
}

CommandReply rollback_ruvo_skill(CommandCall& call) {
    VELMO_TRY(request, call.record<RollbackRuvoSkillRequest>("request"));
    ruvo::RuvoSystem system{call.app().environment()};
    return run_skill_work(call, [&] { return rollback_skill(system, *request); });
}

const CommandSpec COMMANDS[] = {
    {"list_ruvo_skills", list_ruvo_skills, &SKILLS_TASK_LOCK},
    {"set_ruvo_skill_enabled", set_ruvo_skill_enabled, &SKILLS_TASK_LOCK},
    {"preview_skill_import", preview_skill_import, &SKILLS_TASK_LOCK},
    {"import_skills", import_skills, &SKILLS_TASK_LOCK},
    {"rollback_ruvo_skill", rollback_ruvo_skill, &SKILLS_TASK_LOCK},
};

}  // namespace

std::span<const CommandSpec> skill_commands() {
    return COMMANDS;
}

}  // namespace velmo::skills
