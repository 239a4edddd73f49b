// Whether folders a project ships stay inside it once their links are resolved.
#include <fcntl.h>

#include "lib/path_helpers.hpp"
#include "platform/filesystem.hpp"

namespace velmo {

namespace fs = std::filesystem;

bool existing_parts_resolve_within(const fs::path& root, std::span<const fs::path> parts) {
    for (const auto& part : parts) {
        auto status = platform::status_at(AT_FDCWD, part.native(), false);
        if (!status) {
            // Nothing there (or an earlier part is a plain file): nothing to escape through.
            if (status.error().missing() || status.error().code == ENOTDIR) continue;
            return false;
        }
        auto resolved = platform::canonical_path(part);
        if (!resolved || !is_path_within(*resolved, root)) return false;
    }
    return true;
}

}  // namespace velmo
