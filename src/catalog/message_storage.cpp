// Message storage: a session's conversation is loaded and saved as one whole list.
//
// The front end saves the complete list many times a minute, mostly unchanged. A save compares
// each stored payload, as it is read, with the canonical text of the one message it could stay
// as (our own payloads are canonical): the message at its position while the list agrees from
// the start, else the message at the same distance from the end. The comparison walks the
// message and the stored bytes together, writing no text; a stored payload is parsed only when
// the bytes differ, so an unchanged save parses nothing, writes nothing and keeps no payload.
//
// A load copies each stored payload that is already canonical into the reply as it is; only
// the others are parsed and written again.
//
// A changed list leaves the rows exactly as replacing them all would (ordinals 0..n-1, the
// canonical payloads, new ids, every `created_at` the save's time) but writes a payload only
// where it differs: rows of the unchanged head and tail are kept in place with a new id and
// time stamp (and a new ordinal where the middle grew or shrank), so the text index
// re-reads just the messages that changed.
#include <algorithm>

#include "catalog/canonical_json.hpp"
#include "catalog/message_index.hpp"
#include "catalog/rows.hpp"
#include "catalog/sessions.hpp"
#include "platform/uuid.hpp"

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

// The most a load sets aside for its reply ahead; a longer reply grows as it is written.
constexpr std::size_t RESERVE_CAP_BYTES = std::size_t{64} << 20;

// Makes room in a load's reply for `more` bytes after `rows_read` of `rows_total` rows. When it
// must grow, the reply is sized for where the rows read so far say it will end (their mean
// size times the session's count, and an eighth more): growing by doubling writes a reply of
// many megabytes over and over, each time into fresh pages the kernel must fault in and
// clear, while one guess from the first row alone fails for the usual conversation that opens
// with a short question. Space set aside but never written is never faulted in.
void make_room_for(std::string& reply, std::size_t more, std::size_t rows_read,
                   std::size_t rows_total) {
    const std::size_t needed = reply.size() + more;
    if (needed <= reply.capacity()) return;
    const std::size_t rows_left = rows_total > rows_read ? rows_total - rows_read - 1 : 0;
    const std::size_t mean = needed / (rows_read + 1);
    const std::size_t ahead = std::min(rows_left, RESERVE_CAP_BYTES / (mean + 1)) * mean;
    const std::size_t projected = needed + ahead + ahead / 8;
    // The closing bracket's byte; a reply past the cap grows as the string library grows it.
    reply.reserve(std::max(needed, std::min(projected, RESERVE_CAP_BYTES)) + 1);
}

constexpr std::string_view SELECT_PAYLOADS =
    "SELECT payload FROM messages WHERE session_id = ?1 ORDER BY ordinal ASC";

// What a rewrite needs of a stored row: never its text.
struct StoredRow {
    std::int64_t rowid = 0;
    std::int64_t ordinal = 0;
    // Byte-identical to the new message at the same distance from the end (rows past the head).
    bool same_from_end = false;
};

// How the stored rows stand to the new list.
struct Comparison {
    std::vector<StoredRow> rows;
    std::size_t head = 0;    // rows byte-identical to the new messages at their positions
    bool unchanged = false;  // the same list, value for value
};

// Turns the stored rows into the rows of `messages` (their canonical texts in list order).
Result<void> rewrite_rows(Connection& db, std::string_view session_id, const Comparison& stored,
                          const std::vector<contract::Value>& messages, std::int64_t now) {
    const std::vector<StoredRow>& rows = stored.rows;
    const std::size_t old_size = rows.size();
    const std::size_t new_size = messages.size();
    const std::size_t head = stored.head;
    const std::size_t common = std::min(old_size, new_size);
    std::size_t tail = 0;
    while (tail < common - head && rows[old_size - 1 - tail].same_from_end) ++tail;

    auto keep = db.prepare("UPDATE messages SET id = ?2, created_at = ?3 WHERE rowid = ?1");
    if (!keep) return std::unexpected(keep.error());
    auto move =
        db.prepare("UPDATE messages SET id = ?2, created_at = ?3, ordinal = ?4 WHERE rowid = ?1");
    if (!move) return std::unexpected(move.error());
    auto change = db.prepare(
        "UPDATE messages SET id = ?2, created_at = ?3, ordinal = ?4, payload = ?5 "
        "WHERE rowid = ?1");
    if (!change) return std::unexpected(change.error());
    auto remove = db.prepare("DELETE FROM messages WHERE rowid = ?1");
    if (!remove) return std::unexpected(remove.error());
    auto insert = db.prepare(
        "INSERT INTO messages (id, session_id, ordinal, payload, created_at) "
        "VALUES (?1, ?2, ?3, ?4, ?5)");
    if (!insert) return std::unexpected(insert.error());

    // A row whose text stays: new id and stamp, and its ordinal only when it moves.
    auto restamp = [&](const StoredRow& row, std::size_t ordinal) -> Result<void> {
        const auto target = static_cast<std::int64_t>(ordinal);
        Statement& stmt = row.ordinal == target ? *keep : *move;
        stmt.reset();
        stmt.bind(1, row.rowid).bind(2, platform::uuid_v4()).bind(3, now);
        if (row.ordinal != target) stmt.bind(4, target);
        return stmt.run();
    };

    for (std::size_t i = 0; i < head; ++i) {
        if (auto done = restamp(rows[i], i); !done) return done;
    }
    const std::size_t old_middle = old_size - head - tail;
    const std::size_t new_middle = new_size - head - tail;
    for (std::size_t k = 0; k < std::max(old_middle, new_middle); ++k) {
        const std::size_t ordinal = head + k;
        Result<void> done;
        if (k < old_middle && k < new_middle) {
            change->reset();
            change->bind(1, rows[ordinal].rowid)
                .bind(2, platform::uuid_v4())
                .bind(3, now)
                .bind(4, static_cast<std::int64_t>(ordinal))
                .bind(5, contract::to_compact(messages[ordinal]));
            done = change->run();
        } else if (k < old_middle) {
            remove->reset();
            remove->bind(1, rows[ordinal].rowid);
            done = remove->run();
        } else {
            insert->reset();
            insert->bind(1, platform::uuid_v4())
                .bind(2, session_id)
                .bind(3, static_cast<std::int64_t>(ordinal))
                .bind(4, contract::to_compact(messages[ordinal]))
                .bind(5, now);
            done = insert->run();
        }
        if (!done) return done;
    }
    for (std::size_t j = 0; j < tail; ++j) {
        if (auto done = restamp(rows[old_size - tail + j], new_size - tail + j); !done) {
            return done;
        }
    }
    return {};
}

// Reads the session's stored rows in ordinal order and compares each with `messages` as it is
// read (see the top of this file). Every stored payload is either byte-identical to a
// canonical text (so valid JSON) or parsed, so a damaged payload fails the save just as a
// full parse would. Failure: the database's text or the JSON reader's.
Result<Comparison> compare_stored_rows(Connection& db, std::string_view session_id,
                                       const std::vector<contract::Value>& messages) {
    const std::size_t new_size = messages.size();
    auto stored = db.prepare(
        "SELECT rowid, ordinal, payload FROM messages WHERE session_id = ?1 ORDER BY ordinal ASC");
    if (!stored) return std::unexpected(stored.error());
    stored->bind(1, session_id);

    Comparison out;
    out.rows.reserve(new_size);
    out.unchanged = true;
    bool in_head = true;
    std::size_t old_size = 0;  // counted once the head ends
    auto same_as = [&](std::string_view payload, std::size_t message) {
        return is_compact_text_of(messages[message], payload);
    };
    for (std::size_t i = 0;; ++i) {
        // The message this row is compared with first is fetched while SQLite reads the row:
        // bringing the new texts in from memory is most of what an unchanged save adds to
        // the reading.
        if (in_head && i < new_size) prefetch_compact_text_of(messages[i]);
        auto row = stored->step();
        if (!row) return std::unexpected(row.error());
        if (!*row) break;
        auto rowid = stored->integer(0);
        if (!rowid) return std::unexpected(rowid.error());
        // An ordinal that is not an integer never equals a target, so its row always moves.
        auto read_ordinal = stored->integer(1);
        const std::int64_t ordinal = read_ordinal ? *read_ordinal : -1;
        auto payload = stored->text_view(2);
        if (!payload) return std::unexpected(payload.error());
        StoredRow kept{*rowid, ordinal, false};
        if (in_head && i < new_size && same_as(*payload, i)) {
            out.rows.push_back(kept);
            continue;
        }
        if (in_head) {
            in_head = false;
            out.head = i;
            // The count places each later row from the end. Both reads see one snapshot (the
            // save's transaction), so the rows are exactly that many.
            auto counted = query_row(
                db, SESSION_MESSAGE_COUNT, [&](Statement& s) { s.bind(1, session_id); },
                [](Statement& s) { return s.integer(0); });
            if (!counted) return std::unexpected(counted.error());
            old_size = static_cast<std::size_t>(*counted);
            out.unchanged = old_size == new_size;
        }
        // The message at the same distance from the end, when it lies past the head.
        const std::size_t from_end = old_size - i;
        kept.same_from_end = i < old_size && from_end <= new_size &&
                             new_size - from_end >= out.head &&
                             same_as(*payload, new_size - from_end);
        if (!kept.same_from_end) {
            auto value = contract::parse_json_text(*payload);
            if (!value) return std::unexpected(value.error());
            if (out.unchanged && !(i < new_size && json_values_equal(messages[i], *value))) {
                out.unchanged = false;
            }
        }
        out.rows.push_back(kept);
    }
    if (in_head) out.head = out.rows.size();
    return out;
}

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

Result<std::string> catalog_load_messages_text(Connection& db, std::string_view session_id) {
    auto stmt = db.prepare(SELECT_PAYLOADS);
    if (!stmt) return std::unexpected(stmt.error());
    stmt->bind(1, session_id);
    auto count = query_row(
        db, SESSION_MESSAGE_COUNT, [&](Statement& s) { s.bind(1, session_id); },
        [](Statement& s) { return s.integer(0); });
    if (!count) return std::unexpected(count.error());
    std::string reply = "[";
    std::size_t rows = 0;
    auto append = [&](std::string_view piece) {
        make_room_for(reply, piece.size() + 1, rows, static_cast<std::size_t>(*count));
        if (rows++ > 0) reply += ',';
        reply.append(piece);
    };
    for (;;) {
        auto row = stmt->step();
        if (!row) return std::unexpected(row.error());
        if (!*row) break;
        auto payload = stmt->text_view(0);
        if (!payload) return std::unexpected(payload.error());
        if (is_canonical_json(*payload)) {
            append(*payload);
            continue;
        }
        auto value = contract::parse_json_text(*payload);
        if (!value) return std::unexpected(value.error());
        append(contract::to_compact(*value));
    }
    reply += ']';
    return reply;
}

namespace {

// The save's writes, inside the caller's transaction.
Result<void> write_messages(Connection& db, std::string_view session_id,
                            const std::vector<contract::Value>& messages, std::int64_t now) {
    auto exists = query_row(
        db, "SELECT EXISTS(SELECT 1 FROM sessions WHERE id = ?1)",
        [&](Statement& s) { s.bind(1, session_id); }, [](Statement& s) { return s.integer(0); });
    if (!exists) return std::unexpected(exists.error());
    if (*exists == 0) return std::unexpected(std::string(SESSION_GONE_TEXT));

    auto stored = compare_stored_rows(db, session_id, messages);
    if (!stored) return std::unexpected(stored.error());
    if (stored->unchanged && stored->rows.size() == messages.size()) return {};

    if (auto done = rewrite_rows(db, session_id, *stored, messages, now); !done) return done;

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
    return project->run();
}

}  // namespace

Result<void> catalog_save_messages(Connection& db, std::string_view session_id,
                                   const std::vector<contract::Value>& messages, std::int64_t now,
                                   bool* index_replaced) {
    return write_past_damaged_index(
        db, [&] { return write_messages(db, session_id, messages, now); }, index_replaced);
}

}  // namespace velmo::catalog
