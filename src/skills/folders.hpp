// Skills inside the area: where each scope's skills live, reading SKILL.md, the listing, and
// enabling and disabling a skill.
#pragma once

#include "skills/names.hpp"

namespace velmo::skills {

// ---------------------------------------------------------------- scopes and folders

// 1 to 100 bytes of A-Z, a-z, 0-9, "-", "." and "_", neither "." nor "..". Any thread.
bool is_valid_skill_folder_name(std::string_view name);

// A scope's skills folder and, for the project scope, the canonical project folder; `agent`
// holds the project folder open for the writes beneath it.
struct ScopeFolder {
    std::filesystem::path skills_dir;
    std::optional<std::filesystem::path> project_dir;
    scope::AgentScope agent;
};

// Resolves `scope` through scope::resolve_agent_scope: "project" opens the project folder
// (trimmed, canonical, a folder), giving <canonical>/.ruvo/skills; "user" asks the agent for its
// configuration folder (with `binary`) and gives <folder>/skills. Creates nothing. Failure:
// PROJECT_REQUIRED_TEXT, PROJECT_INVALID_TEXT, PROJECT_MISSING_TEXT, INVALID_SCOPE_TEXT or the
// agent's text.
Result<ScopeFolder> resolve_scope(const ruvo::RuvoSystem& system, std::string_view scope,
                                  const std::optional<std::string>& project_path,
                                  const std::optional<std::string>& binary);

// resolve_scope for an operation on the one skill `folder_name`: the name rule first (nothing is
// resolved for a bad name), then the project-scope write check including the skill folder.
// Failure: INVALID_FOLDER_NAME_TEXT, resolve_scope's texts, PROJECT_SKILLS_UNSAFE_TEXT.
Result<ScopeFolder> resolve_skill_scope(const ruvo::RuvoSystem& system, std::string_view scope,
                                        const std::optional<std::string>& project_path,
                                        const std::optional<std::string>& binary,
                                        std::string_view folder_name);

// resolve_scope's skills folder.
Result<std::filesystem::path> skills_dir_for_scope(const ruvo::RuvoSystem& system,
                                                   std::string_view scope,
                                                   const std::optional<std::string>& project_path,
                                                   const std::optional<std::string>& binary);

// Before any write in the project scope: the existing parts of .ruvo/skills,
// .ruvo/.velmo-skill-backups and, when given, the skill folder must resolve inside the
// canonical project folder (a cloned project may ship them as links leading elsewhere).
// Missing parts pass. The user scope always passes. Failure: PROJECT_SKILLS_UNSAFE_TEXT.
Result<void> require_local_project_folders(const ScopeFolder& scope,
                                           std::string_view skill_folder_name = {});

// Where a skill's kept previous version lives: <parent of skills_dir>/.velmo-skill-backups
// (skills_dir itself when it has no parent) and, inside it, "{A}-{B}.previous" with A the first
// 16 hex digits of the SHA-256 of the canonical skills folder's path bytes (the path unchanged
// when it cannot be canonicalised) and B those of the folder name's bytes. Creates nothing.
struct SkillBackupLocation {
    std::filesystem::path backup_dir;
    std::filesystem::path previous_dir;
};
SkillBackupLocation skill_backup_dir(const std::filesystem::path& skills_dir,
                                     std::string_view folder_name);

// ---------------------------------------------------------------- SKILL.md and the listing

struct SkillText {
    std::string name;
    std::string description;
};

// Name and description from the front matter of SKILL.md (or, when SKILL.md is not a regular
// file, SKILL.md.ruvo-disabled) of `skill_folder`. The name falls back to the folder name (shown
// as valid UTF-8); a description over 500 bytes is cut at the last character boundary at or
// before byte 500. Failure: SKILL_MD_UNREADABLE_TEXT (not a regular file once opened, a link
// included), SKILL_MD_TOO_LARGE_TEXT (more than 1 MiB actually read, whatever the size said),
// SKILL_MD_NOT_UTF8_TEXT.
Result<SkillText> read_skill_md(std::string_view folder_name,
                                const std::filesystem::path& skill_folder);

// One listed skill: SKILL.md, provenance and the kept previous version's provenance. Failure:
// read_skill_md's text (provenance problems read as not imported).
Result<InstalledSkill> read_installed_skill(const std::filesystem::path& skills_dir,
                                            std::string_view folder_name,
                                            const std::filesystem::path& skill_folder,
                                            std::string_view scope);

// The skills of one skills folder (followed if it is a link), sorted by folder name with
// compare_names_case_insensitive (stable). A direct subfolder that is not a link counts when it
// holds SKILL.md or SKILL.md.ruvo-disabled as a regular file. A folder that cannot be stat'ed
// lists as empty. Failure: LIST_FAILED_TEXT, ENTRY_FAILED_TEXT, or the first record's text.
Result<std::vector<InstalledSkill>> list_skills_in_folder(const std::filesystem::path& skills_dir,
                                                          std::string_view scope);

// The user scope's skills, then the project's when `projectPath` is not blank, stably sorted by
// name with compare_names_case_insensitive. Failure: the first text of any step.
Result<std::vector<InstalledSkill>> collect_ruvo_skills(const ruvo::RuvoSystem& system,
                                                        const ListRuvoSkillsRequest& request);

// ---------------------------------------------------------------- enabling

// Renames SKILL.md to SKILL.md.ruvo-disabled or back; a skill already in the asked state is
// left alone. Disabling never replaces anything (an existing item of the disabled name, a
// dangling link included, refuses); enabling may replace. Returns the skill folder's path.
// Failure: INVALID_FOLDER_NAME_TEXT (before the scope is resolved), the scope's texts,
// PROJECT_SKILLS_UNSAFE_TEXT, SKILL_FOLDER_MISSING_TEXT, DISABLED_FILE_MISSING_TEXT,
// ENABLE_FAILED_TEXT, DISABLED_FILE_EXISTS_TEXT, DISABLE_FAILED_TEXT. After a failure nothing
// has changed.
Result<std::string> set_skill_enabled(const ruvo::RuvoSystem& system,
                                      const SetRuvoSkillEnabledRequest& request);

}  // namespace velmo::skills
