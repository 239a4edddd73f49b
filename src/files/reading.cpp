// The one-level listing of a project folder and the preview of one file.
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <utility>

#include "files/files.hpp"
#include "lib/base64.hpp"
#include "platform/filesystem.hpp"
#include "text/unicode.hpp"

namespace velmo::files {

namespace fs = std::filesystem;

namespace {

// Compared by exact, case-sensitive match against SKIPPED_LISTING_FOLDERS; the caller applies it
// only to entries enumerated as folders, so a plain file with such a name is still listed.
bool is_skipped_folder(std::string_view name) {
    return std::ranges::find(SKIPPED_LISTING_FOLDERS, name) != std::end(SKIPPED_LISTING_FOLDERS);
}

// One listed entry held until sorting: the lowercased name and the folder flag drive the order,
// then only `entry` is moved into the listing.
struct Kept {
    ProjectFileEntry entry;
    std::string sort_key;
    bool folder = false;
};

}  // namespace

// Guards the path, opens it beneath the project's root descriptor as a directory, lists one level
// and returns it folders first, then by lowercased name. An entry that is not a folder fails with
// NOT_A_FOLDER_TEXT through ENOTDIR.
Result<ProjectDirectoryListing> list_project_directory(std::string_view root,
                                                       std::string_view relative) {
    auto guarded = guard_project_entry(root, relative);
    if (!guarded) return std::unexpected(std::move(guarded.error()));
    auto dir =
        platform::open_beneath(guarded->root_fd.get(), guarded->relative, O_RDONLY | O_DIRECTORY);
    if (!dir) {
        if (dir.error().code == ENOTDIR) return std::unexpected(std::string(NOT_A_FOLDER_TEXT));
        return std::unexpected(guarded_failure_text(FOLDER_UNREADABLE_TEXT, dir.error()));
    }
    auto listed = platform::list_dir(dir->get());
    if (!listed) return std::unexpected(failure_text(ENTRY_UNREADABLE_TEXT, listed.error()));

    const std::string folder_path = relative_display_path(guarded->root, guarded->path);
    // At the project root the display path is empty, so names get no leading "/"; inside "src" an
    // entry "main.cpp" becomes "src/main.cpp".
    const std::string prefix = folder_path.empty() ? std::string() : folder_path + "/";
    std::vector<Kept> kept;
    // Reserving at most MAX_LISTING_ENTRIES keeps a huge folder from allocating for entries that
    // will be dropped.
    kept.reserve(std::min(listed->size(), MAX_LISTING_ENTRIES));
    bool truncated = false;
    for (platform::DirEntry& raw : *listed) {
        const bool folder = raw.kind == platform::FileKind::FOLDER;
        // Skipped folders and GIT_POINTER_FILE are dropped before the cap is checked, so they
        // never use one of the MAX_LISTING_ENTRIES slots.
        if ((folder && is_skipped_folder(raw.name)) || raw.name == GIT_POINTER_FILE) continue;
        // Once the cap is reached, later entries only set `truncated`. The kept ones are the first
        // in enumeration order, not the first alphabetically, because sorting comes afterwards.
        if (kept.size() == MAX_LISTING_ENTRIES) {
            truncated = true;
            continue;
        }
        Kept item;
        item.folder = folder;
        const fs::path name_path(raw.name);
        // The name shown and the relative path are both built from the UTF-8-repaired name, while
        // `raw.name` is still used for the status lookup.
        item.entry.name = text::to_valid_utf8(raw.name);
        item.entry.relative_path = prefix + item.entry.name;
        item.entry.kind = folder ? "directory" : classify_file_kind(name_path);
        item.entry.extension = lowercase_extension(name_path);
        // Only entries enumerated as regular files are looked up for a size; a failing lookup
        // aborts the whole listing rather than skipping the entry.
        if (raw.kind == platform::FileKind::FILE) {
            auto status = platform::status_at(dir->get(), raw.name);
            if (!status)
                return std::unexpected(failure_text(ENTRY_UNREADABLE_TEXT, status.error()));
            // A file swapped for something else since the enumeration has no size to show.
            if (status->kind == platform::FileKind::FILE) item.entry.size = status->size;
        }
        item.sort_key = text::unicode_lower(item.entry.name);
        kept.push_back(std::move(item));
    }
    // A stable sort keeps enumeration order among entries whose lowercased names are equal.
    std::ranges::stable_sort(kept, [](const Kept& a, const Kept& b) {
        if (a.folder != b.folder) return a.folder;
        return a.sort_key < b.sort_key;
    });
    ProjectDirectoryListing listing;
    listing.path = folder_path;
    listing.truncated = truncated;
    listing.entries.reserve(kept.size());
    for (Kept& item : kept) listing.entries.push_back(std::move(item.entry));
    return listing;
}

// Shared by the JSON reply and preview_project_file: it checks kind and size on the O_PATH handle
// before any read, then fills either `fields.text` or the raw `bytes`, never both.
Result<PreviewContent> read_preview_content(std::string_view root, std::string_view relative) {
    auto guarded = guard_project_entry(root, relative);
    if (!guarded) return std::unexpected(std::move(guarded.error()));
    // Looked at through O_PATH first: a FIFO, socket or device is never opened for reading.
    auto handle = open_entry_handle(*guarded);
    if (!handle) return std::unexpected(guarded_failure_text(FILE_UNREADABLE_TEXT, handle.error()));
    const platform::FileStatus* status = &handle->status;
    if (status->kind == platform::FileKind::FOLDER)
        return std::unexpected(std::string(PREVIEW_NOT_FILE_TEXT));
    if (status->kind != platform::FileKind::FILE)
        return std::unexpected(std::string(PREVIEW_NOT_REGULAR_TEXT));

    PreviewContent content;
    ProjectFilePreview& preview = content.fields;
    preview.kind = classify_file_kind(guarded->path);
    const bool as_text = preview.kind == "markdown" || preview.kind == "text";
    // The kind chooses the cap: markdown and text use TEXT_PREVIEW_LIMIT_BYTES, every other kind
    // BASE64_PREVIEW_LIMIT_BYTES.
    const std::uint64_t limit = as_text ? TEXT_PREVIEW_LIMIT_BYTES : BASE64_PREVIEW_LIMIT_BYTES;
    // Integer division, so the megabyte count in the message rounds down.
    const std::uint64_t limit_mb = limit / (1024 * 1024);
    if (status->size > limit) return std::unexpected(text::fill(PREVIEW_TOO_LARGE_TEXT, limit_mb));

    // Reopening the already-checked handle reads the same file that was inspected, not whatever
    // the path names now.
    auto opened = platform::reopen_fd(handle->fd.get(), O_RDONLY | O_NOCTTY);
    if (!opened) return std::unexpected(failure_text(FILE_OPEN_FAILED_TEXT, opened.error()));
    auto read = platform::read_fd_bounded(opened->get(), limit);
    if (!read) return std::unexpected(text::fill(FILE_OPEN_FAILED_TEXT, read.error()));
    // A file that grew past the limit after its status was taken is rejected here with the same
    // too-large text.
    if (read->truncated) return std::unexpected(text::fill(PREVIEW_TOO_LARGE_TEXT, limit_mb));

    // The size reported is the one from the status, taken before the read.
    preview.size = status->size;
    if (as_text) {
        // Text previews must be valid UTF-8 as read. Other kinds keep their bytes raw and leave
        // `text` unset, which is what later decides Base64.
        if (!text::is_valid_utf8(read->bytes)) return std::unexpected(std::string(NOT_UTF8_TEXT));
        preview.text = std::move(read->bytes);
    } else {
        content.bytes = std::move(read->bytes);
    }
    preview.name = text::to_valid_utf8(guarded->path.filename().native());
    preview.relative_path = relative_display_path(guarded->root, guarded->path);
    preview.language = preview_language(guarded->path);
    return content;
}

// Builds the whole Base64 string in `content_base64` only when no text was produced.
Result<ProjectFilePreview> preview_project_file(std::string_view root, std::string_view relative) {
    auto content = read_preview_content(root, relative);
    if (!content) return std::unexpected(std::move(content.error()));
    if (!content->fields.text)
        content->fields.content_base64 = encode_base64_standard(content->bytes);
    return std::move(content->fields);
}

// Binary replies append Base64 straight into the reply. This avoids a separate encoded copy, and
// it relies on `content_base64` being serialized last.
std::string preview_reply_json(PreviewContent content) {
    if (content.fields.text) return contract::to_compact_json(content.fields);
    // Written with an empty content_base64 (the last member), whose closing quote and brace are
    // then replaced by the Base64 itself.
    content.fields.content_base64 = std::string();
    std::string head = contract::to_compact_json(content.fields);
    constexpr std::string_view TAIL = "\"}";
    std::string reply;
    reply.reserve(head.size() + base64_length(content.bytes.size()));
    // For example, the head ends in `"content_base64":""}`. Dropping the two tail characters
    // leaves the opening quote, the Base64 follows it, and `"}` closes the member and the object
    // again.
    reply.append(head, 0, head.size() - TAIL.size());
    append_base64_standard(reply, content.bytes);
    reply.append(TAIL);
    return reply;
}

}  // namespace velmo::files
