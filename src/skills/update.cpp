// The safe update of an installed skill, the backup folder, the undo of an update and the
// rollback that exchanges a skill with its kept previous version. Every move is a no-replace
// rename; nothing is copied.
#include <fcntl.h>

#include "lib/path_helpers.hpp"
#include "platform/filesystem.hpp"
#include "skills/skill_folders.hpp"
#include "skills/skills.hpp"
#include "text/unicode.hpp"

namespace velmo::skills {

namespace fs = std::filesystem;
using platform::FileKind;

namespace {

bool exists_no_follow(const fs::path& path) {
    return platform::status_at(AT_FDCWD, path.native(), false).has_value();
}

// A real folder, not a link, on the device `device` (0: any).
bool is_plain_folder(const fs::path& path, dev_t device) {
    auto status = platform::status_at(AT_FDCWD, path.native(), false);
    return status && status->kind == FileKind::FOLDER && (device == 0 || status->device == device);
}

// A skill that was disabled keeps that state across an update: SKILL.md of the new version is
// renamed inside the staging folder before it is moved in.
bool is_disabled(const fs::path& folder) {
    auto fd = platform::open_dir_at(AT_FDCWD, folder.native(), false);
    if (!fd) return false;
    return !platform::is_regular_file_at(fd->get(), SKILL_FILE) &&
           platform::is_regular_file_at(fd->get(), DISABLED_SKILL_FILE);
}

Result<void> carry_disabled_state(const fs::path& staging) {
    auto fd = platform::open_dir_at(AT_FDCWD, staging.native(), false);
    if (!fd) return std::unexpected(std::move(fd.error().text));
    auto moved =
        platform::rename_no_replace_at(fd->get(), SKILL_FILE, fd->get(), DISABLED_SKILL_FILE);
    if (!moved) return std::unexpected(std::move(moved.error().text));
    return {};
}

}  // namespace

// Gets the skill's backup folder ready for an update or a rollback. An existing item is accepted
// only when it is a real folder. A missing one is created with its missing parents and then
// checked again. Only the error "missing" leads to creation; any other inspection failure, such as
// a permission error, is reported with the system's text.
Result<void> prepare_rollback_root(const fs::path& backup_dir,
                                   const std::optional<fs::path>& project_dir) {
    // In the project scope the backup folder and its parent must stay inside the project, also
    // when a link was put in place of one of them after the scope was checked.
    auto inside_project = [&] {
        // Both the parent and the backup folder itself are checked, so a link swapped in at either
        // level is refused.
        const fs::path parts[] = {backup_dir.parent_path(), backup_dir};
        return !project_dir || existing_parts_resolve_within(*project_dir, parts);
    };
    auto status = platform::status_at(AT_FDCWD, backup_dir.native(), false);
    if (status) {
        if (status->kind != FileKind::FOLDER)
            return std::unexpected(std::string(BACKUP_UNSAFE_TEXT));
        if (!inside_project()) return std::unexpected(std::string(PROJECT_SKILLS_UNSAFE_TEXT));
        return {};
    }
    // Any status error other than "missing" stops here, so nothing is created over an item that
    // could not be read.
    if (!status.error().missing())
        return std::unexpected(text::fill(BACKUP_INSPECT_FAILED_TEXT, status.error().text));
    if (auto made = make_folder_levels(backup_dir, project_dir); !made)
        return std::unexpected(text::fill(BACKUP_PREPARE_FAILED_TEXT, made.error()));
    // The project check and the second status run after creation because another process could
    // have put something else at the path between the creation and here.
    if (!inside_project()) return std::unexpected(std::string(PROJECT_SKILLS_UNSAFE_TEXT));
    status = platform::status_at(AT_FDCWD, backup_dir.native(), false);
    if (!status)
        return std::unexpected(text::fill(BACKUP_INSPECT_FAILED_TEXT, status.error().text));
    if (status->kind != FileKind::FOLDER) return std::unexpected(std::string(BACKUP_UNSAFE_TEXT));
    return {};
}

// Replaces an installed pack skill with a freshly imported version and keeps the old one as the
// previous copy. Every check runs before anything moves: the pack and its confirmed lock, a real
// installed folder, schema-2 provenance with a tree digest from the same pack, no local edits, and
// no change since the preview. The new version is then staged in the backup folder. The swap uses
// only no-replace renames. The returned record lets restore_after_failed_update or
// discard_older_copy finish the work.
Result<UpdateRecord> update_installed_skill(const fs::path& source_folder,
                                            const fs::path& source_root, const ScopeFolder& scope,
                                            const fs::path& installed, std::string_view source_name,
                                            const std::optional<std::string>& expected_sha256,
                                            const std::optional<std::string>& expected_pack_lock,
                                            std::string_view expected_installed_sha256,
                                            const std::optional<SkillPackDetails>& pack) {
    if (!pack) return std::unexpected(std::string(UPDATE_NEEDS_PACK_TEXT));
    // A missing lock counts as unconfirmed; hex case is ignored, so "AB12" matches "ab12".
    if (!expected_pack_lock || !same_hex_ignoring_case(*expected_pack_lock, pack->lockSha256))
        return std::unexpected(std::string(UPDATE_CONFIRM_PACK_TEXT));
    auto status = platform::status_at(AT_FDCWD, installed.native(), false);
    if (!status)
        return std::unexpected(text::fill(UPDATE_INSTALLED_UNREADABLE_TEXT, status.error().text));
    if (status->kind != FileKind::FOLDER)
        return std::unexpected(std::string(UPDATE_INSTALLED_UNSAFE_TEXT));
    auto provenance = read_skill_provenance(installed);
    if (!provenance) return std::unexpected(std::string(UPDATE_NO_PROVENANCE_TEXT));
    // Only schema 2 with a recorded tree digest can prove the installed files are untouched;
    // anything else is refused as legacy.
    if (provenance->schema != 2 || !provenance->installedTreeSha256)
        return std::unexpected(std::string(UPDATE_LEGACY_TEXT));
    if (!provenance->pack || provenance->pack->id != pack->id)
        return std::unexpected(std::string(UPDATE_OTHER_PACK_TEXT));
    auto digest = installed_tree_digest(installed);
    if (!digest) return std::unexpected(std::move(digest.error()));
    // Two distinct refusals: the first means the files differ from what was installed, the second
    // means they differ from what the preview showed.
    if (digest->treeSha256 != *provenance->installedTreeSha256)
        return std::unexpected(std::string(UPDATE_LOCAL_CHANGES_TEXT));
    if (digest->treeSha256 != expected_installed_sha256)
        return std::unexpected(std::string(UPDATE_CHANGED_SINCE_PREVIEW_TEXT));

    const std::string folder_name = installed.filename().native();
    const SkillBackupLocation backup = skill_backup_dir(scope.skills_dir, folder_name);
    if (auto prepared = prepare_rollback_root(backup.backup_dir, scope.project_dir); !prepared)
        return std::unexpected(std::move(prepared.error()));

    // A name another process takes meanwhile is retried with a new suffix, never shared.
    auto built = import_new_skill(
        source_folder, source_root,
        [&] { return create_unique_folder(backup.backup_dir, ".stage-"); }, source_name,
        expected_sha256, pack);
    // From here on the staged folder exists, so every failure goes through `fail`, which removes
    // it only while its path still holds the same device and inode.
    if (!built) return std::unexpected(std::move(built.error()));
    const fs::path staging = built->folder.path;
    const CreatedFolder staged = built->folder;
    auto fail = [&](std::string message) -> Result<UpdateRecord> {
        remove_created_folder(staged);
        return std::unexpected(std::move(message));
    };

    // The installed tree is hashed again because importing takes time; an edit made meanwhile
    // would otherwise be moved away as the previous copy without having been seen.
    auto again = installed_tree_digest(installed);
    if (!again) return fail(std::move(again.error()));
    if (again->treeSha256 != expected_installed_sha256)
        return fail(std::string(UPDATE_CHANGED_WHILE_STAGING_TEXT));
    // The disabled state is carried over by renaming SKILL.md inside the staging folder, before
    // that folder becomes visible as the skill.
    if (is_disabled(installed)) {
        if (auto carried = carry_disabled_state(staging); !carried)
            return fail(text::fill(UPDATE_KEEP_FAILED_TEXT, carried.error()));
    }

    // Holds where an earlier kept copy was parked, so it can be put back on failure or removed
    // later by discard_older_copy.
    std::optional<fs::path> moved_older;
    auto previous_status = platform::status_at(AT_FDCWD, backup.previous_dir.native(), false);
    if (!previous_status && !previous_status.error().missing())
        return fail(text::fill(UPDATE_PREVIOUS_UNREADABLE_TEXT, previous_status.error().text));
    if (previous_status) {
        // A link planted as the kept copy, even a dangling one, is refused and left in place.
        if (previous_status->kind != FileKind::FOLDER)
            return fail(std::string(UPDATE_PREVIOUS_UNSAFE_TEXT));
        // unused_name only picks a name; if another process takes it first, the no-replace rename
        // fails rather than overwriting.
        const fs::path older = unused_name(backup.backup_dir, ".old-");
        if (auto moved = move_no_replace(backup.previous_dir, older); !moved)
            return fail(text::fill(UPDATE_OLDER_MOVE_FAILED_TEXT, moved.error()));
        moved_older = older;
    }
    // Best effort: a failed move back leaves the older copy under its parked name.
    auto put_older_back = [&] {
        if (moved_older) (void)move_no_replace(*moved_older, backup.previous_dir);
    };

    platform::fault_point("skills:update-keep");
    // previous_dir is free at this point (absent, or just moved aside). If another process filled
    // it meanwhile, the rename fails and the older copy is put back.
    if (auto kept = move_no_replace(installed, backup.previous_dir); !kept) {
        put_older_back();
        return fail(text::fill(UPDATE_KEEP_FAILED_TEXT, kept.error()));
    }
    platform::fault_point("skills:update-swap");
    // If the swap fails, the old version goes back to the installed path. When that restore also
    // fails, the message names the kept copy's path so it can be recovered by hand.
    if (auto swapped = move_no_replace(staging, installed); !swapped) {
        auto restored = move_no_replace(backup.previous_dir, installed);
        put_older_back();
        remove_created_folder(staged);
        if (!restored)
            return std::unexpected(text::fill(UPDATE_RESTORE_FAILED_TEXT, swapped.error(),
                                              restored.error(),
                                              text::to_valid_utf8(backup.previous_dir.native())));
        return std::unexpected(text::fill(UPDATE_RESTORED_TEXT, swapped.error()));
    }
    // A rename keeps the inode, so the staged folder's device and inode now identify the new
    // version at the installed path.
    return UpdateRecord{CreatedFolder{installed, staged.device, staged.inode}, backup.previous_dir,
                        moved_older};
}

// Undoes a finished update. The new version is removed only while it is still the folder the
// update moved in. The previous copy then moves back, and the parked older copy returns to
// previous_dir. Each step that fails ends the undo, so a failed removal leaves the previous copy
// kept where it is.
void restore_after_failed_update(const UpdateRecord& record) {
    if (exists_no_follow(record.installed.path)) {
        // Only the new version this update moved in is removed; anything else stays.
        if (!is_same_folder(record.installed.path, record.installed)) return;
        if (!platform::remove_tree(record.installed.path)) return;
    }
    if (!move_no_replace(record.previous, record.installed.path)) return;
    if (record.older && exists_no_follow(*record.older))
        (void)move_no_replace(*record.older, record.previous);
}

// Removes the parked earlier copy, so only one previous version stays kept; failures are ignored.
void discard_older_copy(const UpdateRecord& record) {
    if (record.older) (void)platform::remove_tree(*record.older);
}

// Exchanges the installed skill with its kept previous version. Both must be real folders and
// carry provenance whose tree digest still matches their contents. The exchange takes three
// no-replace renames through a free ".swap-" name in the backup folder. Each failing rename undoes
// the earlier ones as far as it can.
Result<SkillRollbackResult> rollback_skill(const ruvo::RuvoSystem& system,
                                           const RollbackRuvoSkillRequest& request) {
    auto scope = resolve_skill_scope(system, request.scope, request.projectPath, request.binary,
                                     request.folderName);
    if (!scope) return std::unexpected(std::move(scope.error()));
    const fs::path current = scope->skills_dir / request.folderName;
    const SkillBackupLocation backup = skill_backup_dir(scope->skills_dir, request.folderName);
    if (auto prepared = prepare_rollback_root(backup.backup_dir, scope->project_dir); !prepared)
        return std::unexpected(std::move(prepared.error()));

    // Both versions must be real folders on the skills folder's device: a link planted as the
    // kept copy would otherwise be renamed into the skills folder as an installed skill.
    auto skills_status = platform::status_at(AT_FDCWD, scope->skills_dir.native(), true);
    // The skills folder is read through links. If it cannot be read, the device is 0 and
    // is_plain_folder skips the device check.
    const dev_t device = skills_status ? skills_status->device : 0;
    // An absent item passes this check and is refused just below, when its provenance cannot be
    // read.
    if (exists_no_follow(current) && !is_plain_folder(current, device))
        return std::unexpected(std::string(UPDATE_INSTALLED_UNSAFE_TEXT));
    if (exists_no_follow(backup.previous_dir) && !is_plain_folder(backup.previous_dir, device))
        return std::unexpected(std::string(UPDATE_PREVIOUS_UNSAFE_TEXT));

    auto current_provenance = read_skill_provenance(current);
    if (!current_provenance) return std::unexpected(std::string(ROLLBACK_NO_CURRENT_TEXT));
    auto previous_provenance = read_skill_provenance(backup.previous_dir);
    if (!previous_provenance) return std::unexpected(std::string(ROLLBACK_NO_PREVIOUS_TEXT));
    if (!current_provenance->installedTreeSha256)
        return std::unexpected(std::string(ROLLBACK_CURRENT_NO_DIGEST_TEXT));
    if (!previous_provenance->installedTreeSha256)
        return std::unexpected(std::string(ROLLBACK_PREVIOUS_NO_DIGEST_TEXT));
    auto current_digest = installed_tree_digest(current);
    if (!current_digest) return std::unexpected(std::move(current_digest.error()));
    if (current_digest->treeSha256 != *current_provenance->installedTreeSha256)
        return std::unexpected(std::string(ROLLBACK_CURRENT_CHANGED_TEXT));
    auto previous_digest = installed_tree_digest(backup.previous_dir);
    if (!previous_digest) return std::unexpected(std::move(previous_digest.error()));
    if (previous_digest->treeSha256 != *previous_provenance->installedTreeSha256)
        return std::unexpected(std::string(ROLLBACK_PREVIOUS_CHANGED_TEXT));

    const fs::path swap = unused_name(backup.backup_dir, ".swap-");
    if (auto moved = move_no_replace(current, swap); !moved)
        return std::unexpected(text::fill(ROLLBACK_PREPARE_FAILED_TEXT, moved.error()));
    platform::fault_point("skills:rollback-swap");
    // The second rename failed, so the current version is moved back from its swap name.
    if (auto moved = move_no_replace(backup.previous_dir, current); !moved) {
        (void)move_no_replace(swap, current);
        return std::unexpected(text::fill(ROLLBACK_RESTORE_FAILED_TEXT, moved.error()));
    }
    // The third rename failed, so both earlier renames are undone in reverse order.
    if (auto moved = move_no_replace(swap, backup.previous_dir); !moved) {
        (void)move_no_replace(current, backup.previous_dir);
        (void)move_no_replace(swap, current);
        return std::unexpected(text::fill(ROLLBACK_FINISH_FAILED_TEXT, moved.error()));
    }
    SkillRollbackResult result;
    result.folderName = request.folderName;
    // A previous version without pack details leaves the version unset.
    if (previous_provenance->pack) result.version = previous_provenance->pack->version;
    return result;
}

}  // namespace velmo::skills
