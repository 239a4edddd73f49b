#include <sys/stat.h>

#include "dropped_files/dropped_files.hpp"
#include "lib/base64.hpp"
#include "platform/filesystem.hpp"

namespace velmo {
namespace {

std::unexpected<std::string> fail(std::string_view text) {
    return std::unexpected(std::string(text));
}

// Removes the grant of `canonical`, true when there was a live one.
std::expected<bool, std::string> spend_grant(DroppedFileGrants& grants,
                                             const std::string& canonical) {
    const auto now = grants.clock().monotonic_now();
    auto map = grants.map().lock();
    if (!map) return fail(DROPPED_FILE_VALIDATE_ERROR);
    prune_expired_grants(**map, now);
    return (*map)->erase(canonical) == 1;
}

}  // namespace

std::expected<DroppedPromptFile, std::string> read_dropped_file(std::string_view path,
                                                                DroppedFileGrants& grants) {
    // A NUL byte would cut the path short at the system call and name another file.
    if (path.find('\0') != std::string_view::npos) return fail(DROPPED_FILE_ACCESS_ERROR);
    auto canonical = platform::canonical_path(std::filesystem::path(path));
    if (!canonical) return fail(DROPPED_FILE_ACCESS_ERROR);

    auto granted = spend_grant(grants, canonical->native());
    if (!granted) return std::unexpected(granted.error());
    if (!*granted) return fail(DROPPED_FILE_NOT_GRANTED_ERROR);
    // From here on the grant is spent, whatever happens: a failed read needs a new drop.

    struct stat checked {};
    if (::stat(canonical->c_str(), &checked) != 0) return fail(DROPPED_FILE_METADATA_ERROR);
    if (S_ISDIR(checked.st_mode)) return fail(DROPPED_FILE_FOLDER_ERROR);

    const std::string name = dropped_file_name(*canonical);
    if (static_cast<std::uint64_t>(checked.st_size) > MAX_DROPPED_FILE_BYTES) {
        return std::unexpected(name + std::string(DROPPED_FILE_TOO_LARGE_SUFFIX));
    }

    // One descriptor, opened without following a swapped-in symlink and without blocking on a
    // FIFO, must be a regular file and the very file whose metadata was checked.
    auto opened = platform::open_regular_file(*canonical, /*follow_symlinks=*/false);
    if (!opened || opened->info.st_dev != checked.st_dev || opened->info.st_ino != checked.st_ino) {
        return std::unexpected(dropped_file_open_error());
    }
    auto read = platform::read_fd_bounded(opened->fd.get(), MAX_DROPPED_FILE_BYTES);
    opened->fd.reset();
    if (!read) return std::unexpected(dropped_file_read_error());
    if (read->truncated) return std::unexpected(name + std::string(DROPPED_FILE_TOO_LARGE_SUFFIX));
    if (read->bytes.empty()) return std::unexpected(name + std::string(DROPPED_FILE_EMPTY_SUFFIX));

    DroppedPromptFile file;
    file.name = name;
    file.mime_type = mime_type_for_path(*canonical);
    file.data = encode_base64_standard(read->bytes);
    file.size = read->bytes.size();
    return file;
}

}  // namespace velmo
