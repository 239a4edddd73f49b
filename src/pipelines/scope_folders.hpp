// Inside the pipelines area: opening a scope's programs folder by descriptor.
#pragma once

#include "pipelines/pipelines.hpp"
#include "platform/fd.hpp"

namespace velmo::pipelines {

// Opens the programs folder one level at a time from the project folder (project scope) or the
// file system's root (user scope), following existing levels; with `create`, missing levels are
// made. In the project scope the opened folder must still resolve inside the project. Failure:
// PREPARE_FOLDER_FAILED_TEXT or PROJECT_PIPELINES_UNSAFE_TEXT. Pool thread, under the area lock.
Result<platform::UniqueFd> open_programs_dir(const PipelineScope& scope, bool create);

}  // namespace velmo::pipelines
