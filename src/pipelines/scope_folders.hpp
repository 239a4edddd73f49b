// Inside the pipelines area: opening a scope's programs folder by descriptor.
#pragma once

#include "pipelines/pipelines.hpp"
#include "platform/fd.hpp"

namespace velmo::pipelines {

// Opens the programs folder through scope::open_scope_folder: in the project scope level by level
// beneath the project's descriptor (a level leading out of the project fails), in the user scope
// by path; with `create`, missing levels are made. Failure: PREPARE_FOLDER_FAILED_TEXT or
// PROJECT_PIPELINES_UNSAFE_TEXT. Pool thread, under the area lock.
Result<platform::UniqueFd> open_programs_dir(const PipelineScope& scope, bool create);

}  // namespace velmo::pipelines
