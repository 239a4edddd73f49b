// Message storage: a session's conversation is loaded and saved as one whole list.
//
// The front end saves the complete list many times a minute, mostly unchanged. A save first
// compares each new message's canonical text with the stored payload byte for byte (our own
// payloads are canonical), and parses a stored payload only when the bytes differ or nothing
// new stands at its position; so an unchanged save parses nothing and writes nothing.
#include "catalog/rows.hpp"
#include "catalog/sessions.hpp"

namespace velmo::catalog {

namespace {

enum class NumberClass { NON_NEGATIVE, NEGATIVE, FLOAT };

NumberClass number_class(const contract::Value& v) {
    if (v.is_number_float()) return NumberClass::FLOAT;
    if (v.is_number_unsigned()) return NumberClass::NON_NEGATIVE;
    return v.get<std::int64_t>() < 0 ? NumberClass::NEGATIVE : NumberClass::NON_NEGATIVE;
}

bool numbers_equal(const contract::Value& a, const contract::Value& b) {
    const NumberClass kind = number_class(a);
    if (kind != number_class(b)) return false;
    switch (kind) {
        case NumberClass::FLOAT:
            return a.get<double>() == b.get<double>();
        case NumberClass::NEGATIVE:
            return a.get<std::int64_t>() == b.get<std::int64_t>();
        case NumberClass::NON_NEGATIVE:
            return a.get<std::uint64_t>() == b.get<std::uint64_t>();
    }
    return false;
}

constexpr std::string_view SELECT_PAYLOADS =
    "SELECT payload FROM messages WHERE session_id = ?1 ORDER BY ordinal ASC";

}  // namespace

bool json_values_equal(const contract::Value& left, const contract::Value& right) {
    if (left.is_number() && right.is_number()) return numbers_equal(left, right);
    if (left.type() != right.type()) return false;
    switch (left.type()) {
        case contract::Value::value_t::null:
            return true;
        case contract::Value::value_t::boolean:
            return left.get<bool>() == right.get<bool>();
        case contract::Value::value_t::string:
            return left.get_ref<const std::string&>() == right.get_ref<const std::string&>();
        case contract::Value::value_t::array: {
            if (left.size() != right.size()) return false;
            for (std::size_t i = 0; i < left.size(); ++i) {
                if (!json_values_equal(left[i], right[i])) return false;
            }
            return true;
        }
        case contract::Value::value_t::object: {
            // Both maps are sorted by key, so equal key sets line up member by member.
            if (left.size() != right.size()) return false;
            auto r = right.begin();
            for (auto l = left.begin(); l != left.end(); ++l, ++r) {
                if (l.key() != r.key() || !json_values_equal(l.value(), r.value())) return false;
            }
            return true;
        }
        default:
            return false;
    }
}

Result<std::vector<contract::Value>> catalog_load_messages(Connection& db,
                                                           std::string_view session_id) {
    auto stmt = db.prepare(SELECT_PAYLOADS);
    if (!stmt) return std::unexpected(stmt.error());
    stmt->bind(1, session_id);
    std::vector<contract::Value> messages;
    for (;;) {
        auto row = stmt->step();
        if (!row) return std::unexpected(row.error());
        if (!*row) break;
        auto payload = stmt->text(0);
        if (!payload) return std::unexpected(payload.error());
        auto value = contract::parse_json_text(*payload);
        if (!value) return std::unexpected(value.error());
        messages.push_back(std::move(*value));
    }
    return messages;
}

Result<void> catalog_save_messages(Connection& db, std::string_view session_id,
                                   const std::vector<contract::Value>& messages, std::int64_t now) {
    auto tx = Transaction::begin(db);
    if (!tx) return std::unexpected(tx.error());

    auto exists = query_row(
        db, "SELECT EXISTS(SELECT 1 FROM sessions WHERE id = ?1)",
        [&](Statement& s) { s.bind(1, session_id); }, [](Statement& s) { return s.integer(0); });
    if (!exists) return std::unexpected(exists.error());
    if (*exists == 0) return std::unexpected(std::string(SESSION_GONE_TEXT));

    // Every stored payload is either byte-identical to a canonical text (so valid JSON) or
    // parsed, so a damaged payload fails the save just as a full parse would.
    auto stored = db.prepare(SELECT_PAYLOADS);
    if (!stored) return std::unexpected(stored.error());
    stored->bind(1, session_id);
    std::size_t count = 0;
    bool unchanged = true;
    for (;; ++count) {
        auto row = stored->step();
        if (!row) return std::unexpected(row.error());
        if (!*row) break;
        auto payload = stored->text(0);
        if (!payload) return std::unexpected(payload.error());
        const bool has_new = count < messages.size();
        if (unchanged && has_new && contract::to_compact(messages[count]) == *payload) continue;
        auto value = contract::parse_json_text(*payload);
        if (!value) return std::unexpected(value.error());
        if (unchanged && !(has_new && json_values_equal(messages[count], *value))) {
            unchanged = false;
        }
    }
    stored = Statement();
    if (unchanged && count == messages.size()) return tx->commit();

    auto remove = db.prepare("DELETE FROM messages WHERE session_id = ?1");
    if (!remove) return std::unexpected(remove.error());
    remove->bind(1, session_id);
    if (auto done = remove->run(); !done) return done;
    if (auto done = insert_message_rows(db, session_id, messages, now); !done) return done;

    auto session = db.prepare("UPDATE sessions SET updated_at = ?2 WHERE id = ?1");
    if (!session) return std::unexpected(session.error());
    session->bind(1, session_id).bind(2, now);
    if (auto done = session->run(); !done) return done;
    if (db.changes() != 1) return std::unexpected(std::string(SESSION_GONE_TEXT));

    auto project = db.prepare(
        "UPDATE projects SET updated_at = ?2 "
        "WHERE id = (SELECT project_id FROM sessions WHERE id = ?1)");
    if (!project) return std::unexpected(project.error());
    project->bind(1, session_id).bind(2, now);
    if (auto done = project->run(); !done) return done;
    return tx->commit();
}

}  // namespace velmo::catalog
