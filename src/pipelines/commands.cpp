// The pipeline commands, as typed rows over the pipeline operations (pipelines.hpp): each reads
// its request on the command's pool thread (an argument error takes no lock), then runs its work
// under PIPELINES_TASK_LOCK. The named step lets tests hold a running operation.
#include "lib/typed_command.hpp"
#include "pipelines/pipelines.hpp"

namespace velmo::pipelines {

namespace {

Result<PipelineHost> host_of(CommandCall& call) {
    return PipelineHost{ruvo::RuvoSystem{call.app().environment()}, call.app().environment(),
                        call.app().clock()};
}

Result<std::vector<PipelineProgramSummary>> list_programs(const PipelineHost& host,
                                                          const PipelineScopedRequest& request) {
    return collect_pipeline_programs(host.system, request);
}

Result<std::string> remove_program(const PipelineHost& host,
                                   const RemovePipelineProgramRequest& request) {
    return remove_installed_pipeline_program(host.system, request);
}

const auto PIPELINES_AREA =
    CommandArea(host_of).locked_by(PIPELINES_TASK_LOCK).passing("pipelines:locked-work");

const CommandSpec COMMANDS[] = {
    request_row<list_programs>("list_pipeline_programs", PIPELINES_AREA),
    request_row<preview_pipeline_from_source>("preview_pipeline_import", PIPELINES_AREA),
    request_row<import_pipeline_from_source>("import_pipeline_program", PIPELINES_AREA),
    request_row<remove_program>("remove_pipeline_program", PIPELINES_AREA),
};

}  // namespace

std::span<const CommandSpec> pipeline_commands() {
    return COMMANDS;
}

}  // namespace velmo::pipelines
