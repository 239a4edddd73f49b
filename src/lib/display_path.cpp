/*
 * Turns paths into text for display and checks whether one path lies under another. Both work on
 * the path's own text and components, without touching the file system.
 */
#include <algorithm>
#include <array>

#include "lib/path_helpers.hpp"
#include "text/unicode.hpp"

namespace velmo {

std::string display_path(const std::filesystem::path& path) {
    std::string text = text::to_valid_utf8(path.native());
    // Example: "\\?\UNC\server\share" becomes "\\server\share". This check must come before the
    // shorter "\\?\" one, which would leave "UNC\server\share".
    if (text.starts_with("\\\\?\\UNC\\")) return "\\\\" + text.substr(8);
    if (text.starts_with("\\\\?\\")) return text.substr(4);
    if (text.starts_with("//?/UNC/")) {
        std::string rest = text.substr(8);
        std::replace(rest.begin(), rest.end(), '/', '\\');
        return "\\\\" + rest;
    }
    if (text.starts_with("//?/")) {
        std::string rest = text.substr(4);
        std::replace(rest.begin(), rest.end(), '/', '\\');
        return rest;
    }
    return text;
}

bool is_path_within(const std::filesystem::path& path, const std::filesystem::path& root) {
    auto mismatch = std::mismatch(root.begin(), root.end(), path.begin(), path.end());
    // Example: root "/a/b" does not contain "/a/bc", because the components "b" and "bc" differ.
    // An empty root contains every path.
    return mismatch.first == root.end();
}

}  // namespace velmo
