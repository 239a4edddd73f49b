#pragma once

// Requests of the four pipeline-program commands, read from the argument
// `request`. The group `PipelineScopedRequest` (where the programs live) is
// the whole listing request, and its three members stand flattened beside
// the own fields of the other three requests, which accept the object form
// only. Plain values: any thread, no locks.

#include <optional>
#include <string>

#include "contract/json.hpp"

namespace velmo::contract {

// `list_pipeline_programs`, and the group of the other three requests. The
// listing ignores `scope`; the other commands refuse any scope but "user"
// and "project".
struct PipelineScopedRequest {
    std::optional<std::string> binary;
    std::optional<std::string> scope;
    std::optional<std::string> projectPath;
};
constexpr auto json_record(std::type_identity<PipelineScopedRequest>) {
    using R = PipelineScopedRequest;
    return record<R>("PipelineScopedRequest", optional_field("binary", &R::binary),
                     optional_field("scope", &R::scope),
                     optional_field("projectPath", &R::projectPath));
}

// The outer records read their own field first; the group is read from the
// other members only once the own required field is known to be there, so a
// missing own field is named before a wrong kind in the group.

// `preview_pipeline_import`.
struct PreviewPipelineImportRequest {
    std::string sourcePath;
    PipelineScopedRequest scoped;
};
constexpr auto json_record(std::type_identity<PreviewPipelineImportRequest>) {
    using R = PreviewPipelineImportRequest;
    return record<R>("PreviewPipelineImportRequest", required_field("sourcePath", &R::sourcePath),
                     flattened_group(&R::scoped));
}

// `import_pipeline_program`. No `expectedSourceHash`: no comparison.
struct ImportPipelineProgramRequest {
    std::string sourcePath;
    std::optional<std::string> expectedSourceHash;
    PipelineScopedRequest scoped;
};
constexpr auto json_record(std::type_identity<ImportPipelineProgramRequest>) {
    using R = ImportPipelineProgramRequest;
    return record<R>("ImportPipelineProgramRequest", required_field("sourcePath", &R::sourcePath),
                     optional_field("expectedSourceHash", &R::expectedSourceHash),
                     flattened_group(&R::scoped));
}

// `remove_pipeline_program`.
struct RemovePipelineProgramRequest {
    std::string programId;
    PipelineScopedRequest scoped;
};
constexpr auto json_record(std::type_identity<RemovePipelineProgramRequest>) {
    using R = RemovePipelineProgramRequest;
    return record<R>("RemovePipelineProgramRequest", required_field("programId", &R::programId),
                     flattened_group(&R::scoped));
}

}  // namespace velmo::contract
