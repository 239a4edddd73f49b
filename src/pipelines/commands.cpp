// The pipeline commands: each reads its request on the command's pool thread (an argument error
// takes no lock), then runs its work under PIPELINES_TASK_LOCK, the area lock of its row.
#include "background/area_locks.hpp"
#include "lib/command_call.hpp"
#include "pipelines/pipelines.hpp"
#include "platform/filesystem.hpp"

namespace velmo::pipelines {

namespace {

// Runs `work` under the pipelines lock. The named step lets tests hold a running operation; it
// does nothing in other builds.
template <class Work>
CommandReply run_pipeline_work(CommandCall& call, Work&& work) {
    return run_locked(call, [&] {
        platform::fault_point("pipelines:locked-work");
        return work();
    });
}

PipelineHost host_of(CommandCall& call) {
    return PipelineHost{ruvo::RuvoSystem{call.app().environment()}, call.app().environment(),
                        call.app().clock()};
}

CommandReply list_pipeline_programs(CommandCall& call) {
    VELMO_TRY(request, call.record<PipelineScopedRequest>("request"));
    ruvo::RuvoSystem system{call.app().environment()};
    return run_pipeline_work(call, [&] { return collect_pipeline_programs(system, *request); });
}

CommandReply preview_pipeline_import(CommandCall& call) {
    VELMO_TRY(request, call.record<PreviewPipelineImportRequest>("request"));
    PipelineHost host = host_of(call);
    return run_pipeline_work(call, [&] { return preview_pipeline_from_source(host, *request); });
}

CommandReply import_pipeline_program(CommandCall& call) {
    VELMO_TRY(request, call.record<ImportPipelineProgramRequest>("request"));
    PipelineHost host = host_of(call);
    return run_pipeline_work(call, [&] { return import_pipeline_from_source(host, *request); });
}

CommandReply remove_pipeline_program(CommandCall& call) {
    VELMO_TRY(request, call.record<RemovePipelineProgramRequest>("request"));
    ruvo::RuvoSystem system{call.app().environment()};
    return run_pipeline_work(call,
                             [&] { return remove_installed_pipeline_program(system, *request); });
}

const CommandSpec COMMANDS[] = {
    {"list_pipeline_programs", list_pipeline_programs, &PIPELINES_TASK_LOCK},
    {"preview_pipeline_import", preview_pipeline_import, &PIPELINES_TASK_LOCK},
    {"import_pipeline_program", import_pipeline_program, &PIPELINES_TASK_LOCK},
    {"remove_pipeline_program", remove_pipeline_program, &PIPELINES_TASK_LOCK},
};

}  // namespace

std::span<const CommandSpec> pipeline_commands() {
    return COMMANDS;
}

}  // namespace velmo::pipelines
