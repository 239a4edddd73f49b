// The message search through the text index, in slices of the rowid range.
#include "catalog/indexed_search.hpp"

#include <array>
#include <atomic>
#include <limits>
#include <memory>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

namespace velmo::catalog {

namespace {

// The index yields candidate rows in rowid order; the same LIKE as the scan decides each of
// them, except rows of a session already found, which cannot change the answer (the listing
// answers sessions): frequent words give candidates in most messages of most sessions, and
// the session of a candidate comes from the in-memory map, not from its row.
constexpr std::string_view CANDIDATES_SQL =
    "SELECT rowid FROM messages_fts WHERE messages_fts MATCH ?1";
constexpr std::string_view SLICE_CANDIDATES_SQL =
    "SELECT rowid FROM messages_fts WHERE messages_fts MATCH ?1 AND rowid BETWEEN ?2 AND ?3";
constexpr std::string_view CHECK_SQL =
    "SELECT session_id FROM messages WHERE rowid = ?1 AND payload LIKE ?2 ESCAPE '\\'";
constexpr std::string_view WATERMARK_SQL =
    "SELECT highest, reassigned, removed FROM message_rowid_watermark";

struct Slice {
    std::int64_t first = std::numeric_limits<std::int64_t>::min();
    std::int64_t last = std::numeric_limits<std::int64_t>::max();
    bool whole() const {
        return first == std::numeric_limits<std::int64_t>::min() &&
               last == std::numeric_limits<std::int64_t>::max();
    }
};

// What every slice of one search shares: read only, except the found marks.
struct SearchShared {
    std::string_view pattern;
    const std::string& match;
    const MessageSessionMap& sessions;
    std::atomic<bool>* session_found;  // one per session of the map
};

Result<void> search_slice(Connection& db, const SearchShared& shared, Slice slice,
                          std::unordered_set<std::string>& found) {
    auto candidates = db.prepare(slice.whole() ? CANDIDATES_SQL : SLICE_CANDIDATES_SQL);
    if (!candidates) return std::unexpected(candidates.error());
    candidates->bind(1, shared.match);
    if (!slice.whole()) candidates->bind(2, slice.first).bind(3, slice.last);
    auto check = db.prepare(CHECK_SQL);
    if (!check) return std::unexpected(check.error());
    // Bound once: binding the pattern again would make the library compile the statement
    // again for every row (the LIKE of a parameter against an indexed column).
    check->bind(2, shared.pattern);

    MessageSessionMap::Cursor cursor(shared.sessions);
    for (;;) {
        auto row = candidates->step();
        if (!row) return std::unexpected(row.error());
        if (!*row) break;
        auto rowid = candidates->integer(0);
        if (!rowid) return std::unexpected(rowid.error());
        const std::uint32_t session = cursor.session_of(*rowid);
        const bool known = session != MessageSessionMap::UNKNOWN;
        if (known && shared.session_found[session].load(std::memory_order_relaxed)) continue;

        check->bind(1, *rowid);
        auto hit = check->step();
        if (!hit) return std::unexpected(hit.error());
        if (*hit) {
            // The row's own session (the map's, when it knows the row: a row's session only
            // changes through the watermark's count, which every slice checked).
            auto id = check->text(0);
            if (!id) return std::unexpected(id.error());
            if (known) shared.session_found[session].store(true, std::memory_order_relaxed);
            found.insert(std::move(*id));
        }
        check->rewind();
    }
    return {};
}

// The watermark's three values, to compare with what the map was read at.
Result<std::array<std::int64_t, 3>> read_watermark(Connection& db) {
    return query_row(
        db, WATERMARK_SQL, [](Statement&) {},
        [](Statement& s) -> Result<std::array<std::int64_t, 3>> {
            std::array<std::int64_t, 3> values{};
            for (int k = 0; k < 3; ++k) {
                auto value = s.integer(k);
                if (!value) return std::unexpected(value.error());
                values[static_cast<std::size_t>(k)] = *value;
            }
            return values;
        });
}

// One slice on a helper connection, in its own read transaction. False when the helper sees
// other rows than the map was read from.
Result<bool> search_helper_slice(Connection& db, SearchCancel cancel, const SearchShared& shared,
                                 Slice slice, std::unordered_set<std::string>& found) {
    CancelGuard guard(db, cancel);
    auto tx = Transaction::begin(db);
    if (!tx) return std::unexpected(tx.error());
    auto watermark = read_watermark(db);
    if (!watermark) return std::unexpected(watermark.error());
    if ((*watermark)[0] != shared.sessions.synced_highest() ||
        (*watermark)[1] != shared.sessions.synced_reassigned() ||
        (*watermark)[2] != shared.sessions.synced_removed()) {
        return false;
    }
    if (auto done = search_slice(db, shared, slice, found); !done) {
        return std::unexpected(done.error());
    }
    return true;
}

// Slices of about the same number of messages, one per connection.
std::vector<Slice> slices_of(const MessageSessionMap& sessions, std::size_t count) {
    std::vector<Slice> slices(count);
    const std::size_t messages = sessions.message_count();
    for (std::size_t k = 1; k < count; ++k) {
        const std::int64_t boundary = sessions.rowid_at(k * messages / count);
        slices[k - 1].last = boundary - 1;
        slices[k].first = boundary;
    }
    return slices;
}

}  // namespace

CancelGuard::CancelGuard(Connection& db, SearchCancel cancel) : db_(db), cancel_(cancel) {
    if (cancel_.latest != nullptr) {
        ::sqlite3_progress_handler(db_.handle(), CANCEL_CHECK_STEPS, &CancelGuard::check, &cancel_);
    }
}

CancelGuard::~CancelGuard() {
    if (cancel_.latest != nullptr) ::sqlite3_progress_handler(db_.handle(), 0, nullptr, nullptr);
}

int CancelGuard::check(void* context) {
    const auto* cancel = static_cast<const SearchCancel*>(context);
    return cancel->latest->load(std::memory_order_relaxed) != cancel->ticket ? 1 : 0;
}

Result<std::unordered_set<std::string>> search_through_index(
    Connection& db, std::string_view pattern, const std::string& match, SearchCancel cancel,
    MessageSessionMap& sessions, std::span<Connection* const> helpers, std::size_t sliced_from) {
    CancelGuard guard(db, cancel);
    // One read transaction on `db`: the map and what this connection reads are one snapshot.
    // Only read, so it is never committed: leaving the scope ends it. A caller that began one
    // keeps it, and reads the rows it lists in the same snapshot as the map.
    std::optional<Transaction> tx;
    if (!db.in_transaction()) {
        auto begun = Transaction::begin(db);
        if (!begun) return std::unexpected(begun.error());
        tx.emplace(std::move(*begun));
    }
    if (auto synced = sessions.sync(db); !synced) return std::unexpected(synced.error());

    const auto session_found = std::make_unique<std::atomic<bool>[]>(sessions.session_count());
    const SearchShared shared{pattern, match, sessions, session_found.get()};
    const std::size_t count = sessions.message_count() >= sliced_from ? helpers.size() + 1 : 1;
    const std::vector<Slice> slices = slices_of(sessions, count);

    std::vector<std::unordered_set<std::string>> found(count);
    std::vector<Result<bool>> outcomes(count, true);
    {
        std::vector<std::jthread> threads;
        std::vector<std::size_t> inline_slices;
        for (std::size_t k = 1; k < count; ++k) {
            auto work = [&, k] {
                outcomes[k] =
                    search_helper_slice(*helpers[k - 1], cancel, shared, slices[k], found[k]);
            };
            try {
                threads.emplace_back(work);
            } catch (const std::system_error&) {
                inline_slices.push_back(k);  // no thread to be had: searched here after
            }
        }
        if (auto done = search_slice(db, shared, slices[0], found[0]); !done) {
            outcomes[0] = std::unexpected(done.error());
        }
        for (std::size_t k : inline_slices) {
            outcomes[k] = search_helper_slice(*helpers[k - 1], cancel, shared, slices[k], found[k]);
        }
    }  // threads joined

    bool stale = false;
    for (const auto& outcome : outcomes) {
        if (!outcome) return std::unexpected(outcome.error());
        if (!*outcome) stale = true;
    }
    if (stale) {
        // Another program wrote between the snapshots: all of it again on this snapshot.
        for (std::size_t s = 0; s < sessions.session_count(); ++s) {
            session_found[s].store(false, std::memory_order_relaxed);
        }
        std::unordered_set<std::string> whole;
        if (auto done = search_slice(db, shared, Slice{}, whole); !done) {
            return std::unexpected(done.error());
        }
        return whole;
    }
    std::unordered_set<std::string> merged = std::move(found[0]);
    for (std::size_t k = 1; k < count; ++k) merged.merge(found[k]);
    return merged;
}

}  // namespace velmo::catalog
