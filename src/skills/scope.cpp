// Where each scope keeps its skills, the folder-name rule, the project-scope write check and the
// location of a skill's kept previous version.
#include <fcntl.h>

#include <algorithm>

#include "lib/path_helpers.hpp"
#include "platform/filesystem.hpp"
#include "platform/sha256.hpp"
#include "skills/skills.hpp"
#include "text/unicode.hpp"

namespace velmo::skills {

namespace fs = std::filesystem;

// Decides where each scope keeps its skills and checks names and paths. resolve_scope passes the
// scope to the shared agent resolver, with the user folder being "skills" under the agent config
// folder. resolve_skill_scope adds the folder-name rule and the project check, while
// skills_dir_for_scope returns only the folder. require_local_project_folders rejects project
// paths that resolve outside the project. skill_backup_dir derives a kept-copy path unique to each
// skills folder and skill name pair.
bool is_valid_skill_folder_name(std::string_view name) {
    // Only ASCII letters, digits and SKILL_FOLDER_NAME_SYMBOLS pass, so valid non-ASCII UTF-8
    // still fails. Reserved names fail even if every character is allowed.
    if (name.empty() || name.size() > MAX_SKILL_FOLDER_NAME_BYTES) return false;
    if (std::ranges::find(RESERVED_SKILL_FOLDER_NAMES, name) != RESERVED_SKILL_FOLDER_NAMES.end()) {
        return false;
    }
    return std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
               SKILL_FOLDER_NAME_SYMBOLS.find(c) != std::string_view::npos;
    });
}

Result<ScopeFolder> resolve_scope(const ruvo::RuvoSystem& system, std::string_view scope,
                                  const std::optional<std::string>& project_path,
                                  const std::optional<std::string>& binary) {
    auto user_folder = [&]() -> Result<fs::path> {
        // The config folder depends on the binary, and its error is passed through unchanged.
        auto config = ruvo::agent_config_dir(system, binary);
        if (!config) return std::unexpected(std::move(config.error()));
        return fs::path(*config) / "skills";
    };
    auto agent = scope::resolve_agent_scope(scope, project_path, PROJECT_SKILLS_FOLDER,
                                            SKILL_SCOPE_TEXTS, user_folder);
    if (!agent) return std::unexpected(std::move(agent.error()));
    ScopeFolder folder;
    folder.skills_dir = agent->folder;
    // project_dir is only set when the resolver reports a project, and that is what turns on
    // require_local_project_folders.
    if (agent->project) folder.project_dir = agent->project->path;
    folder.agent = std::move(*agent);
    return folder;
}

Result<ScopeFolder> resolve_skill_scope(const ruvo::RuvoSystem& system, std::string_view scope,
                                        const std::optional<std::string>& project_path,
                                        const std::optional<std::string>& binary,
                                        std::string_view folder_name) {
    if (!is_valid_skill_folder_name(folder_name))
        return std::unexpected(std::string(INVALID_FOLDER_NAME_TEXT));
    auto resolved = resolve_scope(system, scope, project_path, binary);
    if (!resolved) return resolved;
    // The project check includes the skill's own folder, so a link there pointing outside the
    // project is refused.
    if (auto local = require_local_project_folders(*resolved, folder_name); !local)
        return std::unexpected(std::move(local.error()));
    return resolved;
}

Result<fs::path> skills_dir_for_scope(const ruvo::RuvoSystem& system, std::string_view scope,
                                      const std::optional<std::string>& project_path,
                                      const std::optional<std::string>& binary) {
    auto resolved = resolve_scope(system, scope, project_path, binary);
    if (!resolved) return std::unexpected(std::move(resolved.error()));
    return std::move(resolved->skills_dir);
}

Result<void> require_local_project_folders(const ScopeFolder& scope,
                                           std::string_view skill_folder_name) {
    // Non-project scopes need no containment check.
    if (!scope.project_dir) return {};
    const fs::path& project = *scope.project_dir;
    // The checked paths are .ruvo, the skills folder and the backup folder, plus the skill folder
    // when a name is given. An empty name skips that last one.
    std::vector<fs::path> parts = {project / ".ruvo", scope.skills_dir,
                                   project / ".ruvo" / BACKUP_FOLDER};
    if (!skill_folder_name.empty()) parts.push_back(scope.skills_dir / skill_folder_name);
    if (!existing_parts_resolve_within(project, parts))
        return std::unexpected(std::string(PROJECT_SKILLS_UNSAFE_TEXT));
    return {};
}

SkillBackupLocation skill_backup_dir(const fs::path& skills_dir, std::string_view folder_name) {
    fs::path parent = skills_dir.parent_path();
    // The backup folder sits beside the skills folder. For example, /home/u/.cfg/skills gives
    // /home/u/.cfg/BACKUP_FOLDER. If there is no parent, or the parent is the path itself as with
    // "/", the skills folder is used instead.
    fs::path base = parent.empty() || parent == skills_dir ? skills_dir : parent;
    fs::path backup = base / BACKUP_FOLDER;
    // Linux paths are compared exactly: no separator rewriting and no case folding, so two
    // different folders never share a kept copy.
    fs::path canonical = platform::canonical_path(skills_dir).value_or(skills_dir);
    // The first 16 hex characters of each hash form "<a>-<b>.previous", so the same skill name in
    // two skills folders gets two different kept copies.
    std::string a = platform::sha256_hex(canonical.native()).substr(0, 16);
    std::string b = platform::sha256_hex(folder_name).substr(0, 16);
    return SkillBackupLocation{backup, backup / (a + "-" + b + ".previous")};
}

}  // namespace velmo::skills
