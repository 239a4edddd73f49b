// Switching a skill off and on by renaming its SKILL.md; nothing else in the folder changes.
#include <fcntl.h>

#include "platform/filesystem.hpp"
#include "skills/skills.hpp"
#include "text/unicode.hpp"

namespace velmo::skills {

using platform::FileKind;

Result<std::string> set_skill_enabled(const ruvo::RuvoSystem& system,
                                      const SetRuvoSkillEnabledRequest& request) {
    auto scope = resolve_skill_scope(system, request.scope, request.projectPath, request.binary,
                                     request.folderName);
    if (!scope) return std::unexpected(std::move(scope.error()));

    std::filesystem::path skill_folder = scope->skills_dir / request.folderName;
    auto folder = platform::status_at(AT_FDCWD, skill_folder.native(), true);
    if (!folder || folder->kind != FileKind::FOLDER)
        return std::unexpected(std::string(SKILL_FOLDER_MISSING_TEXT));
    auto dir = platform::open_dir(skill_folder);
    if (!dir) return std::unexpected(std::string(SKILL_FOLDER_MISSING_TEXT));
    const int fd = dir->get();

    if (request.enabled) {
        if (!platform::is_regular_file_at(fd, SKILL_FILE)) {
            if (!platform::is_regular_file_at(fd, DISABLED_SKILL_FILE))
                return std::unexpected(std::string(DISABLED_FILE_MISSING_TEXT));
            // The one rename of the area that may replace: an item named SKILL.md that is not
            // a regular file does not make the skill enabled.
            auto renamed = platform::rename_replace_at(fd, DISABLED_SKILL_FILE, fd, SKILL_FILE);
            if (!renamed)
                return std::unexpected(text::fill(ENABLE_FAILED_TEXT, renamed.error().text));
        }
    } else if (platform::is_regular_file_at(fd, SKILL_FILE)) {
        // Anything already named like the disabled file, a dangling link included, would be lost.
        if (platform::status_at(fd, DISABLED_SKILL_FILE, false))
            return std::unexpected(std::string(DISABLED_FILE_EXISTS_TEXT));
        auto renamed = platform::rename_no_replace_at(fd, SKILL_FILE, fd, DISABLED_SKILL_FILE);
        if (!renamed) {
            if (renamed.error().code == EEXIST)
                return std::unexpected(std::string(DISABLED_FILE_EXISTS_TEXT));
            return std::unexpected(text::fill(DISABLE_FAILED_TEXT, renamed.error().text));
        }
    }
    return text::to_valid_utf8(skill_folder.native());
}

}  // namespace velmo::skills
