// GLib and GIO failures in the user's words. Their messages follow the process's locale and are
// English in most sessions; the error's code says what went wrong.
#pragma once

#include <gio/gio.h>

#include <cerrno>
#include <string>
#include <string_view>

#include "text/system_error.hpp"

namespace velmo::desktop {

// The errno value a GIO or GLib file error stands for, or 0 when it names none (no application
// for a file type, a bad URI, a D-Bus failure).
inline int gerror_errno(const GError& error) {
    if (error.domain == G_IO_ERROR) {
        switch (error.code) {
            case G_IO_ERROR_NOT_FOUND:
                return ENOENT;
            case G_IO_ERROR_EXISTS:
                return EEXIST;
            case G_IO_ERROR_IS_DIRECTORY:
                return EISDIR;
            case G_IO_ERROR_NOT_DIRECTORY:
                return ENOTDIR;
            case G_IO_ERROR_NOT_EMPTY:
                return ENOTEMPTY;
            case G_IO_ERROR_FILENAME_TOO_LONG:
                return ENAMETOOLONG;
            case G_IO_ERROR_NO_SPACE:
                return ENOSPC;
            case G_IO_ERROR_PERMISSION_DENIED:
                return EACCES;
            case G_IO_ERROR_READ_ONLY:
                return EROFS;
            case G_IO_ERROR_TOO_MANY_LINKS:
                return ELOOP;
            case G_IO_ERROR_BUSY:
                return EBUSY;
            case G_IO_ERROR_TIMED_OUT:
                return ETIMEDOUT;
            case G_IO_ERROR_TOO_MANY_OPEN_FILES:
                return EMFILE;
            case G_IO_ERROR_CONNECTION_REFUSED:
                return ECONNREFUSED;
            case G_IO_ERROR_HOST_UNREACHABLE:
                return EHOSTUNREACH;
            case G_IO_ERROR_NETWORK_UNREACHABLE:
                return ENETUNREACH;
            case G_IO_ERROR_BROKEN_PIPE:
                return EPIPE;
            case G_IO_ERROR_CANCELLED:
                return ECANCELED;
            default:
                return 0;
        }
    }
    if (error.domain == G_FILE_ERROR) {
        switch (error.code) {
            case G_FILE_ERROR_NOENT:
                return ENOENT;
            case G_FILE_ERROR_EXIST:
                return EEXIST;
            case G_FILE_ERROR_ISDIR:
                return EISDIR;
            case G_FILE_ERROR_NOTDIR:
                return ENOTDIR;
            case G_FILE_ERROR_ACCES:
                return EACCES;
            case G_FILE_ERROR_PERM:
                return EPERM;
            case G_FILE_ERROR_NAMETOOLONG:
                return ENAMETOOLONG;
            case G_FILE_ERROR_NOSPC:
                return ENOSPC;
            case G_FILE_ERROR_ROFS:
                return EROFS;
            case G_FILE_ERROR_LOOP:
                return ELOOP;
            case G_FILE_ERROR_MFILE:
                return EMFILE;
            case G_FILE_ERROR_IO:
                return EIO;
            default:
                return 0;
        }
    }
    return 0;
}

// The cause of `error` in words: the system's error text for a file or I/O error that names one,
// else `fallback` (the caller's own Portuguese text for its step). Does not free `error`. Any
// thread.
inline std::string gerror_text(const GError* error, std::string_view fallback) {
    const int code = error == nullptr ? 0 : gerror_errno(*error);
    return code != 0 ? text::system_error_text(code) : std::string(fallback);
}

}  // namespace velmo::desktop
