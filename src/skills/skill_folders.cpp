// Folder steps shared by the import, the update and the rollback.
#include "skills/skill_folders.hpp"

#include <fcntl.h>

#include <system_error>

#include "platform/filesystem.hpp"
#include "scope/scope.hpp"
#include "text/system_error.hpp"

namespace velmo::skills {

namespace fs = std::filesystem;

namespace {

// Holds the folder steps that must not clobber existing items. A folder is created only if its
// name is free, then opened, and its device and inode are recorded. Removal later goes ahead only
// while the path still names that same folder. Uniquely named folders are picked from random
// suffixes and created with bounded retries. Moves never replace a target. Missing folder levels
// are created beneath an open project folder in project scope, or with plain create_directories
// otherwise. A case-insensitive hex comparison is also provided.
std::string parent_text(const fs::path& path) {
    fs::path parent = path.parent_path();
    return parent.empty() ? std::string(".") : parent.native();
}

}  // namespace

Result<OpenCreatedFolder> create_folder_exclusively(const fs::path& path) {
    // A bare name has "." as its parent, so it is created in the working directory.
    auto parent = platform::open_dir_at(AT_FDCWD, parent_text(path), true);
    if (!parent) return std::unexpected(std::move(parent.error().text));
    return create_folder_exclusively_at(parent->get(), path);
}

Result<OpenCreatedFolder> create_folder_exclusively_at(int parent_fd, const fs::path& path) {
    const std::string name = path.filename().native();
    // Creation fails when the name already exists, so an existing folder is never adopted.
    if (auto made = platform::make_dir_at(parent_fd, name); !made)
        return std::unexpected(std::move(made.error().text));
    auto opened = platform::open_dir_at(parent_fd, name, false);
    if (!opened) return std::unexpected(std::move(opened.error().text));
    // Device and inode let is_same_folder recognise this folder later even if the path is reused.
    auto status = platform::status_of(opened->get());
    if (!status) return std::unexpected(std::move(status.error().text));
    return OpenCreatedFolder{CreatedFolder{path, status->device, status->inode},
                             std::move(*opened)};
}

fs::path unused_name(const fs::path& parent, std::string_view prefix) {
    for (;;) {
        fs::path candidate = parent / (std::string(prefix) + platform::unique_suffix());
        auto status = platform::status_at(AT_FDCWD, candidate.native(), false);
        // Only an existing item loops. A missing name is returned, and so is a name whose status
        // lookup failed.
        if (!status && status.error().missing()) return candidate;
        if (!status) return candidate;  // the step that uses it reports the failure
    }
}

Result<OpenCreatedFolder> create_unique_folder(const fs::path& parent, std::string_view prefix) {
    for (int attempt = 0;; ++attempt) {
        fs::path candidate = unused_name(parent, prefix);
        auto created = create_folder_exclusively(candidate);
        if (created) return created;
        // Another process took the name between the check and the mkdirat: take a new one.
        bool taken = platform::status_at(AT_FDCWD, candidate.native(), false).has_value();
        // A failure that is not a name clash returns at once. Clashes are retried up to 17
        // attempts in all, attempt 0 to 16.
        if (!taken || attempt >= 16) return created;
    }
}

bool is_same_folder(const fs::path& path, const CreatedFolder& folder) {
    auto status = platform::status_at(AT_FDCWD, path.native(), false);
    return status && status->kind == platform::FileKind::FOLDER &&
           status->device == folder.device && status->inode == folder.inode;
}

void remove_created_folder(const CreatedFolder& folder) {
    // If the path now holds another item, nothing is removed.
    if (!is_same_folder(folder.path, folder)) return;
    (void)platform::remove_tree(folder.path);
}

Result<void> move_no_replace(const fs::path& from, const fs::path& to) {
    auto moved = platform::rename_no_replace_at(AT_FDCWD, from.native(), AT_FDCWD, to.native());
    if (!moved) return std::unexpected(std::move(moved.error().text));
    return {};
}

bool same_hex_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    // Only ASCII letters are folded, which is enough for hex digests such as "AB12" and "ab12".
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i])) return false;
    return true;
}

Result<void> make_folder_levels(const fs::path& folder,
                                const std::optional<fs::path>& project_dir) {
    if (project_dir) {
        auto project = platform::open_dir(*project_dir);
        if (!project) return std::unexpected(std::move(project.error().text));
        // The path relative to the project is opened level by level beneath the project
        // descriptor, so the levels are created inside that opened folder.
        auto opened = scope::open_levels_beneath(
            project->get(), folder.lexically_relative(*project_dir).native(), true);
        if (!opened) return std::unexpected(std::move(opened.error().text));
        return {};
    }
    std::error_code error;
    // create_directories reports no error when the folder already exists.
    fs::create_directories(folder, error);
    if (error) return std::unexpected(text::system_error_text(error));
    return {};
}

}  // namespace velmo::skills
