// The descriptor-relative file layer: every operation names its item relative to an open folder,
// so a folder swapped for a link after it was opened cannot redirect the work.
#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <ctime>
#include <memory>
#include <optional>

#include "platform/errors.hpp"
#include "platform/filesystem.hpp"
#include "platform/uuid.hpp"

namespace velmo::platform {

namespace {

// Pairs an errno with its system text, so callers can test the code and still show the text.
FsError error_of(int err) {
    return FsError{err, detail::errno_text(err)};
}

std::unexpected<FsError> fail(int err) {
    return std::unexpected(error_of(err));
}

// Code 0 marks a wrong-kind result and keeps it apart from every real errno.
std::unexpected<FsError> wrong_kind(std::string_view text) {
    return std::unexpected(FsError{0, std::string(text)});
}

// The errno an armed fault asks for (0: none). Outside test builds nothing is ever armed.
int injected(std::string_view operation) {
#if VELMO_TEST_HOOKS
    // An armed failure is consumed only by the call that fires; earlier calls just count it down.
    return fault_seam::take_failure(operation);
#else
    (void)operation;
    return 0;
#endif
}

// A name for the system calls: NUL-terminated, and refused when it holds a NUL byte (the call
// would act on a shorter name than the one given).
bool to_c_name(std::string_view name, std::string& out) {
    if (name.find('\0') != std::string_view::npos) return false;
    out.assign(name);
    return true;
}

// Declares `var` and returns fail(EINVAL) from the enclosing function on an embedded NUL, so it
// fits only functions whose result accepts that.
#define VELMO_C_NAME(var, name) \
    std::string var;            \
    if (!to_c_name((name), var)) return fail(EINVAL)

}  // namespace

bool FsError::missing() const noexcept {
    return code == ENOENT;
}

FileStatus file_status(const struct stat& info) {
    FileStatus status;
    // Anything that is not a regular file, a folder or a link (FIFO, socket, device) becomes
    // OTHER.
    if (S_ISREG(info.st_mode))
        status.kind = FileKind::FILE;
    else if (S_ISDIR(info.st_mode))
        status.kind = FileKind::FOLDER;
    else if (S_ISLNK(info.st_mode))
        status.kind = FileKind::SYMLINK;
    else
        status.kind = FileKind::OTHER;
    status.device = info.st_dev;
    status.inode = info.st_ino;
    // A negative st_size is clamped to 0 rather than wrapped to a huge unsigned size.
    status.size = info.st_size < 0 ? 0 : static_cast<std::uint64_t>(info.st_size);
    status.mode = info.st_mode;
    return status;
}

FsResult<FileStatus> status_at(int dir_fd, std::string_view name, bool follow_symlinks) {
    VELMO_C_NAME(c_name, name);
    // The name check runs first, so a name with a NUL fails with EINVAL without consuming an armed
    // "stat" failure.
    if (int err = injected("stat")) return fail(err);
    struct stat info {};
    if (::fstatat(dir_fd, c_name.c_str(), &info, follow_symlinks ? 0 : AT_SYMLINK_NOFOLLOW) != 0)
        return fail(errno);
    return file_status(info);
}

bool is_regular_file_at(int dir_fd, std::string_view name) {
    auto status = status_at(dir_fd, name, false);
    return status && status->kind == FileKind::FILE;
}

FsResult<FileStatus> status_of(int fd) {
    if (int err = injected("stat")) return fail(err);
    struct stat info {};
    if (::fstat(fd, &info) != 0) return fail(errno);
    return file_status(info);
}

FsResult<std::uint64_t> mount_id_of(int fd) {
    if (int err = injected("stat")) return fail(err);
    struct statx info {};
    // An empty path with AT_EMPTY_PATH makes statx describe fd itself, not a name.
    if (::statx(fd, "", AT_EMPTY_PATH, STATX_MNT_ID, &info) != 0) return fail(errno);
    // A kernel that does not fill the mount id leaves the bit out of stx_mask; that case reports
    // ENOTSUP instead of returning a zero id.
    if ((info.stx_mask & STATX_MNT_ID) == 0) return fail(ENOTSUP);
    return static_cast<std::uint64_t>(info.stx_mnt_id);
}

FsResult<UniqueFd> open_dir_at(int dir_fd, std::string_view name, bool follow_symlinks) {
    VELMO_C_NAME(c_name, name);
    if (int err = injected("open")) return fail(err);
    int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
    // O_NOFOLLOW covers only the last component; links earlier in a path are still followed.
    if (!follow_symlinks) flags |= O_NOFOLLOW;
    UniqueFd fd(::openat(dir_fd, c_name.c_str(), flags));
    if (!fd) return fail(errno);
    return fd;
}

FsResult<UniqueFd> open_dir(const std::filesystem::path& path) {
    return open_dir_at(AT_FDCWD, path.native(), true);
}

FsResult<OpenedFile> open_regular_file_at(int dir_fd, std::string_view name, bool follow_symlinks,
                                          const FileStatus* expected) {
    VELMO_C_NAME(c_name, name);
    if (int err = injected("open")) return fail(err);
    // O_NONBLOCK keeps the open from waiting for a FIFO writer, and O_NOCTTY stops a terminal
    // device from becoming the controlling terminal before it is refused.
    int flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
    if (!follow_symlinks) flags |= O_NOFOLLOW;
    OpenedFile opened;
    opened.fd.reset(::openat(dir_fd, c_name.c_str(), flags));
    if (!opened.fd) {
        // Under O_NOFOLLOW, ELOOP means the last component is a link, which is reported as wrong
        // kind (code 0) rather than as an errno.
        if (errno == ELOOP && !follow_symlinks) return wrong_kind(NOT_A_REGULAR_FILE_TEXT);
        return fail(errno);
    }
    // The kind is checked on the opened descriptor, not by name, so a swap between an earlier
    // check and this open cannot slip through.
    if (::fstat(opened.fd.get(), &opened.info) != 0) return fail(errno);
    if (!S_ISREG(opened.info.st_mode)) return wrong_kind(NOT_A_REGULAR_FILE_TEXT);
    // A listing's device and inode must match exactly; an entry replaced by another file under the
    // same name fails here.
    if (expected != nullptr &&
        (opened.info.st_dev != expected->device || opened.info.st_ino != expected->inode))
        return wrong_kind(CHANGED_SINCE_LISTED_TEXT);
    // Regular files never block; plain blocking reads keep the loops simple.
    int fl = ::fcntl(opened.fd.get(), F_GETFL);
    // If F_GETFL fails, the descriptor stays non-blocking and this is not reported.
    if (fl >= 0) ::fcntl(opened.fd.get(), F_SETFL, fl & ~O_NONBLOCK);
    return opened;
}

FsResult<BoundedRead> read_regular_file_at(int dir_fd, std::string_view name,
                                           std::uint64_t max_bytes, bool follow_symlinks) {
    auto opened = open_regular_file_at(dir_fd, name, follow_symlinks);
    if (!opened) return std::unexpected(std::move(opened.error()));
    if (int err = injected("read")) return fail(err);
    auto read = read_fd_bounded(opened->fd.get(), max_bytes);
    // read_fd_bounded returns only text, so the code becomes EIO while the system's text is kept.
    if (!read) return std::unexpected(FsError{EIO, std::move(read.error())});
    return std::move(*read);
}

FsResult<UniqueFd> create_file_at(int dir_fd, std::string_view name, mode_t mode) {
    VELMO_C_NAME(c_name, name);
    if (int err = injected("create")) return fail(err);
    UniqueFd fd(::openat(dir_fd, c_name.c_str(),
                         O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    if (!fd) return fail(errno);
    // The umask must not loosen or tighten the mode asked for.
    if (::fchmod(fd.get(), mode) != 0) {
        int err = errno;
        // The descriptor is closed before the unlink, so a create that fails leaves no file
        // behind.
        fd.reset();
        ::unlinkat(dir_fd, c_name.c_str(), 0);
        return fail(err);
    }
    return fd;
}

FsResult<void> write_all_fd(int fd, std::string_view data) {
    // The armed fault is checked once per call, before any byte is written.
    if (int err = injected("write")) return fail(err);
    while (!data.empty()) {
        ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(errno);
        }
        // A short write consumes n bytes, and the loop continues with the rest until nothing is
        // left.
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

FsResult<void> sync_fd(int fd) {
    if (int err = injected("sync")) return fail(err);
    if (::fsync(fd) != 0) return fail(errno);
    return {};
}

FsResult<void> make_dir_at(int dir_fd, std::string_view name, mode_t mode) {
    VELMO_C_NAME(c_name, name);
    if (int err = injected("mkdir")) return fail(err);
    if (::mkdirat(dir_fd, c_name.c_str(), mode) != 0) return fail(errno);
    return {};
}

FsResult<UniqueFd> open_or_make_dirs_at(int dir_fd, const std::vector<std::string>& components,
                                        mode_t mode) {
    UniqueFd current;
    int at = dir_fd;
    for (const auto& component : components) {
        if (component.empty() || component == "." || component == ".." ||
            component.find('/') != std::string::npos)
            return fail(EINVAL);
        // Creating first and tolerating EEXIST avoids a separate existence check; whatever is
        // there is then validated by the no-follow open.
        auto made = make_dir_at(at, component, mode);
        if (!made && made.error().code != EEXIST) return std::unexpected(std::move(made.error()));
        auto next = open_dir_at(at, component, false);
        if (!next) return std::unexpected(std::move(next.error()));
        current = std::move(*next);
        // `at` borrows current's descriptor; current is replaced only after the next level is
        // open, so the parent stays valid during each openat.
        at = current.get();
    }
    // With no components, the result is a fresh descriptor of dir_fd itself, owned by the caller.
    if (!current) return open_dir_at(dir_fd, ".", true);
    return current;
}

FsResult<void> rename_no_replace_at(int from_dir, std::string_view from, int to_dir,
                                    std::string_view to) {
    VELMO_C_NAME(c_from, from);
    VELMO_C_NAME(c_to, to);
    if (int err = injected("rename")) return fail(err);
    if (::renameat2(from_dir, c_from.c_str(), to_dir, c_to.c_str(), RENAME_NOREPLACE) != 0)
        return fail(errno);
    return {};
}

FsResult<void> rename_replace_at(int from_dir, std::string_view from, int to_dir,
                                 std::string_view to) {
    VELMO_C_NAME(c_from, from);
    VELMO_C_NAME(c_to, to);
    if (int err = injected("rename")) return fail(err);
    if (::renameat(from_dir, c_from.c_str(), to_dir, c_to.c_str()) != 0) return fail(errno);
    return {};
}

FsResult<void> remove_file_at(int dir_fd, std::string_view name) {
    VELMO_C_NAME(c_name, name);
    if (int err = injected("unlink")) return fail(err);
    if (::unlinkat(dir_fd, c_name.c_str(), 0) != 0) return fail(errno);
    return {};
}

FsResult<void> remove_empty_dir_at(int dir_fd, std::string_view name) {
    VELMO_C_NAME(c_name, name);
    if (int err = injected("rmdir")) return fail(err);
    if (::unlinkat(dir_fd, c_name.c_str(), AT_REMOVEDIR) != 0) return fail(errno);
    return {};
}

namespace {

// The walk used where openat2 does not exist: no link is followed anywhere on the way.
FsResult<UniqueFd> open_walking(int root_fd, std::string_view relative, int flags) {
    UniqueFd current;
    int at = root_fd;
    std::string_view rest = relative;
    while (true) {
        const std::size_t slash = rest.find('/');
        const std::string_view component = rest.substr(0, slash);
        const bool last = slash == std::string_view::npos;
        // A ".." anywhere in the path fails before anything is opened.
        if (component == "..") return fail(EXDEV);
        if (last) {
            // An empty relative path or a trailing slash leaves the last component empty, so "."
            // of the folder reached so far is opened.
            VELMO_C_NAME(c_name, component.empty() ? std::string_view(".") : component);
            // O_NOFOLLOW is added even when the caller's flags lack it, so a link as the last
            // component fails with ELOOP.
            UniqueFd fd(::openat(at, c_name.c_str(), flags | O_NOFOLLOW));
            if (!fd) return fail(errno);
            return fd;
        }
        // Empty components from doubled slashes and "." are skipped. Other middle components are
        // opened as O_PATH folders without following, so a link fails with ELOOP and a non-folder
        // with ENOTDIR.
        if (!component.empty() && component != ".") {
            VELMO_C_NAME(c_name, component);
            UniqueFd next(
                ::openat(at, c_name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (!next) return fail(errno);
            current = std::move(next);
            at = current.get();
        }
        // Example: "a/b/c" opens a, then b inside it, then c with the caller's flags.
        rest.remove_prefix(slash + 1);
    }
}

}  // namespace

FsResult<UniqueFd> open_beneath(int root_fd, std::string_view relative, int flags) {
    // An absolute path is refused before the fault check and before any system call.
    if (!relative.empty() && relative.front() == '/') return fail(EXDEV);
    if (int err = injected("open")) return fail(err);
    VELMO_C_NAME(c_name, relative.empty() ? std::string_view(".") : relative);
    struct open_how how {};
    how.flags = static_cast<std::uint64_t>(flags | O_CLOEXEC);
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    while (true) {
        const long fd = ::syscall(SYS_openat2, root_fd, c_name.c_str(), &how, sizeof how);
        if (fd >= 0) return UniqueFd(static_cast<int>(fd));
        // The kernel may ask for a retry with EAGAIN when a concurrent rename races the lookup.
        if (errno == EINTR || errno == EAGAIN) continue;
        // Kernels without openat2 fall back to the component walk; the "open" fault was already
        // checked above and is not counted again.
        if (errno == ENOSYS) return open_walking(root_fd, relative, flags | O_CLOEXEC);
        return fail(errno);
    }
}

FsResult<UniqueFd> reopen_fd(int fd, int flags) {
    if (int err = injected("open")) return fail(err);
    // The /proc/self/fd/N entry opens the very item the descriptor holds, with no lookup of its
    // former name.
    const std::string proc = "/proc/self/fd/" + std::to_string(fd);
    UniqueFd opened(::open(proc.c_str(), flags | O_CLOEXEC));
    if (!opened) return fail(errno);
    return opened;
}

FsResult<void> write_file_atomic_at(int dir_fd, std::string_view name, std::string_view content,
                                    mode_t mode) {
    // A dot-prefixed name made unique by a fresh uuid, in the same folder as `name`.
    const std::string temp = "." + std::string(name) + "." + uuid_v4() + ".tmp";
    auto created = create_file_at(dir_fd, temp, mode);
    if (!created) return std::unexpected(std::move(created.error()));
    UniqueFd fd = std::move(*created);
    // Closes the descriptor and then removes the temporary file, so a failed write leaves `name`
    // as it was and no leftover file.
    auto undo = [&](FsError error) -> FsResult<void> {
        fd.reset();
        ::unlinkat(dir_fd, temp.c_str(), 0);
        return std::unexpected(std::move(error));
    };
    if (auto written = write_all_fd(fd.get(), content); !written)
        return undo(std::move(written.error()));
    // fsync is called directly here, so only "create", "write" and "rename" faults can reach this
    // path.
    if (::fsync(fd.get()) != 0) return undo(error_of(errno));
    if (::close(fd.release()) != 0) return undo(error_of(errno));
    if (auto renamed = rename_replace_at(dir_fd, temp, dir_fd, name); !renamed)
        return undo(std::move(renamed.error()));
    // A folder that cannot be synced does not undo a rename that already happened.
    ::fsync(dir_fd);
    return {};
}

namespace {

// The device and mount id of the top folder; a subfolder matching neither is not entered.
struct Place {
    dev_t device;
    std::uint64_t mount;
};

// Where an open folder lies; a crossing into another file system or mount is refused.
FsResult<Place> place_of(int fd) {
    auto status = status_of(fd);
    if (!status) return std::unexpected(std::move(status.error()));
    auto mount = mount_id_of(fd);
    if (!mount) return std::unexpected(std::move(mount.error()));
    return Place{status->device, *mount};
}

// Empties the open folder `dir` (in `root`), keeping the first failure in `first`.
void empty_folder(int dir, const Place& root, std::optional<FsError>& first, int depth) {
    // Only the first failure is recorded; the walk goes on and removes everything else it can.
    auto keep = [&](FsError e) {
        if (!first) first = std::move(e);
    };
    auto entries = list_dir(dir);
    // If the listing fails, this folder's entries stay where they are.
    if (!entries) return keep(std::move(entries.error()));
    for (const auto& entry : *entries) {
        if (entry.kind != FileKind::FOLDER) {
            // Non-folders, links included, are unlinked directly; an entry that has already
            // vanished (ENOENT) is not an error.
            if (auto removed = remove_file_at(dir, entry.name);
                !removed && !removed.error().missing())
                keep(std::move(removed.error()));
            continue;
        }
        // Opened without following links: a folder swapped for a link now fails with ELOOP or
        // ENOTDIR and is then removed as the link it has become.
        auto sub = open_dir_at(dir, entry.name, false);
        if (!sub) {
            // The entry is no longer a folder (swapped for a link or file since the listing), so
            // it is unlinked as a non-folder.
            if (sub.error().code == ELOOP || sub.error().code == ENOTDIR) {
                if (auto removed = remove_file_at(dir, entry.name); !removed)
                    keep(std::move(removed.error()));
            } else if (!sub.error().missing()) {
                keep(std::move(sub.error()));
            }
            continue;
        }
        auto place = place_of(sub->get());
        if (!place) {
            keep(std::move(place.error()));
            continue;
        }
        // Compared with the top folder's place rather than the parent's, so any crossing anywhere
        // below is caught; the mounted folder and its content stay.
        if (place->device != root.device || place->mount != root.mount) {
            keep(error_of(EXDEV));
            continue;
        }
        // Beyond 4096 levels the subtree is left in place and ELOOP is recorded, which bounds the
        // recursion.
        if (depth > 4096) {
            keep(error_of(ELOOP));
            continue;
        }
        // The subfolder's descriptor is closed after emptying and before its removal by name.
        empty_folder(sub->get(), root, first, depth + 1);
        sub->reset();
        if (int err = injected("rmdir")) {
            keep(error_of(err));
            continue;
        }
        // If a deeper failure left the folder non-empty, that deeper failure is already the first
        // one kept; ENOENT here means another remover won.
        if (::unlinkat(dir, entry.name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT)
            keep(error_of(errno));
    }
}

}  // namespace

FsResult<void> remove_tree_at(int dir_fd, std::string_view name) {
    VELMO_C_NAME(c_name, name);
    // Examined without following, so a link at the top is removed as a link.
    auto top = status_at(dir_fd, c_name);
    if (!top) return std::unexpected(std::move(top.error()));
    if (top->kind != FileKind::FOLDER) return remove_file_at(dir_fd, c_name);
    auto opened = open_dir_at(dir_fd, c_name, false);
    if (!opened) {
        // The folder was swapped for a link or file between the status and the open; it is removed
        // as a non-folder.
        if (opened.error().code == ELOOP || opened.error().code == ENOTDIR)
            return remove_file_at(dir_fd, c_name);
        return std::unexpected(std::move(opened.error()));
    }
    auto place = place_of(opened->get());
    if (!place) return std::unexpected(std::move(place.error()));
    std::optional<FsError> first;
    empty_folder(opened->get(), *place, first, 0);
    opened->reset();
    // After any failure below, the top folder is kept and the first failure is returned.
    if (first) return std::unexpected(std::move(*first));
    if (int err = injected("rmdir")) return fail(err);
    if (::unlinkat(dir_fd, c_name.c_str(), AT_REMOVEDIR) != 0) return fail(errno);
    return {};
}

std::expected<void, std::string> remove_tree(const std::filesystem::path& path) {
    std::filesystem::path parent = path.parent_path();
    // A bare name has an empty parent, so it is resolved in the current folder; links in the
    // parent path are followed.
    auto dir = open_dir_at(AT_FDCWD, parent.empty() ? "." : parent.native(), true);
    if (!dir) return std::unexpected(detail::path_error(path, dir.error().text));
    auto removed = remove_tree_at(dir->get(), path.filename().native());
    if (!removed) return std::unexpected(detail::path_error(path, removed.error().text));
    return {};
}

FsResult<std::vector<DirEntry>> list_dir(int dir_fd, bool with_status) {
    if (int err = injected("list")) return fail(err);
    // A descriptor of its own: readdir moves the offset, and closedir closes what it reads.
    int own = ::openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (own < 0) return fail(errno);
    DIR* dir = ::fdopendir(own);
    if (dir == nullptr) {
        int err = errno;
        ::close(own);
        // fdopendir did not take `own`, so it was closed above before returning.
        return fail(err);
    }
    struct CloseDir {
        void operator()(DIR* d) const noexcept { ::closedir(d); }
    };
    // closedir also closes `own`, which fdopendir now owns.
    std::unique_ptr<DIR, CloseDir> closer(dir);
    std::vector<DirEntry> entries;
    while (true) {
        // readdir returns null both at the end and on error; only errno tells them apart.
        errno = 0;
        struct dirent* raw = ::readdir(dir);
        if (raw == nullptr) {
            if (errno != 0) return fail(errno);
            break;
        }
        std::string_view name(raw->d_name);
        if (name == "." || name == "..") continue;
        DirEntry entry;
        entry.name.assign(name);
        // A stat is needed only when statuses were asked for or the file system gives no d_type.
        bool need_stat = with_status || raw->d_type == DT_UNKNOWN;
        if (need_stat) {
            struct stat info {};
            // fstatat uses the listing's own descriptor and does not follow links. An entry that
            // vanished since readdir fails the whole listing with ENOENT.
            if (::fstatat(::dirfd(dir), raw->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0)
                return fail(errno);
            FileStatus status = file_status(info);
            entry.kind = status.kind;
            if (with_status) {
                entry.device = status.device;
                entry.inode = status.inode;
                entry.size = status.size;
            }
        } else {
            switch (raw->d_type) {
                case DT_REG:
                    entry.kind = FileKind::FILE;
                    break;
                case DT_DIR:
                    entry.kind = FileKind::FOLDER;
                    break;
                case DT_LNK:
                    entry.kind = FileKind::SYMLINK;
                    break;
                default:
                    entry.kind = FileKind::OTHER;
                    break;
            }
        }
        entries.push_back(std::move(entry));
    }
    return entries;
}

std::string unique_suffix() {
    static std::atomic<std::uint64_t> last{0};
    struct timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    // A clock before the epoch counts as 0 nanoseconds.
    std::uint64_t ns = now.tv_sec < 0 ? 0
                                      : static_cast<std::uint64_t>(now.tv_sec) * 1'000'000'000u +
                                            static_cast<std::uint64_t>(now.tv_nsec);
    std::uint64_t previous = last.load(std::memory_order_relaxed);
    std::uint64_t chosen = 0;
    do {
        // Example: two calls reading the same 500 ns give 500, then 501; a clock that steps back
        // still gets previous + 1.
        chosen = ns > previous ? ns : previous + 1;
    } while (!last.compare_exchange_weak(previous, chosen, std::memory_order_relaxed));
    return std::to_string(::getpid()) + "-" + std::to_string(chosen);
}

}  // namespace velmo::platform
