// Reading SKILL.md and listing the installed skills of both scopes.
#include <fcntl.h>

#include <algorithm>

#include "lib/path_helpers.hpp"
#include "platform/filesystem.hpp"
#include "skills/skills.hpp"
#include "text/unicode.hpp"

namespace velmo::skills {

namespace fs = std::filesystem;
using platform::FileKind;

namespace {

// A front-matter value: trimmed, then every straight quote at either end removed.
std::string_view front_matter_value(std::string_view raw) {
    // Leading and trailing quotes are stripped one at a time and of either kind, so `  "'Tool'" `
    // becomes `Tool`, and a value made only of quotes ends up empty; quotes inside the value stay.
    std::string_view value = text::trim_white_space(raw);
    while (!value.empty() && (value.front() == '"' || value.front() == '\''))
        value.remove_prefix(1);
    while (!value.empty() && (value.back() == '"' || value.back() == '\'')) value.remove_suffix(1);
    return value;
}

// The longest prefix of valid UTF-8 `text` of at most `max_bytes` that ends on a character
// boundary.
std::string_view cut_at_boundary(std::string_view text, std::size_t max_bytes) {
    if (text.size() <= max_bytes) return text;
    // Here text.size() exceeds max_bytes, so text[cut] is in range and is the first byte left out.
    // While it is a UTF-8 continuation byte (10xxxxxx), the cut moves back. With max 500 and a
    // two-byte character at bytes 499 and 500, byte 500 is a continuation byte, so 499 bytes are
    // kept.
    std::size_t cut = max_bytes;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    return text.substr(0, cut);
}

// Fields are read only when the text begins with "---" and a later line begins with "---". Keys
// must start the line exactly as "name:" or "description:", and a later key overwrites an earlier
// one. Without a closing marker nothing is read, and the folder name is used.
SkillText parse_front_matter(std::string_view text, std::string_view folder_name) {
    std::optional<std::string_view> name;
    std::optional<std::string_view> description;
    if (text.starts_with("---")) {
        // The block starts right after the opening dashes, so its first line is normally empty and
        // matches no key.
        std::string_view rest = text.substr(3);
        std::size_t end = rest.find("\n---");
        if (end != std::string_view::npos) {
            std::string_view block = rest.substr(0, end);
            while (true) {
                std::size_t eol = block.find('\n');
                std::string_view line = block.substr(0, eol);
                // Without this, files saved with CRLF endings would keep a carriage return at the
                // end of each value.
                if (line.ends_with('\r')) line.remove_suffix(1);
                if (line.starts_with("name:"))
                    name = front_matter_value(line.substr(5));
                else if (line.starts_with("description:"))
                    description = front_matter_value(line.substr(12));
                if (eol == std::string_view::npos) break;
                block.remove_prefix(eol + 1);
            }
        }
    }
    SkillText out;
    // A blank or absent name falls back to the folder name, made valid UTF-8 because folder names
    // need not be.
    if (name && !text::trim_white_space(*name).empty())
        out.name = std::string(*name);
    else
        out.name = text::to_valid_utf8(folder_name);
    // The description is kept even when empty and is capped at MAX_DESCRIPTION_BYTES; the whole
    // file was checked as UTF-8 before parsing, which cut_at_boundary relies on.
    if (description)
        out.description = std::string(cut_at_boundary(*description, MAX_DESCRIPTION_BYTES));
    return out;
}

}  // namespace

// Reads SKILL.md, or the disabled file when SKILL.md is not a regular file, so a disabled skill
// still lists with its name and description.
Result<SkillText> read_skill_md(std::string_view folder_name, const fs::path& skill_folder) {
    auto dir = platform::open_dir_at(AT_FDCWD, skill_folder.native(), false);
    if (!dir) return std::unexpected(text::fill(SKILL_MD_UNREADABLE_TEXT, dir.error().text));
    std::string_view chosen =
        platform::is_regular_file_at(dir->get(), SKILL_FILE) ? SKILL_FILE : DISABLED_SKILL_FILE;
    auto opened = platform::open_regular_file_at(dir->get(), chosen, false);
    if (!opened) return std::unexpected(text::fill(SKILL_MD_UNREADABLE_TEXT, opened.error().text));
    if (opened->info.st_size > static_cast<off_t>(MAX_SKILL_MD_BYTES))
        return std::unexpected(std::string(SKILL_MD_TOO_LARGE_TEXT));
    // The size said may be stale: what is actually read decides.
    auto read = platform::read_fd_bounded(opened->fd.get(), MAX_SKILL_MD_BYTES);
    if (!read) return std::unexpected(text::fill(SKILL_MD_NOT_UTF8_TEXT, read.error()));
    // Reading at most MAX_SKILL_MD_BYTES and reporting truncation means a file that grew after the
    // size check is still refused as too large.
    if (read->truncated) return std::unexpected(std::string(SKILL_MD_TOO_LARGE_TEXT));
    if (!text::is_valid_utf8(read->bytes))
        return std::unexpected(
            text::fill(SKILL_MD_NOT_UTF8_TEXT, "o arquivo contém bytes que não formam UTF-8"));
    return parse_front_matter(read->bytes, folder_name);
}

// Builds one listing entry: the display fields come from read_skill_md, import details only when
// the folder's provenance can be read, and rollback fields from the provenance of the kept
// previous version at the backup location.
Result<InstalledSkill> read_installed_skill(const fs::path& skills_dir,
                                            std::string_view folder_name,
                                            const fs::path& skill_folder, std::string_view scope) {
    auto text = read_skill_md(folder_name, skill_folder);
    if (!text) return std::unexpected(std::move(text.error()));
    InstalledSkill skill;
    skill.name = std::move(text->name);
    skill.description = std::move(text->description);
    skill.folderName = text::to_valid_utf8(folder_name);
    skill.scope = std::string(scope);
    skill.path = path_text(skill_folder);
    auto enabled = platform::status_at(AT_FDCWD, (skill_folder / SKILL_FILE).native(), false);
    // Enabled means SKILL.md itself is a plain file; a skill read through the disabled file lists
    // as disabled.
    skill.enabled = enabled && enabled->kind == FileKind::FILE;
    if (auto provenance = read_skill_provenance(skill_folder)) {
        skill.imported = true;
        skill.importSource = std::move(provenance->sourceName);
        skill.sha256 = std::move(provenance->sha256);
        skill.licenseFiles = std::move(provenance->licenseFiles);
        skill.pack = std::move(provenance->pack);
    }
    SkillBackupLocation backup = skill_backup_dir(skills_dir, folder_name);
    if (auto previous = read_skill_provenance(backup.previous_dir)) {
        // Rollback is offered only when the previous version's provenance holds an installed-tree
        // digest in hex SHA-256 form; its pack version is shown when that provenance has pack
        // details.
        skill.rollbackAvailable =
            previous->installedTreeSha256 && is_hex_sha256(*previous->installedTreeSha256);
        if (previous->pack) skill.rollbackVersion = previous->pack->version;
    }
    return skill;
}

Result<std::vector<InstalledSkill>> list_skills_in_folder(const fs::path& skills_dir,
                                                          std::string_view scope) {
    std::vector<InstalledSkill> skills;
    // A skills folder that is not there yet lists as empty.
    if (!platform::status_at(AT_FDCWD, skills_dir.native(), true)) return skills;
    auto dir = platform::open_dir(skills_dir);
    if (!dir) return std::unexpected(text::fill(LIST_FAILED_TEXT, dir.error().text));
    auto entries = platform::list_dir(dir->get());
    if (!entries) return std::unexpected(text::fill(ENTRY_FAILED_TEXT, entries.error().text));

    std::vector<std::string> names;
    for (auto& entry : *entries) {
        // Only entries listed as folders count; one that cannot be opened, or that holds neither
        // skill file as a regular file, is skipped without failing the listing.
        if (entry.kind != FileKind::FOLDER) continue;
        auto sub = platform::open_dir_at(dir->get(), entry.name, false);
        if (!sub) continue;
        if (platform::is_regular_file_at(sub->get(), SKILL_FILE) ||
            platform::is_regular_file_at(sub->get(), DISABLED_SKILL_FILE))
            names.push_back(std::move(entry.name));
    }
    std::stable_sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
        return compare_names_case_insensitive(a, b);
    });
    for (const auto& name : names) {
        auto skill = read_installed_skill(skills_dir, name, skills_dir / name, scope);
        // One skill that fails to read fails the listing of the whole folder.
        if (!skill) return std::unexpected(std::move(skill.error()));
        skills.push_back(std::move(*skill));
    }
    return skills;
}

Result<std::vector<InstalledSkill>> collect_ruvo_skills(const ruvo::RuvoSystem& system,
                                                        const ListRuvoSkillsRequest& request) {
    // The user scope is always listed; the project scope only when a non-blank project path is
    // given. A failure in either scope fails the call.
    auto user_dir = skills_dir_for_scope(system, scope::USER, request.projectPath, request.binary);
    if (!user_dir) return std::unexpected(std::move(user_dir.error()));
    auto skills = list_skills_in_folder(*user_dir, scope::USER);
    if (!skills) return skills;
    if (request.projectPath && !text::trim_white_space(*request.projectPath).empty()) {
        auto project_dir =
            skills_dir_for_scope(system, scope::PROJECT, request.projectPath, request.binary);
        if (!project_dir) return std::unexpected(std::move(project_dir.error()));
        auto project = list_skills_in_folder(*project_dir, scope::PROJECT);
        if (!project) return project;
        std::move(project->begin(), project->end(), std::back_inserter(*skills));
    }
    // The merged list is ordered by display name, not folder name; because the sort is stable,
    // equal names keep user entries ahead of project entries.
    std::stable_sort(skills->begin(), skills->end(),
                     [](const InstalledSkill& a, const InstalledSkill& b) {
                         return compare_names_case_insensitive(a.name, b.name);
                     });
    return skills;
}

}  // namespace velmo::skills
