// File operations the areas share: canonical paths, atomic replacement, no-replace rename and
// bounded reads of outside files.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/fd.hpp"

namespace velmo::platform {

// The absolute path with every symlink, "." and ".." resolved (realpath). The path must exist.
// Fails with "<path>: <cause>". Any thread.
std::expected<std::filesystem::path, std::string> canonical_path(const std::filesystem::path& p);

// A name for a temporary sibling of `target`: same folder, ".<name>.<uuid>.tmp". Only a name;
// nothing is created. Any thread.
std::filesystem::path temp_sibling_path(const std::filesystem::path& target);

// Writes `content` to a new temporary sibling (created exclusively with `mode`), fsyncs it,
// renames it over `target` and fsyncs the folder. On any failure the temporary file is removed,
// the previous `target` is left as it was, and the text is "<path>: <cause>". Any thread;
// concurrent writers of one target need their own lock (the last rename wins).
std::expected<void, std::string> write_file_atomic(const std::filesystem::path& target,
                                                   std::string_view content, mode_t mode = 0644);

// Renames `from` to `to` only if `to` does not exist (renameat2 RENAME_NOREPLACE): an existing
// file, folder (even empty) or dangling symlink at `to` is refused with "<to>: File exists".
// Other failures read "<from> -> <to>: <cause>". Any thread.
std::expected<void, std::string> rename_no_replace(const std::filesystem::path& from,
                                                   const std::filesystem::path& to);

struct OpenedFile {
    UniqueFd fd;
    struct stat info {};
};

// Opens `path` read-only with O_NONBLOCK|O_CLOEXEC (so a FIFO cannot block the open) and
// accepts it only if fstat shows a regular file; FIFOs, devices, sockets and folders fail with
// "<path>: not a regular file". With follow_symlinks false a symlink as the last component
// fails too (O_NOFOLLOW). Other failures read "<path>: <cause>". Any thread.
std::expected<OpenedFile, std::string> open_regular_file(const std::filesystem::path& path,
                                                         bool follow_symlinks = true);

struct BoundedRead {
    std::string bytes;
    // True when the file held more than the limit; `bytes` then holds the first limit bytes.
    bool truncated = false;
};

// Reads at most `max_bytes` from the start of the regular file at `path` (see
// open_regular_file for what is refused). Failures read "<path>: <cause>". Any thread.
std::expected<BoundedRead, std::string> read_regular_file(const std::filesystem::path& path,
                                                          std::uint64_t max_bytes,
                                                          bool follow_symlinks = true);

// Reads at most `max_bytes` from `fd` at its current offset, retrying on EINTR. Fails with the
// cause text. Any thread.
std::expected<BoundedRead, std::string> read_fd_bounded(int fd, std::uint64_t max_bytes);

}  // namespace velmo::platform
