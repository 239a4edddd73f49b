// The records the catalogue hands to the front end.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace velmo::catalog {

struct SessionRecord {
    std::string id;
    std::string project_id;
    std::string title;
    std::optional<std::string> ruvo_session_id;
    std::optional<std::string> ruvo_session_file;
    std::string ruvo_origin;
    std::optional<std::string> forked_from_id;
    std::int64_t created_at = 0;
    std::int64_t updated_at = 0;
    std::int64_t last_opened_at = 0;
    std::int64_t message_count = 0;
    std::optional<std::int64_t> archived_at;
};

struct ProjectRecord {
    std::string id;
    std::string name;
    std::string folder_path;
    bool folder_available = false;
    std::int64_t created_at = 0;
    std::int64_t updated_at = 0;
    std::int64_t last_opened_at = 0;
    std::optional<std::int64_t> archived_at;
    std::vector<SessionRecord> sessions;
};

struct CatalogListing {
    std::vector<ProjectRecord> projects;
    std::uint64_t project_count = 0;
    std::uint64_t session_count = 0;
};

}  // namespace velmo::catalog
