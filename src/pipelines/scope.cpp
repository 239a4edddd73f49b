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

Result<fs::path> canonical_project(const std::optional<std::string>& project_path) {
    std::string_view trimmed =
        project_path ? text::trim_white_space(*project_path) : std::string_view();
    if (trimmed.empty()) return std::unexpected(std::string(PROJECT_REQUIRED_TEXT));
    auto canonical = platform::canonical_path(fs::path(std::string(trimmed)));
    if (!canonical) return std::unexpected(text::fill(PROJECT_INVALID_TEXT, canonical.error()));
    return canonical;
}

Result<fs::path> user_programs_dir(const ruvo::RuvoSystem& system,
                                   const std::optional<std::string>& binary) {
    auto config = ruvo::agent_config_dir(system, binary);
    if (!config) return std::unexpected(std::move(config.error()));
    return fs::path(*config) / "pipelines";
}

// The parsed JSON of a regular file `name` in `dir_fd` (not followed when a link), or none.
std::optional<contract::Value> read_json_file(int dir_fd, std::string_view name) {
    auto read = platform::read_regular_file_at(dir_fd, name, MAX_INSTALLED_FILE_BYTES);
    if (!read || read->truncated) return std::nullopt;
    auto parsed = contract::parse_json_text(read->bytes);
    if (!parsed) return std::nullopt;
    return std::move(*parsed);
}

std::optional<std::string> text_member(const contract::Value& document, const char* key) {
    if (!document.is_object()) return std::nullopt;
    auto found = document.find(key);
    if (found == document.end() || !found->is_string()) return std::nullopt;
    return found->get<std::string>();
}

}  // namespace

Result<PipelineScope> pipeline_scope_dir(const ruvo::RuvoSystem& system,
                                         const PipelineScopedRequest& request) {
    if (!request.scope || *request.scope == SCOPE_USER) {
        auto dir = user_programs_dir(system, request.binary);
        if (!dir) return std::unexpected(std::move(dir.error()));
        return PipelineScope{std::move(*dir), std::nullopt};
    }
    if (*request.scope != SCOPE_PROJECT) return std::unexpected(std::string(INVALID_SCOPE_TEXT));
    auto project = canonical_project(request.projectPath);
    if (!project) return std::unexpected(std::move(project.error()));
    auto status = platform::status_at(AT_FDCWD, project->native(), true);
    if (!status || status->kind != platform::FileKind::FOLDER)
        return std::unexpected(std::string(PROJECT_MISSING_TEXT));
    return PipelineScope{*project / ".ruvo" / "pipelines", *project};
}

Result<void> require_local_pipelines_folder(const PipelineScope& scope,
                                            std::string_view program_id) {
    if (!scope.project_dir) return {};
    const fs::path& project = *scope.project_dir;
    std::vector<fs::path> parts = {project / ".ruvo", scope.programs_dir};
    if (!program_id.empty()) parts.push_back(scope.programs_dir / program_id);
    if (!existing_parts_resolve_within(project, parts))
        return std::unexpected(std::string(PROJECT_PIPELINES_UNSAFE_TEXT));
    return {};
}

Result<platform::UniqueFd> open_programs_dir(const PipelineScope& scope, bool create) {
    auto folder_error = [](const platform::FsError& error) {
        return std::unexpected(text::fill(PREPARE_FOLDER_FAILED_TEXT, error.text));
    };
    fs::path base = scope.project_dir ? *scope.project_dir : scope.programs_dir.root_path();
    fs::path relative = scope.programs_dir.lexically_relative(base);
    auto dir = platform::open_dir(base.empty() ? fs::path(".") : base);
    if (!dir) return folder_error(dir.error());
    for (const auto& component : relative) {
        if (component == ".") continue;
        // Existing levels are followed: in the project scope they were checked to stay inside,
        // and the result is checked again below.
        auto next = platform::open_dir_at(dir->get(), component.native(), true);
        if (!next && next.error().missing() && create) {
            if (auto made = platform::make_dir_at(dir->get(), component.native());
                !made && made.error().code != EEXIST)
                return folder_error(made.error());
            next = platform::open_dir_at(dir->get(), component.native(), false);
        }
        if (!next) return folder_error(next.error());
        dir = std::move(next);
    }
    if (scope.project_dir) {
        // What was opened, whatever moved meanwhile, must still lie inside the project.
        auto opened = platform::canonical_path("/proc/self/fd/" + std::to_string(dir->get()));
        if (!opened || !is_path_within(*opened, *scope.project_dir))
            return std::unexpected(std::string(PROJECT_PIPELINES_UNSAFE_TEXT));
    }
    return std::move(*dir);
}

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
        summary.id = text::to_valid_utf8(entry.name);
        summary.scope = std::string(scope);
        summary.path = text::to_valid_utf8((programs_dir / entry.name).native());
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
    auto programs = read_installed_pipeline_program(*user_dir, SCOPE_USER);
    if (request.projectPath && !text::is_blank(*request.projectPath)) {
        auto project = canonical_project(request.projectPath);
        if (!project) return std::unexpected(std::move(project.error()));
        auto project_programs =
            read_installed_pipeline_program(*project / ".ruvo" / "pipelines", SCOPE_PROJECT);
        std::move(project_programs.begin(), project_programs.end(), std::back_inserter(programs));
    }
    std::stable_sort(programs.begin(), programs.end(), [](const auto& a, const auto& b) {
        return compare_names_case_insensitive(a.name, b.name);
    });
    return programs;
}

Result<std::string> remove_installed_pipeline_program(const ruvo::RuvoSystem& system,
                                                      const RemovePipelineProgramRequest& request) {
    if (!is_program_slug(request.programId))
        return std::unexpected(std::string(INVALID_PROGRAM_ID_TEXT));
    auto scope = pipeline_scope_dir(system, request.scoped);
    if (!scope) return std::unexpected(std::move(scope.error()));
    if (auto local = require_local_pipelines_folder(*scope, request.programId); !local)
        return std::unexpected(std::move(local.error()));
    fs::path folder = scope->programs_dir / request.programId;
    auto status = platform::status_at(AT_FDCWD, folder.native(), false);
    if (!status || status->kind != platform::FileKind::FOLDER)
        return std::unexpected(std::string(PROGRAM_NOT_FOUND_TEXT));
    auto dir = open_programs_dir(*scope, false);
    if (!dir) {
        if (dir.error() == PROJECT_PIPELINES_UNSAFE_TEXT) return std::unexpected(dir.error());
        return std::unexpected(std::string(PROGRAM_NOT_FOUND_TEXT));
    }
    if (auto removed = platform::remove_tree_at(dir->get(), request.programId); !removed) {
        if (removed.error().missing()) return std::unexpected(std::string(PROGRAM_NOT_FOUND_TEXT));
        return std::unexpected(text::fill(REMOVE_FAILED_TEXT, removed.error().text));
    }
    return text::to_valid_utf8(folder.native());
}

}  // namespace velmo::pipelines
