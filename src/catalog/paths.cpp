/*
 * Turns folder paths into the catalogue's stored display text, resolving them through the
 * platform's canonical path, and tests whether a folder text names an existing directory.
 */
#include "catalog/paths.hpp"

#include <sys/stat.h>

#include "lib/path_helpers.hpp"
#include "platform/filesystem.hpp"

namespace velmo::catalog {

std::string catalog_display_path(const std::string& path) {
    return velmo::display_path(std::filesystem::path(path));
}

std::expected<std::string, std::string> canonical_folder_text(const std::string& folder) {
    auto canonical = platform::canonical_path(folder);
    if (!canonical) return std::unexpected(canonical.error());
    return catalog_display_path(canonical->string());
}

bool folder_exists(const std::string& folder) {
    struct stat info {};
    // An empty text is turned away before stat is called.
    return !folder.empty() && ::stat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace velmo::catalog
