// The skill commands in the command table: each reads its request on the command's pool thread
// (an argument error takes no lock), then runs its work under SKILLS_TASK_LOCK.
#include "background/area_locks.hpp"
#include "background/run_blocking.hpp"
#include "lib/command_call.hpp"
#include "lib/command_table.hpp"
#include "platform/filesystem.hpp"
#include "skills/skills.hpp"

namespace velmo::skills {

namespace {

// Runs `work` under the skills lock. The named step lets tests hold or break a running
// operation; it does nothing in other builds.
template <class Work>
CommandReply run_skill_work(Work&& work) {
    return to_reply(run_blocking_locked(SKILLS_TASK_LOCK, [&] {
        platform::fault_point("skills:locked-work");
        return work();
    }));
}

}  // namespace

std::expected<void, std::string> register_skill_commands(CommandTable& table) {
    std::expected<void, std::string> added;
    auto add = [&](std::string name, CommandHandler handler) {
        auto next = table.add(std::move(name), std::move(handler));
        if (added && !next) added = std::move(next);
    };

    add("list_ruvo_skills", [](CommandCall& call) -> CommandReply {
        auto request = call.record<ListRuvoSkillsRequest>("request");
        if (!request) return std::unexpected(std::move(request.error()));
        ruvo::RuvoSystem system{call.app().environment()};
        return run_skill_work([&] { return collect_ruvo_skills(system, *request); });
    });

    add("set_ruvo_skill_enabled", [](CommandCall& call) -> CommandReply {
        auto request = call.record<SetRuvoSkillEnabledRequest>("request");
        if (!request) return std::unexpected(std::move(request.error()));
        ruvo::RuvoSystem system{call.app().environment()};
        return run_skill_work([&] { return set_skill_enabled(system, *request); });
    });

    return added;
}

}  // namespace velmo::skills
