/*
 * Binary-searches a span of carried files sorted by path and returns the bytes of the entry whose
 * path matches exactly, or nullopt when none does.
 */
#include "lib/assets/embedded_files.hpp"

#include <algorithm>

namespace velmo::assets {

std::optional<std::string_view> find_embedded_file(std::span<const EmbeddedFile> files,
                                                   std::string_view path) {
    auto at =
        std::lower_bound(files.begin(), files.end(), path,
                         [](const EmbeddedFile& f, std::string_view p) { return f.path < p; });
    if (at == files.end() || at->path != path) return std::nullopt;
    return at->bytes;
}

}  // namespace velmo::assets
