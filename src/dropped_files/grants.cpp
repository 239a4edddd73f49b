/*
 * Records, prunes and creates the dropped-file grant table. record_dropped_file_grants takes the
 * map's lock once for the whole drop, prunes expired entries, then adds one canonical-path entry
 * per dropped path it can stat. read_dropped_file later spends those entries under the same lock.
 */
#include <sys/stat.h>

#include "dropped_files/dropped_files.hpp"
#include "lib/app_context.hpp"
#include "platform/filesystem.hpp"

namespace velmo {

void prune_expired_grants(DroppedFileGrantMap& map, std::chrono::steady_clock::time_point now) {
    // The comparison is <=, so a grant whose expiry equals now already counts as expired.
    std::erase_if(map, [now](const auto& entry) { return entry.second <= now; });
}

void record_dropped_file_grants(DroppedFileGrants& grants,
                                std::span<const std::filesystem::path> paths) {
    const auto now = grants.clock().monotonic_now();
    auto map = grants.map().lock();
    // A poisoned map yields no guard, and the whole drop is ignored silently.
    if (!map) return;
    prune_expired_grants(**map, now);
    for (const auto& path : paths) {
        // Stops as soon as 64 entries are held (size > 63), so at the cap even a repeated path is
        // not refreshed.
        if ((*map)->size() > MAX_DROPPED_FILE_GRANTS - 1) break;
        auto canonical = platform::canonical_path(path);
        if (!canonical) continue;
        // A canonical path holds no symlink, so following links reads the file itself.
        struct stat info {};
        if (::stat(canonical->c_str(), &info) != 0) continue;
        (**map)[canonical->native()] = now + DROPPED_FILE_GRANT_TTL;
    }
}

std::shared_ptr<DroppedFileGrants> manage_dropped_file_grants(AppContext& app) {
    auto grants = std::make_shared<DroppedFileGrants>();
    app.manage(grants);
    return grants;
}

}  // namespace velmo
