// Where each scope keeps its programs, the project-scope link check, the listing and the
// removal of installed programs.
#include <fcntl.h>

#include <algorithm>

#include "contract/json.hpp"
#include "lib/path_helpers.hpp"
#include "pipelines/pipelines.hpp"
#include "pipelines/scope_folders.hpp"
#include "platform/filesystem.hpp"
#include "text/unicode.hpp"

namespace velmo::pipelines {

namespace fs = std::filesystem;

namespace {

// A hand-edited program.json or manifest.json larger than this is left out of the listing.
constexpr std::uint64_t MAX_INSTALLED_FILE_BYTES = 4u * 1024u * 1024u;

// Returns the "pipelines" folder under the agent config dir; a failure to find that dir is passed
// up unchanged.
Result<fs::path> user_programs_dir(const ruvo::RuvoSystem& system,
                                   const std::optional<std::string>& binary) {
    auto config = ruvo::agent_config_dir(system, binary);
    if (!config) return std::unexpected(std::move(config.error()));
    return fs::path(*config) / "pipelines";
}

// The parsed JSON of a regular file `name` in `dir_fd` (not followed when a link), or none.
std::optional<contract::Value> read_json_file(int dir_fd, std::string_view name) {
    auto read = platform::read_regular_file_at(dir_fd, name, MAX_INSTALLED_FILE_BYTES);
    // A truncated read means the file exceeded MAX_INSTALLED_FILE_BYTES, so it is skipped rather
    // than parsed in part.
    if (!read || read->truncated) return std::nullopt;
    auto parsed = contract::parse_json_text(read->bytes);
    if (!parsed) return std::nullopt;
    return std::move(*parsed);
}

// Gives nothing when the document is not an object, or when the member is absent or not a string.
std::optional<std::string> text_member(const contract::Value& document, const char* key) {
    if (!document.is_object()) return std::nullopt;
    auto found = document.find(key);
    if (found == document.end() || !found->is_string()) return std::nullopt;
    return found->get<std::string>();
}

}  // namespace

Result<PipelineScope> pipeline_scope_dir(const ruvo::RuvoSystem& system,
                                         const PipelineScopedRequest& request) {
    // The scope defaults to the user scope when the request names none.
    auto agent = scope::resolve_agent_scope(
        request.scope.value_or(std::string(scope::USER)), request.projectPath,
        PROJECT_PIPELINES_FOLDER, PIPELINE_SCOPE_TEXTS,
        [&] { return user_programs_dir(system, request.binary); });
    if (!agent) return std::unexpected(std::move(agent.error()));
    PipelineScope out;
    out.programs_dir = agent->folder;
    // project_dir is set only when the resolved scope belongs to a project, which is how later
    // steps tell the scopes apart.
    if (agent->project) out.project_dir = agent->project->path;
    out.agent = std::move(*agent);
    return out;
}

Result<void> require_local_pipelines_folder(const PipelineScope& scope,
                                            std::string_view program_id) {
    // The user scope needs no check. In the project scope, the .ruvo folder, the programs folder
    // and, when an id is given, the program's own folder are passed to
    // existing_parts_resolve_within; a false result fails with PROJECT_PIPELINES_UNSAFE_TEXT.
    if (!scope.project_dir) return {};
    const fs::path& project = *scope.project_dir;
    std::vector<fs::path> parts = {project / ".ruvo", scope.programs_dir};
    if (!program_id.empty()) parts.push_back(scope.programs_dir / program_id);
    if (!existing_parts_resolve_within(project, parts))
        return std::unexpected(std::string(PROJECT_PIPELINES_UNSAFE_TEXT));
    return {};
}

Result<platform::UniqueFd> open_programs_dir(const PipelineScope& scope, bool create) {
    // An empty sub-path opens the programs folder itself. Only in the project scope does a level
    // leading out of the project become the unsafe message; every other failure is reported with
    // its own text.
    auto dir = scope::open_scope_folder(scope.agent, "", create);
    if (dir) return std::move(*dir);
    if (scope.project_dir && scope::leads_out(dir.error()))
        return std::unexpected(std::string(PROJECT_PIPELINES_UNSAFE_TEXT));
    return std::unexpected(text::fill(PREPARE_FOLDER_FAILED_TEXT, dir.error().text));
}

// Listing never fails. A missing or unreadable folder gives an empty list, and an entry is skipped
// when it is not a folder, its name starts with a dot, or it lacks a readable MANIFEST_FILE or
// PROGRAM_FILE. The program is not validated, so its summary fields have fallbacks.
std::vector<PipelineProgramSummary> read_installed_pipeline_program(const fs::path& programs_dir,
                                                                    std::string_view scope) {
    std::vector<PipelineProgramSummary> out;
    auto dir = platform::open_dir(programs_dir);
    if (!dir) return out;
    auto entries = platform::list_dir(dir->get());
    if (!entries) return out;
    for (const auto& entry : *entries) {
        if (entry.kind != platform::FileKind::FOLDER || entry.name.starts_with('.')) continue;
        auto folder = platform::open_dir_at(dir->get(), entry.name, false);
        if (!folder) continue;
        auto manifest = read_json_file(folder->get(), MANIFEST_FILE);
        if (!manifest) continue;
        auto program = read_json_file(folder->get(), PROGRAM_FILE);
        if (!program) continue;

        PipelineProgramSummary summary;
        // Folder names are raw bytes, so id and path are made valid UTF-8 before being returned.
        summary.id = text::to_valid_utf8(entry.name);
        summary.scope = std::string(scope);
        summary.path = text::to_valid_utf8((programs_dir / entry.name).native());
        // Without a text name the folder name is shown, and steps is set only when "steps" is a
        // list.
        summary.name = text_member(*program, "name").value_or(summary.id);
        summary.description = text_member(*program, "description").value_or("");
        if (program->is_object()) {
            auto steps = program->find("steps");
            if (steps != program->end() && steps->is_array()) summary.steps = steps->size();
        }
        summary.importedAt = text_member(*manifest, "importedAt");
        summary.sourcePath = text_member(*manifest, "sourcePath");
        summary.compatibility = text_member(*manifest, "compatibility").value_or("unknown");
        out.push_back(std::move(summary));
    }
    return out;
}

Result<std::vector<PipelineProgramSummary>> collect_pipeline_programs(
    const ruvo::RuvoSystem& system, const PipelineScopedRequest& request) {
    auto user_dir = user_programs_dir(system, request.binary);
    if (!user_dir) return std::unexpected(std::move(user_dir.error()));
    auto programs = read_installed_pipeline_program(*user_dir, scope::USER);
    // The project scope is added only for a non-blank projectPath, and a project that cannot be
    // opened fails the whole listing.
    if (request.projectPath && !text::is_blank(*request.projectPath)) {
        auto project = scope::open_project(*request.projectPath, PIPELINE_SCOPE_TEXTS.project);
        if (!project) return std::unexpected(std::move(project.error()));
        auto project_programs = read_installed_pipeline_program(
            project->path / PROJECT_PIPELINES_FOLDER, scope::PROJECT);
        std::move(project_programs.begin(), project_programs.end(), std::back_inserter(programs));
    }
    // stable_sort keeps user programs ahead of project programs whose names compare equal, and
    // keeps listing order within each scope.
    std::stable_sort(programs.begin(), programs.end(), [](const auto& a, const auto& b) {
        return compare_names_case_insensitive(a.name, b.name);
    });
    return programs;
}

Result<std::string> remove_installed_pipeline_program(const ruvo::RuvoSystem& system,
                                                      const RemovePipelineProgramRequest& request) {
    // The slug check comes before any path is built, so the id cannot hold a slash or "..".
    if (!is_program_slug(request.programId))
        return std::unexpected(std::string(INVALID_PROGRAM_ID_TEXT));
    auto scope = pipeline_scope_dir(system, request.scoped);
    if (!scope) return std::unexpected(std::move(scope.error()));
    if (auto local = require_local_pipelines_folder(*scope, request.programId); !local)
        return std::unexpected(std::move(local.error()));
    fs::path folder = scope->programs_dir / request.programId;
    auto status = platform::status_at(AT_FDCWD, folder.native(), false);
    // Anything but an existing folder at that path is reported as not found before the programs
    // folder is opened.
    if (!status || status->kind != platform::FileKind::FOLDER)
        return std::unexpected(std::string(PROGRAM_NOT_FOUND_TEXT));
    // The folder is opened without create, and the tree is then removed relative to that
    // descriptor rather than by full path.
    auto dir = open_programs_dir(*scope, false);
    if (!dir) {
        // The unsafe message passes through as is; any other failure to open reads as not found.
        if (dir.error() == PROJECT_PIPELINES_UNSAFE_TEXT) return std::unexpected(dir.error());
        return std::unexpected(std::string(PROGRAM_NOT_FOUND_TEXT));
    }
    if (auto removed = platform::remove_tree_at(dir->get(), request.programId); !removed) {
        // A tree that vanished before removal is also reported as not found.
        if (removed.error().missing()) return std::unexpected(std::string(PROGRAM_NOT_FOUND_TEXT));
        return std::unexpected(text::fill(REMOVE_FAILED_TEXT, removed.error().text));
    }
    // On success the removed folder's path is returned as valid UTF-8.
    return text::to_valid_utf8(folder.native());
}

}  // namespace velmo::pipelines
