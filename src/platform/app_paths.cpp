/*
 * Works out the app's data, cache and private temporary folders from the XDG variables or the home
 * folder, and creates private temporary files and folders with unguessable names.
 * AppPaths::from_environment only computes paths. ensure_private_temp_dir creates the temporary
 * folder, checks with lstat that it is a folder owned by the effective user, and removes any group
 * or other access. create_private_file and create_private_dir then make new entries in a given
 * folder, retrying on name clashes.
 */
#include "platform/app_paths.hpp"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include "platform/errors.hpp"
#include "platform/uuid.hpp"

namespace velmo::platform {

namespace {

namespace fs = std::filesystem;
using detail::path_error;

// XDG base-directory variables count only when they hold an absolute path.
std::optional<fs::path> absolute_var(const Environment& env, std::string_view name) {
    auto value = env.get(name);
    if (!value || value->empty() || (*value)[0] != '/') return std::nullopt;
    return fs::path(*value);
}

// An absolute value of var wins; otherwise home_relative is placed under the home folder, and a
// missing home folder fails.
std::expected<fs::path, std::string> base_or_home(const Environment& env, std::string_view var,
                                                  const fs::path& home_relative) {
    if (auto base = absolute_var(env, var)) return *base;
    auto home = env.home_dir();
    if (!home) return std::unexpected(home.error());
    return *home / home_relative;
}

// 128 random bits as 32 hex digits, for names nobody can guess.
std::string random_token() {
    std::string id = uuid_v4();
    std::string out;
    // Dropping the hyphens from uuid_v4's text leaves only hex digits.
    for (char c : id)
        if (c != '-') out.push_back(c);
    return out;
}

}  // namespace

std::expected<fs::path, std::string> user_data_base_dir(const Environment& env) {
    return base_or_home(env, "XDG_DATA_HOME", fs::path(".local") / "share");
}

std::expected<AppPaths, std::string> AppPaths::from_environment(const Environment& env) {
    auto data = user_data_base_dir(env);
    if (!data) return std::unexpected(data.error());
    auto cache = base_or_home(env, "XDG_CACHE_HOME", ".cache");
    if (!cache) return std::unexpected(cache.error());

    AppPaths paths;
    paths.roaming_data_dir = *data / APP_IDENTIFIER;
    // Roaming and local data share one folder. With XDG_RUNTIME_DIR and XDG_CACHE_HOME both unset,
    // temporary files go to .cache/APP_IDENTIFIER/tmp under the home folder.
    paths.local_data_dir = paths.roaming_data_dir;
    paths.cache_dir = *cache / APP_IDENTIFIER;
    if (auto runtime = absolute_var(env, "XDG_RUNTIME_DIR"))
        paths.private_temp_dir = *runtime / APP_IDENTIFIER;
    else
        paths.private_temp_dir = paths.cache_dir / "tmp";
    return paths;
}

std::expected<fs::path, std::string> ensure_private_temp_dir(const AppPaths& paths) {
    const fs::path& dir = paths.private_temp_dir;
    std::error_code ec;
    fs::create_directories(dir.parent_path(), ec);
    if (ec) return std::unexpected(path_error(dir.parent_path(), ec));
    // EEXIST is tolerated because the existing entry is checked next. lstat does not follow a
    // link, so a link in its place fails the folder test.
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
        return std::unexpected(path_error(dir, errno));

    struct stat info {};
    if (::lstat(dir.c_str(), &info) != 0) return std::unexpected(path_error(dir, errno));
    if (!S_ISDIR(info.st_mode)) return std::unexpected(path_error(dir, "não é uma pasta privada"));
    if (info.st_uid != ::geteuid())
        return std::unexpected(path_error(dir, "pertence a outro usuário"));
    // An older folder with looser permissions is tightened rather than trusted as it is.
    if ((info.st_mode & 0077) != 0 && ::chmod(dir.c_str(), 0700) != 0)
        return std::unexpected(path_error(dir, errno));
    return dir;
}

std::expected<PrivateFile, std::string> create_private_file(const fs::path& dir,
                                                            std::string_view prefix,
                                                            std::string_view suffix) {
    // O_EXCL with O_NOFOLLOW never opens an existing file or link. A name clash retries with a new
    // token, up to 8 times, and any other error fails at once.
    for (int attempt = 0; attempt < 8; ++attempt) {
        fs::path candidate = dir / (std::string(prefix) + random_token() + std::string(suffix));
        int fd =
            ::open(candidate.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0) return PrivateFile{UniqueFd(fd), candidate};
        if (errno != EEXIST) return std::unexpected(path_error(dir, errno));
    }
    return std::unexpected(path_error(dir, EEXIST));
}

std::expected<fs::path, std::string> create_private_dir(const fs::path& dir,
                                                        std::string_view prefix) {
    for (int attempt = 0; attempt < 8; ++attempt) {
        fs::path candidate = dir / (std::string(prefix) + random_token());
        // Uses the same retry rule as create_private_file: only EEXIST leads to another try.
        if (::mkdir(candidate.c_str(), 0700) == 0) return candidate;
        if (errno != EEXIST) return std::unexpected(path_error(dir, errno));
    }
    return std::unexpected(path_error(dir, EEXIST));
}

}  // namespace velmo::platform
