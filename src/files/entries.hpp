// Project files inside the area: the one-level listing and the preview, saving, renaming and
// deleting entries.
#pragma once

#include "files/guard.hpp"

namespace velmo::files {

// ---------------------------------------------------------------- listing and preview

// One level of the folder `relative` (blank: the project folder): the first MAX_LISTING_ENTRIES
// entries in enumeration order, skipped folders and a worktree's ".git" file neither kept nor
// counted, sorted folders first and then by lower-cased name bytes (stable). `size` is set for
// regular files only. Failure: the guard's texts, NOT_A_FOLDER_TEXT, FOLDER_UNREADABLE_TEXT,
// ENTRY_UNREADABLE_TEXT.
Result<ProjectDirectoryListing> list_project_directory(std::string_view root,
                                                       std::string_view relative);

// The regular file `relative` for preview: `text` for markdown and text (valid UTF-8, as it is),
// `content_base64` for the other kinds, within TEXT_PREVIEW_LIMIT_BYTES or
// BASE64_PREVIEW_LIMIT_BYTES (a file that grows past the limit while read is too large too).
// A FIFO, socket or device is never opened for reading. Failure: the guard's texts,
// FILE_UNREADABLE_TEXT, PREVIEW_NOT_FILE_TEXT (a folder), PREVIEW_NOT_REGULAR_TEXT (any other
// entry that is not a regular file), PREVIEW_TOO_LARGE_TEXT, FILE_OPEN_FAILED_TEXT, NOT_UTF8_TEXT.
Result<ProjectFilePreview> preview_project_file(std::string_view root, std::string_view relative);

// A preview before its Base64: `fields` has `text` set for markdown and text, and neither
// content member for the other kinds, whose bytes are in `bytes`.
struct PreviewContent {
    ProjectFilePreview fields;
    std::string bytes;
};

// preview_project_file without the Base64 step (same checks and failures).
Result<PreviewContent> read_preview_content(std::string_view root, std::string_view relative);

// The compact JSON reply of `content`, as ProjectFilePreview writes it; the Base64 of the bytes
// is written straight into the reserved reply (its alphabet needs no escaping), so a 50 MiB file
// is not copied once more.
std::string preview_reply_json(PreviewContent content);

// ---------------------------------------------------------------- editing

// Replaces the content of the existing markdown or text file `relative` with `text`, bytes as
// received. A temporary sibling is written, synced, given the file's mode and renamed over it, so
// a failed save leaves the old content whole (hard links to the file are split); when the folder
// refuses the sibling (EACCES, EPERM) the file is written in place. Failure: EDIT_TOO_LARGE_TEXT
// (before any look at the disk), the guard's texts, SAVE_FAILED_TEXT, NOT_EDITABLE_TEXT.
Result<void> save_project_text_file(std::string_view root, std::string_view relative,
                                    std::string_view text);

// Renames the entry `relative` to `new_name` (trimmed) in its own folder, never replacing
// anything there. A link as the last component is renamed itself. Failure: the guard's texts,
// RENAME_ROOT_TEXT, INVALID_NAME_TEXT, NAME_WITH_FOLDERS_TEXT, NO_PARENT_TEXT,
// PARENT_MISSING_TEXT, ENTRY_OUTSIDE_TEXT, NAME_TAKEN_TEXT, RENAME_FAILED_TEXT.
Result<void> rename_project_path(std::string_view root, std::string_view relative,
                                 std::string_view new_name);

// Deletes the entry `relative`: a file or a link (the link itself, never its target) as a file;
// a folder when empty, or with everything below it when `recursive` (links inside removed as
// links, never entered). Failure: the guard's texts, DELETE_ROOT_TEXT, NO_PARENT_TEXT,
// PARENT_MISSING_TEXT, ENTRY_OUTSIDE_TEXT, DELETE_ENTRY_FAILED_TEXT, DELETE_FILE_FAILED_TEXT,
// DELETE_FOLDER_FAILED_TEXT, FOLDER_NOT_EMPTY_TEXT.
Result<void> delete_project_path(std::string_view root, std::string_view relative, bool recursive);

}  // namespace velmo::files
