// Handing project files to their default application and showing entries in the file manager.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>

#include "files/files.hpp"
#include "platform/filesystem.hpp"

namespace velmo::files {

namespace fs = std::filesystem;

namespace {

// The guard's text for an entry that could not be reached after the check.
std::string_view entry_failure(const platform::FsError& error) {
    return error.code == EXDEV ? OUTSIDE_PROJECT_TEXT : ENTRY_MISSING_TEXT;
}

}  // namespace

bool may_run_code(int root_fd, std::string_view relative, const fs::path& path) {
    if (auto extension = lowercase_extension(path);
        extension && std::ranges::find(EXECUTABLE_EXTENSIONS, std::string_view(*extension)) !=
                         std::end(EXECUTABLE_EXTENSIONS))
        return true;
    auto file = platform::open_beneath(root_fd, relative, O_PATH);
    if (!file) return false;
    auto status = platform::status_of(file->get());
    if (!status || status->kind != platform::FileKind::FILE || (status->mode & 0111) == 0)
        return false;
    auto opened = platform::reopen_fd(file->get(), O_RDONLY | O_NOCTTY);
    // A file we cannot read is one the default application cannot start from either; its
    // execute bit alone still makes a file manager offer to run it.
    if (!opened) return true;
    auto start = platform::read_fd_bounded(opened->get(), 4);
    if (!start) return true;
    const std::string_view head = start->bytes;
    return head.starts_with("#!") || head.starts_with(
                                         "\x7f"
                                         "ELF");
}

Result<void> open_project_file_in_shell(std::string_view root, std::string_view relative,
                                        platform::DesktopOpener& opener) {
    auto guarded = guard_project_entry(root, relative);
    if (!guarded) return std::unexpected(std::move(guarded.error()));
    auto file = open_entry_handle(*guarded);
    if (!file) return std::unexpected(std::string(entry_failure(file.error())));
    if (file->status.kind != platform::FileKind::FILE)
        return std::unexpected(std::string(CHOOSE_A_FILE_TEXT));
    if (may_run_code(guarded->root_fd.get(), guarded->relative, guarded->path))
        return std::unexpected(std::string(MAY_RUN_CODE_TEXT));
    auto opened = opener.open_default(guarded->path);
    if (!opened) return std::unexpected(std::string(OPEN_FAILED_PREFIX) + opened.error());
    return {};
}

Result<void> reveal_in_file_manager(std::string_view root,
                                    const std::optional<std::string>& relative,
                                    platform::DesktopOpener& opener) {
    auto guarded = guard_project_entry(root, relative.value_or(std::string()));
    if (!guarded) return std::unexpected(std::move(guarded.error()));
    auto entry = open_entry_handle(*guarded);
    if (!entry) return std::unexpected(std::string(entry_failure(entry.error())));
    auto shown = opener.reveal(guarded->path, entry->status.kind == platform::FileKind::FOLDER);
    if (!shown) return std::unexpected(std::string(REVEAL_FAILED_PREFIX) + shown.error());
    return {};
}

}  // namespace velmo::files
