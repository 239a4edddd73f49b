// Skills inside the area: the import preview, and the import, update and rollback.
#pragma once

#include "skills/digests.hpp"

namespace velmo::skills {

// ---------------------------------------------------------------- import preview

// The skills of the chosen folder `source_root`: the folder itself as "." when it holds SKILL.md
// as a regular file (lstat); otherwise each direct subfolder (not a link) holding a regular
// SKILL.md, stably sorted with compare_names_case_insensitive. Failure: SOURCE_LIST_FAILED_TEXT,
// SOURCE_ENTRY_FAILED_TEXT. Caller's thread.
Result<std::vector<SourceSkill>> scan_skill_source(const std::filesystem::path& source_root);

// The folder name a source skill is installed under: its name, or for "." the last component of
// `source_root` (empty when that is missing or not valid UTF-8). Any thread.
std::string skill_target_folder_name(const SourceSkill& skill,
                                     const std::filesystem::path& source_root);

// One preview candidate and its size for the pack step (tree bytes plus document bytes,
// saturating; 0 when the scan failed).
struct BuiltCandidate {
    SkillImportCandidate candidate;
    std::uint64_t size = 0;
};

// The candidate for `skill` of `source_root`, compared with what lies in `target_folder` (the
// scope's skills folder). Warnings in order: read_skill_md's text, UNSUPPORTED_FOLDER_NAME_TEXT;
// a failed scan's text replaces them; NO_LICENSE_TEXT only when no other warning (the candidate
// stays compatible). The status comes from skill_update_status with the manifest's id and
// version as written ("unmanaged" without looking when the target name breaks the folder-name
// rule); a change summary only for "update-available". Never fails; reads only. Caller's thread.
BuiltCandidate build_skill_candidate(const SourceSkill& skill,
                                     const std::filesystem::path& source_root,
                                     const std::filesystem::path& target_folder,
                                     const std::optional<ManifestRead>& manifest);

// The work of `preview_skill_import`: expands `sourcePath` (environment of `system`),
// canonicalises it, requires a folder, resolves the scope ("user" when absent), finds the source
// skills, reads the pack manifest, builds the candidates (with a manifest: the declared folders
// in manifest order) and, with a manifest, the pack step and the lock. Creates and writes
// nothing. Failure: PREVIEW_SOURCE_INVALID_TEXT, PREVIEW_SOURCE_NOT_FOLDER_TEXT, the scope's
// texts, scan_skill_source's texts, the MANIFEST_* texts, PACK_SKILL_UNVERIFIED_TEXT (a
// declared skill whose scan failed), PACK_TOO_LARGE_TEXT, PACK_LOCK_FAILED_TEXT. Pool thread
// under SKILLS_TASK_LOCK.
Result<SkillImportPreview> preview_skill_source(const ruvo::RuvoSystem& system,
                                                const SkillImportPreviewRequest& request);

// ---------------------------------------------------------------- import, update, rollback
//
// Every move below is a no-replace rename inside one file system; nothing is copied twice. A
// folder is removed on failure only when it is still the one this call created (same device
// and inode), never one another program put in its place.

using contract::ImportSkillsRequest;
using contract::ImportSkillsResult;
using contract::RollbackRuvoSkillRequest;
using contract::SkillRollbackResult;

// A folder this process created: where, and which inode it was.
struct CreatedFolder {
    std::filesystem::path path;
    dev_t device = 0;
    ino_t inode = 0;
};

// Bytes and files copied into one skill so far (bytes saturate).
struct CopyCounters {
    std::uint64_t bytes = 0;
    std::uint64_t files = 0;
};

// Copies the open folder `source_fd` into the open, empty folder `destination_fd` at `depth`
// (0: the skill folder, whose PROVENANCE_FILE is skipped). Entries are listed with their
// statuses; each file is opened without following links, must be the listed inode, and is
// created exclusively with its permission bits (mode & 0777); subfolders are made with one
// exclusive mkdirat each. Failure: TREE_TOO_DEEP_TEXT, COPY_FOLDER_FAILED_TEXT,
// TREE_FOLDER_UNREADABLE_TEXT, TREE_FILE_UNREADABLE_TEXT, TREE_LINK_TEXT, TREE_LIMITS_TEXT,
// SKILL_MD_TOO_LARGE_TEXT, COPY_FILE_FAILED_TEXT; what was copied stays (the caller removes
// the destination). Caller's thread.
Result<void> copy_skill_tree(int source_fd, int destination_fd, int depth, CopyCounters& counters);

// A new skill installed by import_one_skill: its import digest and the folder it made.
struct ImportedSkill {
    std::string sha256;
    CreatedFolder folder;
};

// Installs `source_folder` at `destination` (which must not exist), in the skills folder open as
// `skills_fd` (holder, copy and rename go through it): the copy is built in a
// folder of the same name inside a ".stage-" holder of the skills folder, the source documents
// added, the copy checked against the source and the provenance written (schema 2 with the
// installed tree digest); then it is renamed into place without replacing anything and the
// holder removed. On failure the holder is removed again; a process killed halfway leaves at
// most that holder, which the listing never takes for a skill. Failure: the IMPORT_* texts of
// the copy and documents, copy_skill_tree's, installed_tree_digest's and
// write_skill_provenance's texts, COPY_FOLDER_FAILED_TEXT (also when the destination appeared
// meanwhile). Caller's thread.
Result<ImportedSkill> import_one_skill(int skills_fd, const std::filesystem::path& source_folder,
                                       const std::filesystem::path& source_root,
                                       const std::filesystem::path& destination,
                                       std::string_view source_name,
                                       const std::optional<std::string>& expected_sha256,
                                       const std::optional<SkillPackDetails>& pack);

// One successful update, kept until its import call ends: the installed folder (now holding
// the new version, identified by inode), the kept previous version and the older copy moved
// aside, if any.
struct UpdateRecord {
    CreatedFolder installed;
    std::filesystem::path previous;
    std::optional<std::filesystem::path> older;
};

// Makes sure `backup_dir` exists as a plain folder (created with missing parents). In the
// project scope (`project_dir` given) missing levels are made one at a time without following
// links, and the backup folder and its parent must then resolve inside the project folder.
// Failure: BACKUP_INSPECT_FAILED_TEXT, BACKUP_PREPARE_FAILED_TEXT, BACKUP_UNSAFE_TEXT,
// PROJECT_SKILLS_UNSAFE_TEXT. Caller's thread.
Result<void> prepare_rollback_root(const std::filesystem::path& backup_dir,
                                   const std::optional<std::filesystem::path>& project_dir);

// The safe update: the installed skill at `installed` (in `scope`'s skills folder) is replaced by
// the source skill, built first in a ".stage-" folder of the backup folder; the installed version
// becomes the kept previous version and an earlier kept copy is moved to ".old-" until the call
// ends. A disabled installed skill stays disabled. Failure: the UPDATE_* and BACKUP_* texts,
// import_one_skill's and installed_tree_digest's texts, with what stays as documented beside
// each step. Caller's thread.
Result<UpdateRecord> update_installed_skill(
    const std::filesystem::path& source_folder, const std::filesystem::path& source_root,
    const ScopeFolder& scope, const std::filesystem::path& installed, std::string_view source_name,
    const std::optional<std::string>& expected_sha256,
    const std::optional<std::string>& expected_pack_lock,
    std::string_view expected_installed_sha256, const std::optional<SkillPackDetails>& pack);

// Puts an updated skill and its kept copies back as they were before the update. Best effort.
void restore_after_failed_update(const UpdateRecord& record);
// Removes the record's older copy, if any; a failure is ignored.
void discard_older_copy(const UpdateRecord& record);

// The work of `import_skills`: plans every chosen skill, installs new ones, updates those with
// an expected installed digest and skips the others; all or nothing (one journal undone in
// reverse order). Failure: the IMPORT_* texts, the wrapped texts of import_one_skill and
// update_installed_skill, the scope's and the source's texts. Pool thread under
// SKILLS_TASK_LOCK.
Result<ImportSkillsResult> import_skill_selection(const ruvo::RuvoSystem& system,
                                                  const ImportSkillsRequest& request);

// The work of `rollback_ruvo_skill`: exchanges the installed skill and its kept previous
// version through a ".swap-" folder, when both are real folders and match their provenance.
// Failure: INVALID_FOLDER_NAME_TEXT, the scope's texts, the BACKUP_* texts, the ROLLBACK_*
// texts, UPDATE_INSTALLED_UNSAFE_TEXT, UPDATE_PREVIOUS_UNSAFE_TEXT, installed_tree_digest's
// texts. Pool thread under SKILLS_TASK_LOCK.
Result<SkillRollbackResult> rollback_skill(const ruvo::RuvoSystem& system,
                                           const RollbackRuvoSkillRequest& request);

}  // namespace velmo::skills
