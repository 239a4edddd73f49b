// File operations the areas share: canonical paths, atomic replacement, no-replace rename,
// bounded reads of outside files, and the descriptor-relative layer for work inside folders that
// others can change (skills, packs, project files): kinds read without following links, opens
// that refuse links and special files, exclusive creation, listing by raw name bytes and tree
// removal that never leaves its tree.
//
// Descriptor-relative functions take an open folder descriptor (AT_FDCWD for the current
// folder) and one name or relative path; they fail with an FsError (errno and its text) so the
// caller words its own message. The path-based functions are thin wrappers over them and keep
// their "<path>: <cause>" texts.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/fd.hpp"

namespace velmo::platform {

// The absolute path with every symlink, "." and ".." resolved (realpath). The path must exist.
// A path holding a NUL byte fails with "<path>: Invalid argument" (it names no file). Fails with
// "<path>: <cause>". Any thread.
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

// The step of write_file_atomic_steps that failed: creating the temporary file, writing or
// syncing it, or moving it over the target.
enum class AtomicWriteStep { CREATE, WRITE, RENAME };
struct AtomicWriteFailure {
    AtomicWriteStep step = AtomicWriteStep::CREATE;
    std::string cause;  // the system's error text alone, without the path
};
struct AtomicWriteOptions {
    // Name of the temporary sibling; empty: the name temp_sibling_path gives.
    std::string temp_name;
    // Mode of a new target; with keep_mode, a target that is a regular file (not followed
    // through a link) keeps its permission bits instead.
    mode_t mode = 0644;
    bool keep_mode = false;
};

// write_file_atomic with the failing step reported apart and the temporary name and mode rule
// chosen by the caller. A link in the target's place is replaced, never followed. Same
// guarantees: on failure the temporary file is gone and the target is as it was. Any thread.
std::expected<void, AtomicWriteFailure> write_file_atomic_steps(const std::filesystem::path& target,
                                                                std::string_view content,
                                                                const AtomicWriteOptions& options);
// write_file_atomic_steps inside the open folder `dir_fd`: `name` is one name in it, the
// temporary sibling is made there too, and the folder is never looked up again by path. The
// failure's cause is the system's text alone. Any thread.
std::expected<void, AtomicWriteFailure> write_file_atomic_steps_at(
    int dir_fd, std::string_view name, std::string_view content, const AtomicWriteOptions& options);

// Writes `bytes` to `target` only when the file's bytes differ (a file that cannot be read
// counts as different), through write_file_atomic_steps with the temporary sibling
// "<name>.<uuid>.tmp": renamed over `target` with no remove step, so a reader never finds the
// file missing or short and two writers at once each publish a whole file. Returns whether it
// wrote. Any thread.
std::expected<bool, AtomicWriteFailure> write_file_if_changed(const std::filesystem::path& target,
                                                              std::string_view bytes,
                                                              mode_t mode = 0644);

// Creates the folder `dir` with mode 0700 (its missing parents as usual) and checks that what
// stands there is a folder, not a link or a file, for folders that hold private data. An existing
// folder keeps its mode. Fails with the system's text alone. Any thread.
std::expected<void, std::string> make_private_folder(const std::filesystem::path& dir);

// Flushes the folder at `dir` to the disk so that a finished create or rename in it survives a
// crash. A folder that cannot be opened or flushed (some file systems refuse) is ignored: the
// rename already happened. Any thread.
void sync_folder(const std::filesystem::path& dir);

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
// "<path>: " followed by NOT_A_REGULAR_FILE_TEXT. With follow_symlinks false a symlink as the last
// component fails too (O_NOFOLLOW). Other failures read "<path>: <cause>". Any thread.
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

// ---------------------------------------------------------------- descriptor-relative layer

// A failed file operation: the errno value and the text shown for it. `code` is 0 when the item
// exists but is of the wrong kind or changed since it was listed (see the texts below).
struct FsError {
    int code = 0;
    std::string text;
    bool missing() const noexcept;  // ENOENT
};
template <class T>
using FsResult = std::expected<T, FsError>;

// Texts of the wrong-kind failures (code 0).
inline constexpr std::string_view NOT_A_REGULAR_FILE_TEXT = "não é um arquivo comum";
inline constexpr std::string_view CHANGED_SINCE_LISTED_TEXT = "mudou desde que foi listado";

// What an item is, read without following links. Only S_ISREG is a file; FIFOs, sockets and
// devices are `other`, neither file nor folder.
enum class FileKind { FILE, FOLDER, SYMLINK, OTHER };

struct FileStatus {
    FileKind kind = FileKind::OTHER;
    dev_t device = 0;  // so walks can refuse to cross into another file system
    ino_t inode = 0;
    std::uint64_t size = 0;
    mode_t mode = 0;  // st_mode, type bits included
};
FileStatus file_status(const struct stat& info);

// fstatat(AT_SYMLINK_NOFOLLOW) of `name` (one name or a relative path) in `dir_fd`; with
// follow_symlinks, plain fstatat. Any thread.
FsResult<FileStatus> status_at(int dir_fd, std::string_view name, bool follow_symlinks = false);
// Whether `name` in `dir_fd` is a regular file, tested without following links (any error:
// false). Any thread.
bool is_regular_file_at(int dir_fd, std::string_view name);
// fstat of an open descriptor. Any thread.
FsResult<FileStatus> status_of(int fd);
// The mount the open item belongs to (statx STATX_MNT_ID). A bind mount of a folder of the same
// file system keeps the device id, so a walk that must stay inside its tree compares both.
// Any thread.
FsResult<std::uint64_t> mount_id_of(int fd);

// Opens the folder `name` in `dir_fd` (O_DIRECTORY); without follow_symlinks a link as the last
// component fails (ELOOP or ENOTDIR). A path (absolute or relative) with AT_FDCWD follows the links
// of its earlier components. Any thread.
FsResult<UniqueFd> open_dir_at(int dir_fd, std::string_view name, bool follow_symlinks = false);
// open_dir_at(AT_FDCWD, path, true): the folder at a path, links followed.
FsResult<UniqueFd> open_dir(const std::filesystem::path& path);

// Opens `name` in `dir_fd` read-only with O_NONBLOCK (a FIFO never blocks the open) and, without
// follow_symlinks, O_NOFOLLOW. Accepts only a regular file (fstat after opening); anything else,
// a link included, fails with NOT_A_REGULAR_FILE_TEXT. With `expected`, the opened file must be
// the same device and inode that a listing saw, else CHANGED_SINCE_LISTED_TEXT (an entry swapped
// after it was listed is not read). The descriptor is blocking again on return. Any thread.
FsResult<OpenedFile> open_regular_file_at(int dir_fd, std::string_view name,
                                          bool follow_symlinks = false,
                                          const FileStatus* expected = nullptr);

// Reads a regular file through open_regular_file_at and read_fd_bounded; `truncated` when it
// holds more than `max_bytes`. Any thread.
FsResult<BoundedRead> read_regular_file_at(int dir_fd, std::string_view name,
                                           std::uint64_t max_bytes, bool follow_symlinks = false);

// Creates the file `name` in `dir_fd` exclusively (O_CREAT|O_EXCL|O_NOFOLLOW), write-only, with
// `mode` exactly (the umask does not apply). An existing item of any kind, a dangling link
// included, fails with EEXIST. Any thread.
FsResult<UniqueFd> create_file_at(int dir_fd, std::string_view name, mode_t mode = 0644);

// Writes all of `data` to `fd`, retrying short writes and EINTR. Any thread.
FsResult<void> write_all_fd(int fd, std::string_view data);

// fsync of `fd`: what was written reaches the disk. Any thread.
FsResult<void> sync_fd(int fd);

// Creates the folder `name` in `dir_fd` (mkdirat, one level, `mode` before the umask); an
// existing item fails with EEXIST. Any thread.
FsResult<void> make_dir_at(int dir_fd, std::string_view name, mode_t mode = 0755);

// Opens the folder `dir_fd`/`components`..., one level at a time, creating each missing level
// with make_dir_at. Never follows a link: an existing component that is a link or not a folder
// fails (ELOOP or ENOTDIR); an empty, ".", ".." or slash-holding component fails with EINVAL.
// Returns the last folder. Any thread.
FsResult<UniqueFd> open_or_make_dirs_at(int dir_fd, const std::vector<std::string>& components,
                                        mode_t mode = 0755);

// Renames `from` in `from_dir` to `to` in `to_dir` only when nothing is at `to`
// (renameat2 RENAME_NOREPLACE): an existing file, folder (even empty) or dangling link fails
// with EEXIST. A file system without the flag fails with EINVAL; there is no replacing
// fallback. Any thread.
FsResult<void> rename_no_replace_at(int from_dir, std::string_view from, int to_dir,
                                    std::string_view to);
// renameat: replaces a file at `to` (and an empty folder when `from` is a folder). Only for the
// renames whose contract says they may replace. Any thread.
FsResult<void> rename_replace_at(int from_dir, std::string_view from, int to_dir,
                                 std::string_view to);

// Removes the non-folder `name` (a link itself, never its target) from `dir_fd`. Any thread.
FsResult<void> remove_file_at(int dir_fd, std::string_view name);

// Removes the empty folder `name` from `dir_fd` (unlinkat AT_REMOVEDIR): a folder that holds
// anything stays and fails with ENOTEMPTY. Any thread.
FsResult<void> remove_empty_dir_at(int dir_fd, std::string_view name);

// Removes `name` in `dir_fd` with everything below it. Folders are opened with
// O_DIRECTORY|O_NOFOLLOW and emptied through their descriptors with unlinkat, so a link is
// removed as a link and never followed, even when swapped in during the walk. A folder on
// another device or mount than `name` (a mount point, bind mounts included) is left in place
// with its content and the removal fails with EXDEV; everything else that can be removed is.
// Missing `name` fails with ENOENT. The first failure is returned after the walk. Any thread.
FsResult<void> remove_tree_at(int dir_fd, std::string_view name);
// remove_tree_at on the path's folder and last component. Fails with "<path>: <cause>".
std::expected<void, std::string> remove_tree(const std::filesystem::path& path);

// Opens `relative` ("/"-separated, no leading "/"; "" or "." is the folder itself) below the
// folder `root_fd` with `flags` (O_CLOEXEC is added), never leaving it: openat2 with
// RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS, so ".." or a link (even one swapped in after a check)
// that leads outside fails with EXDEV; links that stay inside are followed, except a link as the
// last component when `flags` holds O_NOFOLLOW (ELOOP). On kernels without openat2 (ENOSYS) the
// path is walked one component at a time with O_NOFOLLOW, so every link fails with ELOOP and a
// ".." component with EXDEV. Any thread.
FsResult<UniqueFd> open_beneath(int root_fd, std::string_view relative, int flags);

// Opens the item that the descriptor `fd` (often an O_PATH one) refers to again with `flags`
// (O_CLOEXEC added), through /proc/self/fd: the same file, never a name looked up again.
// Any thread.
FsResult<UniqueFd> reopen_fd(int fd, int flags);

// write_file_atomic inside the open folder `dir_fd`: a temporary sibling of `name` created
// exclusively with `mode`, written, synced, renamed over `name` (a link there is replaced, not
// followed) and the folder synced. On failure the temporary file is removed and `name` is left as
// it was; the error names the failing step's errno. Any thread.
FsResult<void> write_file_atomic_at(int dir_fd, std::string_view name, std::string_view content,
                                    mode_t mode);

struct DirEntry {
    std::string name;  // raw bytes, not necessarily UTF-8 (shown through to_valid_utf8)
    FileKind kind = FileKind::OTHER;
    // Filled only by a listing with statuses; otherwise zero.
    dev_t device = 0;
    ino_t inode = 0;
    std::uint64_t size = 0;
};

// The entries of the open folder `dir_fd` ("." and ".." left out) in the order the file system
// gives them; `dir_fd` itself is not moved. Kinds come from d_type, from fstatat without
// following links when d_type is DT_UNKNOWN or `with_status` asks for device, inode and size of
// every entry. Fails with the first error (an entry that vanished before its fstatat: ENOENT).
// Any thread.
FsResult<std::vector<DirEntry>> list_dir(int dir_fd, bool with_status = false);

// "{pid}-{ns}": the process id and the wall-clock nanoseconds since the Unix epoch (0 before it),
// both decimal, the nanoseconds made strictly increasing within the process so that two calls
// never give the same suffix. Any thread.
std::string unique_suffix();

// ---------------------------------------------------------------- fault seam
// Named operations the layer counts: "stat", "open", "list", "create", "write", "sync" (the
// file's fsync in atomic writes), "mkdir", "rename", "unlink", "rmdir". In builds with
// VELMO_TEST_HOOKS a test can make the Nth call of one of them fail with a chosen errno and run a
// hook at a named step; in other builds the seam does not exist and fault_point costs nothing.
#if VELMO_TEST_HOOKS
namespace fault_seam {
// From now on, the `nth` call (1 = the next) of `operation` fails with `err` before it touches
// the disk. One armed failure per operation; re-arming replaces it.
void fail_nth(std::string_view operation, int nth, int err);
// Runs `hook` each time code passes fault_point(step) (on that thread, without locks).
void on_step(std::string_view step, std::function<void()> hook);
// Disarms every failure and hook.
void reset();
// Whether `operation` should fail now, and with which errno (0: no). Used by the layer.
int take_failure(std::string_view operation);
void run_step(std::string_view step);
}  // namespace fault_seam
inline void fault_point(std::string_view step) {
    fault_seam::run_step(step);
}
#else
inline void fault_point(std::string_view) {}
#endif

}  // namespace velmo::platform
