// Error texts shared by the implementation files (not part of the interface).
#pragma once

#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>

namespace velmo::platform::detail {

inline std::string errno_text(int err) {
    return std::strerror(err);
}

inline std::string path_error(const std::filesystem::path& p, int err) {
    return p.string() + ": " + errno_text(err);
}

inline std::string path_error(const std::filesystem::path& p, std::string_view cause) {
    return p.string() + ": " + std::string(cause);
}

}  // namespace velmo::platform::detail
