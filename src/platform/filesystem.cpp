/*
 * Implements the path-based half of the file layer on top of the descriptor-relative functions.
 * Every atomic write goes through one shared routine: it creates the temporary file exclusively,
 * writes it, fsyncs it, closes it, renames it over the target and then flushes the folder. If any
 * of those steps fails, it removes the temporary file. Bounded reads size their buffer from fstat
 * and ask for one byte past the limit, which tells a file of exactly the limit apart from a longer
 * one. Lower-layer errors, which carry only the system's text, are reworded here as "<path>:
 * <cause>".
 */
#include "platform/filesystem.hpp"

#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include "platform/errors.hpp"
#include "platform/uuid.hpp"

namespace velmo::platform {

namespace fs = std::filesystem;
using detail::errno_text;
using detail::path_error;

std::expected<fs::path, std::string> canonical_path(const fs::path& p) {
    // realpath would stop at the NUL and resolve a different, shorter path.
    if (p.native().find('\0') != std::string::npos) return std::unexpected(path_error(p, EINVAL));
    // realpath with a null buffer allocates its result, and the unique_ptr hands it to free on
    // every return path.
    std::unique_ptr<char, decltype(&::free)> resolved(::realpath(p.c_str(), nullptr), &::free);
    if (!resolved) return std::unexpected(path_error(p, errno));
    return fs::path(resolved.get());
}

fs::path temp_sibling_path(const fs::path& target) {
    // Example: "/a/b.txt" gives "/a/.b.txt.<uuid>.tmp"; the fresh uuid gives each call its own
    // name, so two writers of one target never share a temporary file.
    return target.parent_path() / ("." + target.filename().string() + "." + uuid_v4() + ".tmp");
}

void sync_folder(const fs::path& dir) {
    // A bare file name has an empty parent, so the current folder is synced instead. Open and
    // fsync failures are ignored because the rename before this has already happened.
    int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

namespace {

// The atomic write of `name` (a name in `dir_fd`, or a path with AT_FDCWD) through the temporary
// `temp` named the same way; `sync_dir` flushes the folder after the rename.
std::expected<void, AtomicWriteFailure> atomic_write(int dir_fd, const std::string& name,
                                                     const std::string& temp,
                                                     std::string_view content,
                                                     const AtomicWriteOptions& options,
                                                     const std::function<void()>& sync_dir) {
    // Only the permission bits (07777) of an existing regular file are kept; a missing target, a
    // folder or a link falls back to options.mode.
    mode_t mode = options.mode;
    if (options.keep_mode) {
        if (auto old = status_at(dir_fd, name, false); old && old->kind == FileKind::FILE)
            mode = old->mode & 07777;
    }
    // Exclusive creation means a leftover file or link at the temporary name fails the write at
    // CREATE instead of being reused or followed.
    auto created = create_file_at(dir_fd, temp, mode);
    if (!created)
        return std::unexpected(AtomicWriteFailure{AtomicWriteStep::CREATE, created.error().text});
    UniqueFd fd = std::move(*created);

    // Each failure after creation closes the descriptor, then unlinks the temporary file; the
    // target itself is never removed, so it stays as it was.
    auto fail = [&](AtomicWriteStep step, std::string cause) {
        fd.reset();
        ::unlinkat(dir_fd, temp.c_str(), 0);
        return std::unexpected(AtomicWriteFailure{step, std::move(cause)});
    };
    if (auto written = write_all_fd(fd.get(), content); !written)
        return fail(AtomicWriteStep::WRITE, written.error().text);
    if (auto synced = sync_fd(fd.get()); !synced)
        return fail(AtomicWriteStep::WRITE, synced.error().text);
    // release gives the descriptor to close so its error is seen; a write error reported only at
    // close counts as a WRITE failure.
    if (::close(fd.release()) != 0) return fail(AtomicWriteStep::WRITE, errno_text(errno));
    // Until this rename succeeds, readers still see the old target; renameat replaces whatever is
    // at the name, a link included, without following it.
    if (auto renamed = rename_replace_at(dir_fd, temp, dir_fd, name); !renamed)
        return fail(AtomicWriteStep::RENAME, renamed.error().text);
    // Runs only after a successful rename, and nothing it does is reported.
    sync_dir();
    return {};
}

}  // namespace

std::expected<void, AtomicWriteFailure> write_file_atomic_steps(const fs::path& target,
                                                                std::string_view content,
                                                                const AtomicWriteOptions& options) {
    // A caller-given temporary name is placed in the target's folder too, so the rename stays
    // within that folder.
    fs::path temp = options.temp_name.empty() ? temp_sibling_path(target)
                                              : target.parent_path() / options.temp_name;
    // With AT_FDCWD both names are whole paths, and relative ones resolve against the current
    // folder.
    return atomic_write(AT_FDCWD, target.native(), temp.native(), content, options,
                        [&] { sync_folder(target.parent_path()); });
}

std::expected<void, AtomicWriteFailure> write_file_atomic_steps_at(
    int dir_fd, std::string_view name, std::string_view content,
    const AtomicWriteOptions& options) {
    // No folder part: the temporary file is one name inside dir_fd, just like `name`.
    const std::string temp = options.temp_name.empty()
                                 ? "." + std::string(name) + "." + uuid_v4() + ".tmp"
                                 : options.temp_name;
    // A folder that cannot be synced does not undo a rename that already happened.
    return atomic_write(dir_fd, std::string(name), temp, content, options,
                        [dir_fd] { ::fsync(dir_fd); });
}

std::expected<bool, AtomicWriteFailure> write_file_if_changed(const fs::path& target,
                                                              std::string_view bytes, mode_t mode) {
    // The limit is one byte over the new content, so a longer file comes back truncated without
    // being read whole. Example: 3 new bytes against "abcdef" reads 4 bytes, is truncated, and is
    // rewritten.
    auto current = read_regular_file(target, bytes.size() + 1);
    // A read that fails (missing file, link, not a regular file) also falls through to a write.
    if (current && !current->truncated && current->bytes == bytes) return false;
    // keep_mode is off: the given mode applies even when the target already exists.
    AtomicWriteOptions options{target.filename().string() + "." + uuid_v4() + ".tmp", mode, false};
    auto written = write_file_atomic_steps(target, bytes, options);
    if (!written) return std::unexpected(std::move(written.error()));
    return true;
}

std::expected<void, std::string> write_file_atomic(const fs::path& target, std::string_view content,
                                                   mode_t mode) {
    auto written = write_file_atomic_steps(target, content, AtomicWriteOptions{{}, mode, false});
    // The failing step is dropped; only the cause is kept, prefixed with the target path.
    if (!written) return std::unexpected(path_error(target, written.error().cause));
    return {};
}

std::expected<void, std::string> rename_no_replace(const fs::path& from, const fs::path& to) {
    auto renamed = rename_no_replace_at(AT_FDCWD, from.native(), AT_FDCWD, to.native());
    if (renamed) return {};
    // Only an existing destination is worded with `to` alone; any other error names both paths,
    // since either side may be the one at fault.
    if (renamed.error().code == EEXIST)
        return std::unexpected(path_error(to, renamed.error().text));
    return std::unexpected(from.string() + " -> " + to.string() + ": " + renamed.error().text);
}

std::expected<OpenedFile, std::string> open_regular_file(const fs::path& path,
                                                         bool follow_symlinks) {
    auto opened = open_regular_file_at(AT_FDCWD, path.native(), follow_symlinks);
    // The lower layer's text has no path, so the path is added here.
    if (!opened) return std::unexpected(path_error(path, opened.error().text));
    return std::move(*opened);
}

std::expected<BoundedRead, std::string> read_fd_bounded(int fd, std::uint64_t max_bytes) {
    BoundedRead out;
    // Reads land in the string itself, sized from fstat up front, so a large file is neither
    // copied through a side buffer nor moved by repeated growth.
    std::uint64_t expected = 0;
    struct stat info {};
    // The size is trusted only for regular files with a positive size; pipes and files reporting 0
    // start from one chunk.
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0)
        expected = static_cast<std::uint64_t>(info.st_size);
    constexpr std::size_t CHUNK = 65536;
    // Example: a 100-byte file read with max_bytes 10 reserves 11 bytes; an empty or unsized file
    // reserves one 64 KiB chunk.
    out.bytes.reserve(expected > 0 ? static_cast<std::size_t>(std::min(expected, max_bytes)) + 1
                                   : CHUNK);
    while (true) {
        // Ask for one byte beyond the limit so a file of exactly max_bytes is not "truncated".
        std::uint64_t left = max_bytes - out.bytes.size();
        // Spare capacity is filled first; once it is full, the string grows by one chunk per read.
        std::size_t room = out.bytes.capacity() - out.bytes.size();
        std::size_t want = room > 0 ? room : CHUNK;
        // Example with max_bytes 10: a 10-byte file is first asked for 11 and gives 10, then is
        // asked for 1 and gives 0, so it is not truncated. A 12-byte file gives 11 on the first
        // read and is cut to 10 with truncated set.
        if (left < want) want = static_cast<std::size_t>(left) + 1;
        std::size_t have = out.bytes.size();
        out.bytes.resize(have + want);
        ssize_t n = ::read(fd, out.bytes.data() + have, want);
        // The string shrinks back to what was really read, also on error or EOF, so no unread
        // filler stays in `bytes`.
        out.bytes.resize(have + (n > 0 ? static_cast<std::size_t>(n) : 0));
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(errno_text(errno));
        }
        if (n == 0) return out;
        if (out.bytes.size() > max_bytes) {
            out.bytes.resize(static_cast<std::size_t>(max_bytes));
            out.truncated = true;
            return out;
        }
    }
}

std::expected<BoundedRead, std::string> read_regular_file(const fs::path& path,
                                                          std::uint64_t max_bytes,
                                                          bool follow_symlinks) {
    auto opened = open_regular_file(path, follow_symlinks);
    // open_regular_file's error already carries the path, so it is passed on unchanged.
    if (!opened) return std::unexpected(opened.error());
    auto read = read_fd_bounded(opened->fd.get(), max_bytes);
    if (!read) return std::unexpected(path_error(path, read.error()));
    return read;
}

}  // namespace velmo::platform

namespace velmo::platform {

std::expected<void, std::string> make_private_folder(const std::filesystem::path& dir) {
    std::error_code ec;
    // Missing parents are made with the usual mode; only the last level gets 0700.
    std::filesystem::create_directories(dir.parent_path(), ec);
    if (ec) return std::unexpected(text::system_error_text(ec));
    auto made = make_dir_at(AT_FDCWD, dir.native(), 0700);
    // EEXIST is accepted so that an existing folder keeps its mode; what stands at the name is
    // checked next.
    if (!made && made.error().code != EEXIST) return std::unexpected(made.error().text);
    // A file or link already at the name is no folder of ours.
    auto status = status_at(AT_FDCWD, dir.native());
    // status_at does not follow links here, so a link at the name reports SYMLINK and is refused
    // with ENOTDIR's text.
    if (!status) return std::unexpected(status.error().text);
    if (status->kind != FileKind::FOLDER) return std::unexpected(detail::errno_text(ENOTDIR));
    return {};
}

}  // namespace velmo::platform
