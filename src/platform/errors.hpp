// Error texts shared by the implementation files (not part of the interface).
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "text/system_error.hpp"

namespace velmo::platform::detail {

inline std::string errno_text(int err) {
    return text::system_error_text(err);
}

inline std::string path_error(const std::filesystem::path& p, int err) {
    return p.string() + ": " + errno_text(err);
}

inline std::string path_error(const std::filesystem::path& p, std::string_view cause) {
    return p.string() + ": " + std::string(cause);
}

inline std::string path_error(const std::filesystem::path& p, const std::error_code& ec) {
    return p.string() + ": " + text::system_error_text(ec);
}

}  // namespace velmo::platform::detail
