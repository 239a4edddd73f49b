// The built-in development-quality skill: checked, then written into a temporary folder beside
// its place and moved in with one no-replace rename, so an existing item of its name is never
// touched and a concurrent installer either wins or finds the skill in place.
#include "platform/uuid.hpp"
#include "skills/skill_folders.hpp"
#include "text/unicode.hpp"

namespace velmo::skills {

namespace fs = std::filesystem;

namespace {

// Validates the carried development-quality skill and installs it into a scope's skills folder.
// checked_manifest rejects the manifest or SKILL.md before any folder is touched.
// install_development_quality_skill then makes the skills folder, opens it once, and does every
// later step relative to that descriptor. An existing item is either accepted as the installed
// skill or refused. Otherwise SKILL.md is written into a hidden temporary folder, which a
// no-replace rename moves into place. install_builtin_development_skill_work resolves the scope,
// runs the install and turns its result into the reply.
Result<BuiltinSkillPackManifest> checked_manifest(const BuiltinSkillContent& content) {
    auto manifest = contract::read_json_text<BuiltinSkillPackManifest>(content.manifest);
    if (!manifest)
        return std::unexpected(text::fill(BUILTIN_MANIFEST_INVALID_TEXT, manifest.error()));
    // The manifest must describe exactly this one skill. A JSON read failure gets the invalid text
    // above, while a well-formed manifest with any other identity, version, folder list,
    // dependency or executable gets the unsafe text.
    const bool safe = manifest->schema == 1 && manifest->id == DEVELOPMENT_SKILL_FOLDER &&
                      !text::trim_white_space(manifest->version).empty() &&
                      manifest->skillFolders.size() == 1 &&
                      manifest->skillFolders.front() == DEVELOPMENT_SKILL_FOLDER &&
                      manifest->dependencies.empty() && manifest->executables.empty();
    if (!safe) return std::unexpected(std::string(BUILTIN_MANIFEST_UNSAFE_TEXT));
    // The name line is found as a substring anywhere in SKILL.md, not as a whole line. An empty
    // skill_md always fails here.
    if (content.skill_md.find(DEVELOPMENT_SKILL_NAME_LINE) == std::string_view::npos ||
        content.skill_md.size() > MAX_SKILL_MD_BYTES)
        return std::unexpected(std::string(BUILTIN_SKILL_INCOMPLETE_TEXT));
    return manifest;
}

// A real folder at `name` holding the skill file or its disabled form as a regular file.
bool holds_installed_skill(int skills_fd, std::string_view name) {
    // The installed check also runs from the failure path, so it must answer false rather than
    // fail when nothing is there.
    auto folder = platform::status_at(skills_fd, name, true);
    if (!folder || folder->kind != platform::FileKind::FOLDER) return false;
    const std::string base(name);
    return platform::is_regular_file_at(skills_fd, base + "/" + std::string(SKILL_FILE)) ||
           platform::is_regular_file_at(skills_fd, base + "/" + std::string(DISABLED_SKILL_FILE));
}

}  // namespace

// When the table holds no SKILL.md, skill_md is empty, and checked_manifest later refuses it as
// incomplete.
BuiltinSkillContent development_quality_content() {
    const auto files = velmo_development_quality_pack_files();
    return {contract::builtin_development_pack_manifest(),
            assets::find_embedded_file(files, SKILL_FILE).value_or(std::string_view{})};
}

Result<DevelopmentSkillInstall> install_development_quality_skill(
    const ScopeFolder& scope, const BuiltinSkillContent& content) {
    auto manifest = checked_manifest(content);
    if (!manifest) return std::unexpected(std::move(manifest.error()));
    // The result carries installed false until the rename succeeds, so every early return of it
    // reports an existing skill.
    DevelopmentSkillInstall result{std::move(*manifest),
                                   scope.skills_dir / DEVELOPMENT_SKILL_FOLDER, false};

    // The local-folder check runs before make_folder_levels, so no folder is created for a scope
    // that fails it.
    if (auto local = require_local_project_folders(scope, DEVELOPMENT_SKILL_FOLDER); !local)
        return std::unexpected(std::move(local.error()));
    if (auto made = make_folder_levels(scope.skills_dir, scope.project_dir); !made)
        return std::unexpected(text::fill(BUILTIN_SKILLS_DIR_FAILED_TEXT, made.error()));
    auto skills_fd = platform::open_dir(scope.skills_dir);
    if (!skills_fd)
        return std::unexpected(text::fill(BUILTIN_SKILLS_DIR_FAILED_TEXT, skills_fd.error().text));
    const int dir = skills_fd->get();

    // A dangling link reads as absent here; the no-replace rename then refuses it.
    if (platform::status_at(dir, DEVELOPMENT_SKILL_FOLDER, true)) {
        // The kind comes from this second call with false, so the existing item is judged by its
        // own kind.
        auto item = platform::status_at(dir, DEVELOPMENT_SKILL_FOLDER, false);
        if (!item)
            return std::unexpected(text::fill(BUILTIN_INSPECT_FAILED_TEXT, item.error().text));
        if (item->kind != platform::FileKind::FOLDER)
            return std::unexpected(std::string(BUILTIN_ITEM_EXISTS_TEXT));
        // An existing folder that holds the skill file is left untouched and reported with
        // installed false.
        if (holds_installed_skill(dir, DEVELOPMENT_SKILL_FOLDER)) return result;
        return std::unexpected(std::string(BUILTIN_FOLDER_EXISTS_TEXT));
    }

    // The UUID makes each attempt's folder name unique, so concurrent installers never share a
    // temporary folder. The leading dot keeps that folder hidden beside the skill.
    const std::string temp = "." + std::string(DEVELOPMENT_SKILL_FOLDER) +
                             std::string(DEVELOPMENT_SKILL_TEMP_INFIX) + platform::uuid_v4();
    if (auto made = platform::make_dir_at(dir, temp); !made)
        return std::unexpected(text::fill(BUILTIN_TEMP_FAILED_TEXT, made.error().text));
    // Every failure after the temporary folder exists goes through here: the folder is removed,
    // then a skill that another installer put in place turns the failure into installed false.
    auto failed = [&](std::string_view pattern,
                      const std::string& cause) -> Result<DevelopmentSkillInstall> {
        (void)platform::remove_tree_at(dir, temp);
        if (holds_installed_skill(dir, DEVELOPMENT_SKILL_FOLDER)) return result;
        return std::unexpected(text::fill(pattern, cause));
    };
    {
        auto temp_fd = platform::open_dir_at(dir, temp);
        if (!temp_fd) return failed(BUILTIN_WRITE_FAILED_TEXT, temp_fd.error().text);
        auto file = platform::create_file_at(temp_fd->get(), SKILL_FILE);
        if (!file) return failed(BUILTIN_WRITE_FAILED_TEXT, file.error().text);
        if (auto written = platform::write_all_fd(file->get(), content.skill_md); !written)
            return failed(BUILTIN_WRITE_FAILED_TEXT, written.error().text);
    }
    platform::fault_point("skills:builtin-publish");
    // The rename refuses any existing target. When a concurrent installer wins, failed finds its
    // skill and answers installed false.
    if (auto moved = platform::rename_no_replace_at(dir, temp, dir, DEVELOPMENT_SKILL_FOLDER);
        !moved)
        return failed(BUILTIN_RENAME_FAILED_TEXT, moved.error().text);
    result.installed = true;
    return result;
}

Result<BuiltinSkillInstallResult> install_builtin_development_skill_work(
    const ruvo::RuvoSystem& system, const InstallBuiltinDevelopmentSkillRequest& request,
    const BuiltinSkillContent& content) {
    auto scope = resolve_scope(system, request.scope, request.projectPath, request.binary);
    if (!scope) return std::unexpected(std::move(scope.error()));
    auto installed = install_development_quality_skill(*scope, content);
    if (!installed) return std::unexpected(std::move(installed.error()));
    BuiltinSkillInstallResult reply;
    reply.packName = installed->manifest.name;
    reply.skillFolder = std::string(DEVELOPMENT_SKILL_FOLDER);
    reply.scope = request.scope;
    reply.skillPath = text::to_valid_utf8(installed->skill_folder.native());
    reply.installed = installed->installed;
    // Exactly one of installed and alreadyInstalled is true in every reply.
    reply.alreadyInstalled = !installed->installed;
    reply.requiresNewSession = installed->manifest.requiresNewSession;
    return reply;
}

}  // namespace velmo::skills
