// Pipeline programs: declarative JSON documents of steps that the goal extension runs. The area
// is seen from outside through its face, pipelines/commands.hpp (the commands, the lock and the
// limits the generator reads); this header is its inside, for its own sources and tests: the
// program format and its validation, the source check of a file the user picked, the written
// form of `program.json`, the scope folders (<agent configuration folder>/pipelines and
// <project>/.ruvo/pipelines), the listing, the removal, the preview and the import.
//
// Validation and the source check are pure and run on any thread. Every operation on disk is
// blocking and runs on a pool thread while its command holds PIPELINES_TASK_LOCK (the commands'
// run_locked takes it); none holds other locks. Failures are the Portuguese texts below; "{}"
// stands for the system's error text. Importing never runs anything a program holds.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "contract/records/pipeline_records.hpp"
#include "contract/result.hpp"
#include "lib/command_table.hpp"
#include "pipelines/commands.hpp"  // the face
#include "platform/clock.hpp"
#include "platform/environment.hpp"
#include "ruvo/discovery.hpp"
#include "scope/scope.hpp"

namespace velmo::pipelines {

using contract::Result;

using contract::ImportPipelineProgramRequest;
using contract::PipelineImportPreview;
using contract::PipelineImportResult;
using contract::PipelineProgram;
using contract::PipelineProgramSummary;
using contract::PipelineScopedRequest;
using contract::PreviewPipelineImportRequest;
using contract::RemovePipelineProgramRequest;

// ---------------------------------------------------------------- format

inline constexpr std::string_view PROGRAM_FILE = "program.json";
inline constexpr std::string_view MANIFEST_FILE = "manifest.json";
inline constexpr std::string_view MANIFEST_KIND = "ruvo-studio-pipeline-import";

// The schema version and limits are in the face.
inline constexpr std::size_t MAX_ID_CHARS = 64;
// How much of a refused identifier or branch target a message quotes.
inline constexpr std::size_t QUOTED_VALUE_CHARS = 80;

// ---------------------------------------------------------------- validation texts

inline constexpr std::string_view INVALID_JSON_TEXT = "JSON inválido: {}";
inline constexpr std::string_view NOT_AN_OBJECT_TEXT = "o programa precisa ser um objeto JSON";
inline constexpr std::string_view UNKNOWN_KEY_TEXT = "campo desconhecido `{}{}` ignorado";
inline constexpr std::string_view EXECUTABLE_KEY_TEXT =
    "campo executável `{}{}` ignorado: importar um programa nunca executa comandos, hooks ou "
    "tarefas";
inline constexpr std::string_view SCHEMA_VERSION_TEXT =
    "schemaVersion {} não suportado (esperado {})";
inline constexpr std::string_view MISSING_KEY_TEXT = "campo obrigatório `{}` ausente";
inline constexpr std::string_view NOT_TEXT_TEXT = "{} precisa ser texto";
inline constexpr std::string_view EMPTY_TEXT = "{} não pode ser vazio";
inline constexpr std::string_view TOO_LONG_TEXT = "{} excede {} caracteres";
inline constexpr std::string_view NOT_A_SLUG_TEXT =
    "{} “{}” precisa ser um slug minúsculo (a-z, 0-9, hífen; até 64 caracteres)";
inline constexpr std::string_view RESERVED_ID_TEXT = "{} “{}” é um nome reservado do sistema";
inline constexpr std::string_view LIMITS_NOT_OBJECT_TEXT = "limits precisa ser um objeto";
inline constexpr std::string_view MISSING_LIMIT_TEXT = "campo obrigatório `limits.{}` ausente";
inline constexpr std::string_view LIMIT_NOT_INTEGER_TEXT =
    "limits.{} precisa ser um número inteiro";
inline constexpr std::string_view LIMIT_TOO_SMALL_TEXT = "limits.{} precisa ser no mínimo {}";
inline constexpr std::string_view LIMIT_TOO_LARGE_TEXT =
    "limits.{} ({}) excede o teto do Goal Engine ({})";
inline constexpr std::string_view STEPS_NOT_LIST_TEXT = "steps precisa ser uma lista";
inline constexpr std::string_view STEPS_EMPTY_TEXT = "steps precisa ter ao menos um step";
inline constexpr std::string_view TOO_MANY_STEPS_TEXT = "steps excede o máximo de {} steps";
inline constexpr std::string_view STEP_NOT_OBJECT_TEXT = "{} precisa ser um objeto";
inline constexpr std::string_view MISSING_STEP_ID_TEXT = "campo obrigatório `{}.id` ausente";
inline constexpr std::string_view DUPLICATE_STEP_TEXT =
    "{}.id “{}” duplicado (já usado em steps[{}])";
inline constexpr std::string_view MISSING_TEMPLATE_TEXT =
    "campo obrigatório `{}.promptTemplate` ausente";
inline constexpr std::string_view TEMPLATE_NOT_TEXT_TEXT = "{}.promptTemplate precisa ser texto";
inline constexpr std::string_view TEMPLATE_EMPTY_TEXT = "{}.promptTemplate não pode ser vazio";
inline constexpr std::string_view TEMPLATE_TOO_LONG_TEXT = "{}.promptTemplate excede {} caracteres";
inline constexpr std::string_view UNKNOWN_VARIABLE_TEXT =
    "{}.promptTemplate usa a variável desconhecida {{{}}} (permitidas: {})";
inline constexpr std::string_view ON_FAILURE_NOT_OBJECT_TEXT = "{}.onFailure precisa ser um objeto";
inline constexpr std::string_view MISSING_BRANCH_TEXT =
    "campo obrigatório `{}.onFailure.branchTo` ausente";
inline constexpr std::string_view BRANCH_NOT_TEXT_TEXT = "{}.onFailure.branchTo precisa ser texto";
inline constexpr std::string_view ON_SUCCESS_NOT_OBJECT_TEXT = "{}.onSuccess precisa ser um objeto";
inline constexpr std::string_view END_NOT_TRUE_TEXT =
    "{}.onSuccess.end precisa ser true quando onSuccess é informado";
inline constexpr std::string_view BRANCH_MISSING_STEP_TEXT =
    "{}.onFailure.branchTo aponta para o step inexistente “{}”";
inline constexpr std::string_view BRANCH_BACKWARDS_TEXT =
    "{}.onFailure.branchTo precisa apontar para um step posterior (“{}” criaria um ciclo; "
    "repetição é papel do goal de cada step)";
inline constexpr std::string_view YAML_SOURCE_TEXT =
    "YAML não é aceito como fonte de programa; use o mesmo schema em JSON";
inline constexpr std::string_view NOT_JSON_FILE_TEXT = "programas precisam ser arquivos .json";
inline constexpr std::string_view SOURCE_TOO_LONG_TEXT = "programa excede 524288 caracteres";
inline constexpr std::string_view NOT_A_PROGRAM_TEXT =
    "o arquivo não parece um programa de pipeline (falta `steps`)";

// ---------------------------------------------------------------- operation texts

inline constexpr std::string_view INVALID_SCOPE_TEXT =
    scope::area_text<scope::INVALID_SCOPE, "pipelines">;
inline constexpr std::string_view PROJECT_REQUIRED_TEXT =
    scope::area_text<scope::PROJECT_REQUIRED, "usar pipelines nesse escopo">;
inline constexpr std::string_view PROJECT_INVALID_TEXT = scope::PROJECT_INVALID_TEXT;
inline constexpr std::string_view PROJECT_MISSING_TEXT = scope::PROJECT_MISSING_TEXT;
inline constexpr std::string_view PROJECT_PIPELINES_UNSAFE_TEXT =
    scope::area_text<scope::PROJECT_UNSAFE, "de pipelines">;
inline constexpr scope::ScopeTexts PIPELINE_SCOPE_TEXTS{
    scope::scope_project_texts(PROJECT_REQUIRED_TEXT), INVALID_SCOPE_TEXT,
    PROJECT_PIPELINES_UNSAFE_TEXT};
// A project's programs folder, below the project folder.
inline constexpr std::string_view PROJECT_PIPELINES_FOLDER = ".ruvo/pipelines";
inline constexpr std::string_view INVALID_PROGRAM_ID_TEXT = "id de programa inválido";
inline constexpr std::string_view PROGRAM_NOT_FOUND_TEXT = "programa não encontrado";
inline constexpr std::string_view REMOVE_FAILED_TEXT = "não foi possível remover o programa: {}";

inline constexpr std::string_view SOURCE_INVALID_TEXT =
    "não foi possível validar o arquivo do programa: {}";
inline constexpr std::string_view SOURCE_UNREADABLE_TEXT =
    "não foi possível ler o arquivo do programa: {}";
// The cause after SOURCE_UNREADABLE_TEXT for a folder, FIFO, device or socket.
inline constexpr std::string_view NOT_A_REGULAR_FILE_CAUSE = "não é um arquivo comum";
inline constexpr std::string_view SOURCE_TOO_LARGE_TEXT = "arquivo excede o limite de 512 KB";
inline constexpr std::string_view SOURCE_CHANGED_TEXT =
    "o arquivo de origem mudou desde a pré-visualização; revise o programa novamente antes de "
    "importar";
inline constexpr std::string_view INCOMPATIBLE_PROGRAM_TEXT = "programa incompatível: {}";
inline constexpr std::string_view PREPARE_FOLDER_FAILED_TEXT =
    "não foi possível preparar a pasta de pipelines: {}";
inline constexpr std::string_view PREPARE_IMPORT_FAILED_TEXT =
    "não foi possível preparar a importação: {}";
inline constexpr std::string_view WRITE_PROGRAM_FAILED_TEXT =
    "não foi possível gravar o programa: {}";
inline constexpr std::string_view WRITE_MANIFEST_FAILED_TEXT =
    "não foi possível gravar o manifesto: {}";
inline constexpr std::string_view PUBLISH_FAILED_TEXT =
    "não foi possível concluir a importação: {}";

// ---------------------------------------------------------------- validation

// The result of validating one document: `program` is present exactly when `errors` is empty.
struct PipelineValidation {
    std::vector<std::string> errors;
    std::vector<std::string> warnings;
    std::optional<PipelineProgram> program;
};

// Validates a program document (JSON text; a repeated key keeps its last value). Keys of every
// object are visited in ascending byte order, so warnings come in that order; lengths count
// scalar values after trimming Unicode White_Space; limits must be JSON integers written
// without fraction or exponent, within the signed 64-bit range. Never fails: every problem is
// one of the texts above in `errors` or `warnings`. Any thread.
PipelineValidation validate_pipeline_program(std::string_view document);

// "compatible", "adaptable" or "incompatible" with the errors, the warnings and, unless
// incompatible, the program.
struct PipelineSourceCheck {
    std::string compatibility;
    std::vector<std::string> errors;
    std::vector<std::string> warnings;
    std::optional<PipelineProgram> program;
};

// Classifies a source file's text: its extension (lower-cased; none when `file_name` is
// empty), its size, whether it is a JSON object with `steps`, then validate_pipeline_program.
// Never fails. Any thread.
PipelineSourceCheck check_pipeline_source_file(std::string_view text, std::string_view file_name);

// The warning for an ignored key at `prefix` ("", "limits.", "steps[i].", ...): the executable
// text for run, shell, command(s), exec, script(s), hook(s), task(s), uses and env, else the
// unknown-key text. Any thread.
std::string ignored_key_warning(std::string_view prefix, std::string_view key);

// Whether `id` is 1 to 64 of a-z, 0-9 and "-", neither beginning nor ending with "-". Reserved
// device names pass here. Any thread.
bool is_program_slug(std::string_view id);

// The text of `program.json`: the two-space form of the contract writer and one line feed.
// Any thread.
std::string write_pipeline_program(const PipelineProgram& program);

// ---------------------------------------------------------------- scopes, listing, removal

// A scope's programs folder and, for the project scope, the canonical project folder; `agent`
// holds the project folder open for the writes beneath it.
struct PipelineScope {
    std::filesystem::path programs_dir;
    std::optional<std::filesystem::path> project_dir;
    scope::AgentScope agent;
};

// The programs folder of the request's scope (scope::resolve_agent_scope): absent or "user" asks
// the agent (with `binary`) for its configuration folder and gives <folder>/pipelines;
// "project" opens the project folder (trimmed, canonical, a folder), giving
// <canonical>/.ruvo/pipelines. Creates nothing. Failure: the agent's text,
// PROJECT_REQUIRED_TEXT, PROJECT_INVALID_TEXT, PROJECT_MISSING_TEXT, INVALID_SCOPE_TEXT.
Result<PipelineScope> pipeline_scope_dir(const ruvo::RuvoSystem& system,
                                         const PipelineScopedRequest& request);

// Before a write or a removal in the project scope: the existing parts of .ruvo, .ruvo/pipelines
// and, when given, the program folder must resolve inside the canonical project folder. Missing
// parts pass; the user scope always passes. Failure: PROJECT_PIPELINES_UNSAFE_TEXT.
Result<void> require_local_pipelines_folder(const PipelineScope& scope,
                                            std::string_view program_id = {});

// The programs of one programs folder (followed when it is a link): direct subfolders that are
// not links and whose names do not begin with "."; each needs manifest.json and program.json as
// regular JSON files of at most 4 MiB, else it is left out. In the file system's order. Never
// fails.
std::vector<PipelineProgramSummary> read_installed_pipeline_program(
    const std::filesystem::path& programs_dir, std::string_view scope);

// The user scope's programs, then the project's when `projectPath` is not blank, stably sorted
// by name with compare_names_case_insensitive. Failure: the agent's text, PROJECT_INVALID_TEXT or
// PROJECT_MISSING_TEXT.
Result<std::vector<PipelineProgramSummary>> collect_pipeline_programs(
    const ruvo::RuvoSystem& system, const PipelineScopedRequest& request);

// Removes <programs folder>/<programId> with everything in it, never following a link inside
// it; returns the removed folder's path. Failure: INVALID_PROGRAM_ID_TEXT (checked first), the
// scope's texts, PROJECT_PIPELINES_UNSAFE_TEXT, PROGRAM_NOT_FOUND_TEXT, REMOVE_FAILED_TEXT.
Result<std::string> remove_installed_pipeline_program(const ruvo::RuvoSystem& system,
                                                      const RemovePipelineProgramRequest& request);

// ---------------------------------------------------------------- preview and import

// What the operations need beyond the request: the agent lookup, the environment for "~" and
// %NAME% in typed paths, and the wall clock of `importedAt` and the staging suffix.
struct PipelineHost {
    ruvo::RuvoSystem system;
    const platform::Environment& environment;
    const platform::Clock& clock;
};

// Reads, hashes and checks the source and reports one candidate; writes nothing. A source over
// 512 KB is not read and gives an incompatible candidate. Failure: SOURCE_INVALID_TEXT,
// SOURCE_UNREADABLE_TEXT (NOT_A_REGULAR_FILE_CAUSE for anything but a regular file), the
// scope's texts.
Result<PipelineImportPreview> preview_pipeline_from_source(
    const PipelineHost& host, const PreviewPipelineImportRequest& request);

// Installs the source's program as <programs folder>/<id> holding program.json and
// manifest.json, published by one rename that never replaces anything; an existing item at
// that path answers `skipped`. No temporary folder stays after a failure (as far as removing it
// succeeds). Failure: the preview's texts, SOURCE_TOO_LARGE_TEXT, SOURCE_CHANGED_TEXT,
// INCOMPATIBLE_PROGRAM_TEXT, PROJECT_PIPELINES_UNSAFE_TEXT, PREPARE_FOLDER_FAILED_TEXT and
// publish_staged_program's texts.
Result<PipelineImportResult> import_pipeline_from_source(
    const PipelineHost& host, const ImportPipelineProgramRequest& request);

// The wall clock in UTC as 2026-03-01T09:05:07.042Z (proleptic Gregorian; before 1970:
// 1970-01-01T00:00:00.000Z). Any thread.
std::string utc_timestamp(std::int64_t wall_millis);
std::string utc_timestamp_now(const platform::Clock& clock);

// The sub-second nanoseconds of the wall clock as 8 lower-case hexadecimal digits ("00000000"
// before 1970). Any thread.
std::string import_staging_suffix(const platform::Clock& clock);

// In the open programs folder `programs_dir_fd`: creates the folder `staging_name` (one level;
// an existing item fails), writes both files into it and renames it to `program_id` without
// replacing. Failure: PREPARE_IMPORT_FAILED_TEXT, WRITE_PROGRAM_FAILED_TEXT,
// WRITE_MANIFEST_FAILED_TEXT, PUBLISH_FAILED_TEXT (EEXIST when something appeared at the
// target). The caller removes the staging folder after a failure.
Result<void> publish_staged_program(int programs_dir_fd, std::string_view staging_name,
                                    std::string_view program_text, std::string_view manifest_text,
                                    std::string_view program_id);

}  // namespace velmo::pipelines
