/*
 * Inserts a session's messages through one reused statement: each row gets a fresh id, its list
 * position as ordinal, compact JSON payload and the shared timestamp `now`.
 */
#include "catalog/rows.hpp"
#include "contract/json.hpp"
#include "platform/uuid.hpp"

namespace velmo::catalog {

Result<void> insert_message_rows(Connection& db, std::string_view session_id,
                                 const std::vector<nlohmann::json>& messages, std::int64_t now) {
    // An empty list succeeds without preparing anything.
    if (messages.empty()) return {};
    auto stmt = db.prepare(
        "INSERT INTO messages (id, session_id, ordinal, payload, created_at) "
        "VALUES (?1, ?2, ?3, ?4, ?5)");
    if (!stmt) return std::unexpected(stmt.error());
    std::int64_t ordinal = 0;
    for (const auto& message : messages) {
        stmt->reset();
        stmt->bind(1, platform::uuid_v4())
            .bind(2, session_id)
            .bind(3, ordinal)
            .bind(4, contract::to_compact(message))
            .bind(5, now);
        // The first failing insert stops the loop; rows already inserted are not undone here.
        if (auto done = stmt->run(); !done) return done;
        ++ordinal;
    }
    return {};
}

}  // namespace velmo::catalog
