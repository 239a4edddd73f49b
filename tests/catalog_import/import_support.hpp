// Helpers of the import tests: session files with exact times in real temporary trees.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "support.hpp"

namespace velmo::catalog::testing {

inline constexpr std::int64_t FILE_SECONDS = 1'700'000'000;

// Sets the modification time of `path` (not following links) to `seconds` + `nanos`.
inline void set_mtime(const std::filesystem::path& path, std::int64_t seconds, long nanos = 0) {
    struct timespec times[2];
    times[0].tv_sec = seconds;
    times[0].tv_nsec = nanos;
    times[1] = times[0];
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

// Writes `bytes` to `path` (parents created) and gives it the modification time `seconds`.
inline void write_file(const std::filesystem::path& path, const std::string& bytes,
                       std::int64_t seconds = FILE_SECONDS) {
    std::filesystem::create_directories(path.parent_path());
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << bytes;
    }
    set_mtime(path, seconds);
}

// A header line of a session file.
inline std::string header_line(const std::string& id, const std::string& cwd,
                               const std::string& more = "") {
    return R"({"type":"session","id":")" + id + R"(","cwd":")" + cwd + "\"" + more + "}\n";
}

inline std::string title_line(const std::string& title) {
    return R"({"type":"title","title":")" + title + "\"}\n";
}

}  // namespace velmo::catalog::testing
