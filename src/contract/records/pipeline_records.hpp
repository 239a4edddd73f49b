#pragma once

// Requests of the four pipeline-program commands, read from the argument
// `request`, their replies, and the two files of an installed program
// (`program.json` and `manifest.json`). The group `PipelineScopedRequest` (where the programs live)
// is the whole listing request, and its three members stand flattened beside the own fields of the
// other three requests, which accept the object form only. Plain values: any thread, no locks.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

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

// ---------------------------------------------------------------- replies

// One listed program (`list_pipeline_programs` answers a list of them).
struct PipelineProgramSummary {
    std::string id;
    std::string scope;
    std::string path;
    std::string name;
    std::string description;
    std::uint64_t steps = 0;
    std::optional<std::string> importedAt;
    std::optional<std::string> sourcePath;
    std::string compatibility;
};
constexpr auto json_record(std::type_identity<PipelineProgramSummary>) {
    using R = PipelineProgramSummary;
    return record<R>(
        "PipelineProgramSummary", required_field("id", &R::id), required_field("scope", &R::scope),
        required_field("path", &R::path), required_field("name", &R::name),
        required_field("description", &R::description), required_field("steps", &R::steps),
        optional_field("importedAt", &R::importedAt), optional_field("sourcePath", &R::sourcePath),
        required_field("compatibility", &R::compatibility));
}

// The validation commands one step of a program runs when it completes.
struct PipelineValidationStep {
    std::string stepId;
    std::vector<std::string> commands;
};
constexpr auto json_record(std::type_identity<PipelineValidationStep>) {
    using R = PipelineValidationStep;
    return record<R>("PipelineValidationStep", required_field("stepId", &R::stepId),
                     required_field("commands", &R::commands));
}

// The one candidate of a preview. `validationSteps` names the steps of the program as it will be
// installed that run validation commands: the installed form carries none (a source step's
// `validators` is dropped with a warning), so the list is empty and each completed step asks
// for the user's confirmation; commands a source declares are never shown as if they would run.
struct PipelineImportCandidate {
    std::optional<std::string> id;
    std::string name;
    std::string description;
    std::uint64_t steps = 0;
    std::string compatibility;
    bool compatible = false;
    std::optional<std::string> warning;
    std::vector<std::string> errors;
    std::vector<std::string> warnings;
    bool alreadyInstalled = false;
    std::vector<PipelineValidationStep> validationSteps;
};
constexpr auto json_record(std::type_identity<PipelineImportCandidate>) {
    using R = PipelineImportCandidate;
    return record<R>(
        "PipelineImportCandidate", optional_field("id", &R::id), required_field("name", &R::name),
        required_field("description", &R::description), required_field("steps", &R::steps),
        required_field("compatibility", &R::compatibility),
        required_field("compatible", &R::compatible), optional_field("warning", &R::warning),
        required_field("errors", &R::errors), required_field("warnings", &R::warnings),
        required_field("alreadyInstalled", &R::alreadyInstalled),
        required_field("validationSteps", &R::validationSteps));
}

// `preview_pipeline_import`. `sourceHash` is null when the source was too large to read.
struct PipelineImportPreview {
    std::string sourcePath;
    std::string targetPath;
    std::optional<std::string> sourceHash;
    std::vector<PipelineImportCandidate> candidates;
};
constexpr auto json_record(std::type_identity<PipelineImportPreview>) {
    using R = PipelineImportPreview;
    return record<R>("PipelineImportPreview", required_field("sourcePath", &R::sourcePath),
                     required_field("targetPath", &R::targetPath),
                     optional_field("sourceHash", &R::sourceHash),
                     required_field("candidates", &R::candidates));
}

// `import_pipeline_program`.
struct PipelineImportResult {
    std::vector<std::string> imported;
    std::vector<std::string> skipped;
    std::string targetPath;
    std::optional<std::string> programPath;
};
constexpr auto json_record(std::type_identity<PipelineImportResult>) {
    using R = PipelineImportResult;
    return record<R>("PipelineImportResult", required_field("imported", &R::imported),
                     required_field("skipped", &R::skipped),
                     required_field("targetPath", &R::targetPath),
                     optional_field("programPath", &R::programPath));
}

// ---------------------------------------------------------------- files

// `program.json`: the normalised program. Written only (two-space form and a line feed, by the
// pipelines area); a step's absent `onFailure` or `onSuccess` is left out, not written as null.
struct PipelineLimits {
    std::uint64_t maxCycles = 0;
    std::uint64_t maxDurationSeconds = 0;
    std::uint64_t maxDelegations = 0;
};
constexpr auto json_record(std::type_identity<PipelineLimits>) {
    using R = PipelineLimits;
    return record<R>("PipelineLimits", required_field("maxCycles", &R::maxCycles),
                     required_field("maxDurationSeconds", &R::maxDurationSeconds),
                     required_field("maxDelegations", &R::maxDelegations));
}

struct PipelineStep {
    std::string id;
    std::string promptTemplate;
    std::optional<std::string> branchTo;  // `onFailure` {branchTo}
    bool endOnSuccess = false;            // `onSuccess` {end: true}
    bool operator==(const PipelineStep&) const = default;
};

struct PipelineProgram {
    std::uint64_t schemaVersion = 1;
    std::string id;
    std::string name;
    std::string description;
    PipelineLimits limits;
    std::vector<PipelineStep> steps;
};
constexpr auto json_record(std::type_identity<PipelineProgram>) {
    using R = PipelineProgram;
    return record<R>("PipelineProgram", required_field("schemaVersion", &R::schemaVersion),
                     required_field("id", &R::id), required_field("name", &R::name),
                     required_field("description", &R::description),
                     required_field("limits", &R::limits), required_field("steps", &R::steps));
}

template <>
struct JsonCodec<PipelineStep> {
    static void write(JsonWriter& w, const PipelineStep& step) {
        w.begin_object();
        w.key("id");
        w.string(step.id);
        w.key("promptTemplate");
        w.string(step.promptTemplate);
        if (step.branchTo) {
            w.key("onFailure");
            w.begin_object();
            w.key("branchTo");
            w.string(*step.branchTo);
            w.end_object();
        }
        if (step.endOnSuccess) {
            w.key("onSuccess");
            w.begin_object();
            w.key("end");
            w.boolean(true);
            w.end_object();
        }
        w.end_object();
    }
};

// `manifest.json`: the record of one import, keys in ascending byte order.
struct PipelineImportManifest {
    std::string compatibility;
    std::vector<std::string> ignoredFields;
    std::string importedAt;
    std::string kind;
    std::string programHash;
    std::string programId;
    std::string programName;
    std::uint64_t programSchemaVersion = 1;
    std::uint64_t schema = 1;
    std::string scope;
    std::string sourceHash;
    std::string sourceHashAlgorithm;
    std::string sourcePath;
};
constexpr auto json_record(std::type_identity<PipelineImportManifest>) {
    using R = PipelineImportManifest;
    return record<R>("PipelineImportManifest", required_field("compatibility", &R::compatibility),
                     required_field("ignoredFields", &R::ignoredFields),
                     required_field("importedAt", &R::importedAt), required_field("kind", &R::kind),
                     required_field("programHash", &R::programHash),
                     required_field("programId", &R::programId),
                     required_field("programName", &R::programName),
                     required_field("programSchemaVersion", &R::programSchemaVersion),
                     required_field("schema", &R::schema), required_field("scope", &R::scope),
                     required_field("sourceHash", &R::sourceHash),
                     required_field("sourceHashAlgorithm", &R::sourceHashAlgorithm),
                     required_field("sourcePath", &R::sourcePath));
}

}  // namespace velmo::contract
