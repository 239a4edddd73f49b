// Project files inside the area: the project folder guard and file kinds.
#pragma once

#include <cerrno>

#include "files/names.hpp"
#include "platform/filesystem.hpp"
#include "text/unicode.hpp"

namespace velmo::files {

// ---------------------------------------------------------------- guard and kinds

// The canonical project folder of the typed `root` (scope::open_project with PROJECT_TEXTS: no
// "~" or variable expansion, absolute, a NUL byte fails, a folder when links are followed).
// Failure: NO_PROJECT_TEXT, PROJECT_UNREACHABLE_TEXT, PROJECT_NOT_FOLDER_TEXT.
Result<std::filesystem::path> resolve_project_root(std::string_view root);

// `relative` (trimmed) joined to `root` component by component, "/" separating: "." dropped,
// ".." removing the last component collected so far (the project folder's own included, never
// above "/"). Blank gives `root`. Failure: ABSOLUTE_PATH_TEXT for a text beginning with "/".
Result<std::filesystem::path> join_project_path(const std::filesystem::path& root,
                                                std::string_view relative);

// The canonical path of the existing entry `relative` at or below the canonical `root`
// (join_project_path, then canonicalised, then contained component by component; "/p" is not
// inside "/p2"). Blank gives `root`. Failure: ABSOLUTE_PATH_TEXT, ENTRY_MISSING_TEXT (also for
// a missing path outside), OUTSIDE_PROJECT_TEXT.
Result<std::filesystem::path> resolve_project_entry(const std::filesystem::path& root,
                                                    std::string_view relative);

// Whether `path` is `root` or below it, compared component by component.
bool is_within(const std::filesystem::path& root, const std::filesystem::path& path);

// `path` relative to `root` with "/" separators (empty for the root itself); the whole path when
// it is not below `root`. Invalid UTF-8 becomes U+FFFD.
std::string relative_display_path(const std::filesystem::path& root,
                                  const std::filesystem::path& path);

// The text after the last dot of the final component, when that dot is not its first byte,
// lower-cased with full Unicode lower-casing (invalid UTF-8 becomes U+FFFD); none for ".." and
// names without such a dot. "memo." gives the empty text.
std::optional<std::string> lowercase_extension(const std::filesystem::path& path);

// "markdown", "pdf", "image", "archive", "text" or "unknown", by the lower-cased extension.
std::string classify_file_kind(const std::filesystem::path& path);

// The highlighting language: a few extensions map to a name, any other extension is its own
// language (the empty extension gives the empty text); none without an extension.
std::optional<std::string> preview_language(const std::filesystem::path& path);

// The guard's result with the project folder opened: every operation reaches its target from
// `root_fd` through platform::open_beneath with `relative`.
struct GuardedEntry {
    std::filesystem::path root;    // canonical project folder
    std::filesystem::path path;    // canonical entry
    std::filesystem::path joined;  // join_project_path's result, links not resolved
    std::string relative;          // `path` below `root`, raw bytes, "" for the root
    platform::UniqueFd root_fd;
};

// resolve_project_root, then resolve_project_entry, then the project folder opened. Failure: the
// guard's texts; a project folder that cannot be opened any more gives PROJECT_UNREACHABLE_TEXT.
Result<GuardedEntry> guard_project_entry(std::string_view root, std::string_view relative);

// The guarded entry opened below the project folder as an O_PATH descriptor (nothing is read,
// so a FIFO or device is harmless) and its status. Fails with the open's error: EXDEV when the
// way there leads outside the project.
struct EntryHandle {
    platform::UniqueFd fd;
    platform::FileStatus status;
};
platform::FsResult<EntryHandle> open_entry_handle(const GuardedEntry& guarded);

// `pattern` filled with the error's text.
inline std::string failure_text(std::string_view pattern, const platform::FsError& error) {
    return text::fill(pattern, error.text);
}

// The same for an operation that reached its target through the guard: EXDEV (the way there
// leads outside the project) gives the guard's own OUTSIDE_PROJECT_TEXT.
inline std::string guarded_failure_text(std::string_view pattern, const platform::FsError& error) {
    if (error.code == EXDEV) return std::string(OUTSIDE_PROJECT_TEXT);
    return failure_text(pattern, error);
}

}  // namespace velmo::files
