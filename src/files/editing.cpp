// Saving, renaming and deleting project entries.
#include <fcntl.h>
#include <unistd.h>

#include <utility>

#include "files/files.hpp"
#include "platform/filesystem.hpp"
#include "text/unicode.hpp"

namespace velmo::files {

namespace fs = std::filesystem;

namespace {

// The folder that holds the entry named by the request and the entry's name there. The joined
// path's folder is made canonical, so a link as the last component is the entry itself (the
// guard has already checked where it leads); otherwise it is the guard's canonical entry.
struct Place {
    // The descriptor of the entry's canonical parent folder, opened beneath the project root. The
    // rename and delete *_at calls act through it.
    platform::UniqueFd folder;
    // The last component exactly as the request joined it, not canonicalised, so a link here is
    // acted on as the link itself.
    std::string name;
};

// Only the parent of the joined path is resolved. The final component is therefore renamed or
// deleted itself rather than whatever it points to.
Result<Place> place_of(const GuardedEntry& guarded) {
    const fs::path parent = guarded.joined.parent_path();
    const std::string name = guarded.joined.filename().native();
    // A joined path with no final name or no parent folder has no place to act in.
    if (name.empty() || parent.empty()) return std::unexpected(std::string(NO_PARENT_TEXT));
    auto canonical_parent = platform::canonical_path(parent);
    if (!canonical_parent) return std::unexpected(std::string(PARENT_MISSING_TEXT));
    // The canonical parent must still lie within the project root, even after links in the folder
    // part are followed.
    if (!is_within(guarded.root, *canonical_parent))
        return std::unexpected(std::string(ENTRY_OUTSIDE_TEXT));
    // Example: root "/p" and parent "/p/src/x" give "/src/x", which becomes "src/x" once leading
    // slashes are stripped, as open_beneath expects.
    std::string relative = canonical_parent->native().substr(guarded.root.native().size());
    while (!relative.empty() && relative.front() == '/') relative.erase(0, 1);
    auto folder = platform::open_beneath(guarded.root_fd.get(), relative, O_RDONLY | O_DIRECTORY);
    if (!folder) {
        // EXDEV from open_beneath is reported as an entry outside the project; any other failure
        // is reported as a missing parent.
        if (folder.error().code == EXDEV) return std::unexpected(std::string(ENTRY_OUTSIDE_TEXT));
        return std::unexpected(std::string(PARENT_MISSING_TEXT));
    }
    return Place{std::move(*folder), name};
}

}  // namespace

Result<void> save_project_text_file(std::string_view root, std::string_view relative,
                                    std::string_view content) {
    // The size limit is checked in bytes before the disk is touched; content exactly at
    // EDIT_LIMIT_BYTES passes.
    if (content.size() > EDIT_LIMIT_BYTES) return std::unexpected(std::string(EDIT_TOO_LARGE_TEXT));
    auto guarded = guard_project_entry(root, relative);
    if (!guarded) return std::unexpected(std::move(guarded.error()));
    // The handle opened here is checked now and reused below for the fallback write, so both steps
    // concern the same file.
    auto handle = open_entry_handle(*guarded);
    if (!handle) return std::unexpected(guarded_failure_text(SAVE_FAILED_TEXT, handle.error()));
    const platform::FileStatus* status = &handle->status;
    // Two checks must both pass: the opened entry must be a plain file, and the path's kind must
    // be "markdown" or "text". A folder or any other kind is refused.
    const std::string kind = classify_file_kind(guarded->path);
    if (status->kind != platform::FileKind::FILE || (kind != "markdown" && kind != "text"))
        return std::unexpected(std::string(NOT_EDITABLE_TEXT));

    // The entry is canonical: its folder and name below the project folder hold no link.
    const fs::path parent_relative = fs::path(guarded->relative).parent_path();
    // The folder and name come from the guard's canonical entry, so the write lands on the real
    // file, not on a link to it.
    const std::string name = guarded->path.filename().native();
    auto folder = platform::open_beneath(guarded->root_fd.get(), parent_relative.native(),
                                         O_RDONLY | O_DIRECTORY);
    if (!folder) return std::unexpected(guarded_failure_text(SAVE_FAILED_TEXT, folder.error()));
    // The replacement keeps the old permission bits; masking with 07777 drops the file-type bits
    // from the mode.
    auto saved = platform::write_file_atomic_at(folder->get(), name, content, status->mode & 07777);
    if (saved) return {};
    // Only EACCES and EPERM fall through to the in-place write; any other failure is reported at
    // once.
    if (saved.error().code != EACCES && saved.error().code != EPERM)
        return std::unexpected(guarded_failure_text(SAVE_FAILED_TEXT, saved.error()));

    // The folder refuses new files: write the file itself, through the descriptor checked above.
    auto file = platform::reopen_fd(handle->fd.get(), O_WRONLY | O_TRUNC | O_NOCTTY);
    if (!file) return std::unexpected(guarded_failure_text(SAVE_FAILED_TEXT, file.error()));
    if (auto written = platform::write_all_fd(file->get(), content); !written)
        return std::unexpected(guarded_failure_text(SAVE_FAILED_TEXT, written.error()));
    return {};
}

Result<void> rename_project_path(std::string_view root, std::string_view relative,
                                 std::string_view new_name) {
    auto guarded = guard_project_entry(root, relative);
    if (!guarded) return std::unexpected(std::move(guarded.error()));
    // Renaming the project folder itself is refused.
    if (guarded->path == guarded->root) return std::unexpected(std::string(RENAME_ROOT_TEXT));
    // Surrounding white space is trimmed first, so "  a.txt " becomes "a.txt"; the checks below
    // apply to the trimmed name.
    const std::string_view name = text::trim_white_space(new_name);
    if (name.empty() || name == "." || name == ".." || name.find('\0') != std::string_view::npos)
        return std::unexpected(std::string(INVALID_NAME_TEXT));
    // Only a single name is accepted, so a rename can never move the entry into another folder.
    if (name.find('/') != std::string_view::npos)
        return std::unexpected(std::string(NAME_WITH_FOLDERS_TEXT));
    auto place = place_of(*guarded);
    if (!place) return std::unexpected(std::move(place.error()));
    // An existing entry with the new name in the same folder is refused before any rename is
    // tried.
    if (platform::status_at(place->folder.get(), name, true))
        return std::unexpected(std::string(NAME_TAKEN_TEXT));
    // Tests create the target here: the rename below must still refuse to replace it.
    platform::fault_point("files:before-rename");
    // The rename stays within one folder descriptor and does not replace a target. A target
    // created after the check above still fails, with EEXIST.
    auto renamed =
        platform::rename_no_replace_at(place->folder.get(), place->name, place->folder.get(), name);
    if (renamed) return {};
    if (renamed.error().code == EEXIST) return std::unexpected(std::string(NAME_TAKEN_TEXT));
    return std::unexpected(guarded_failure_text(RENAME_FAILED_TEXT, renamed.error()));
}

Result<void> delete_project_path(std::string_view root, std::string_view relative, bool recursive) {
    auto guarded = guard_project_entry(root, relative);
    if (!guarded) return std::unexpected(std::move(guarded.error()));
    // Deleting the project folder itself is refused.
    if (guarded->path == guarded->root) return std::unexpected(std::string(DELETE_ROOT_TEXT));
    auto place = place_of(*guarded);
    if (!place) return std::unexpected(std::move(place.error()));
    // The entry's kind picks the removal: anything but a folder is unlinked, and a folder is
    // removed as a whole tree only when recursive is set.
    auto status = platform::status_at(place->folder.get(), place->name);
    if (!status)
        return std::unexpected(guarded_failure_text(DELETE_ENTRY_FAILED_TEXT, status.error()));
    // Files, links and other non-folder kinds are removed as a single entry.
    if (status->kind != platform::FileKind::FOLDER) {
        auto removed = platform::remove_file_at(place->folder.get(), place->name);
        if (!removed)
            return std::unexpected(guarded_failure_text(DELETE_FILE_FAILED_TEXT, removed.error()));
        return {};
    }
    if (recursive) {
        auto removed = platform::remove_tree_at(place->folder.get(), place->name);
        if (!removed)
            return std::unexpected(
                guarded_failure_text(DELETE_FOLDER_FAILED_TEXT, removed.error()));
        return {};
    }
    // A non-recursive delete of a folder works only when it is empty. Any failure here, not only a
    // non-empty folder, is reported with FOLDER_NOT_EMPTY_TEXT.
    auto removed = platform::remove_empty_dir_at(place->folder.get(), place->name);
    if (!removed)
        return std::unexpected(guarded_failure_text(FOLDER_NOT_EMPTY_TEXT, removed.error()));
    return {};
}

}  // namespace velmo::files
