// The in-memory map from message rowid to session, kept in step through the watermark.
#include "catalog/message_sessions.hpp"

#include <algorithm>
#include <numeric>

namespace velmo::catalog {

std::uint32_t MessageSessionMap::Cursor::session_of(std::int64_t rowid) {
    // Galloping forward from the previous position: candidates of a frequent word are a few
    // rows apart, those of a rare one far apart, and both stay cheap.
    const auto& rowids = map_.rowids_;
    const std::size_t size = rowids.size();
    if (at_ < size && rowids[at_] < rowid) {
        std::size_t low = at_;
        std::size_t step = 1;
        std::size_t high = at_ + step;
        while (high < size && rowids[high] < rowid) {
            low = high;
            step *= 2;
            high = low + step;
        }
        if (high > size) high = size;
        at_ = static_cast<std::size_t>(
            std::lower_bound(rowids.begin() + static_cast<std::ptrdiff_t>(low) + 1,
                             rowids.begin() + static_cast<std::ptrdiff_t>(high), rowid) -
            rowids.begin());
    }
    if (at_ < size && rowids[at_] == rowid) return map_.sessions_[at_];
    return UNKNOWN;
}

void MessageSessionMap::clear() {
    rowids_.clear();
    sessions_.clear();
    ids_.clear();
    counts_.clear();
    index_of_.clear();
    built_ = false;
}

std::uint32_t MessageSessionMap::intern(std::string_view id) {
    auto [it, added] =
        index_of_.try_emplace(std::string(id), static_cast<std::uint32_t>(ids_.size()));
    if (added) {
        ids_.emplace_back(id);
        counts_.push_back(0);
    }
    return it->second;
}

std::int64_t MessageSessionMap::messages_of(const std::string& session_id) const {
    auto found = index_of_.find(session_id);
    return found == index_of_.end() ? 0 : counts_[found->second];
}

Result<void> MessageSessionMap::sync(Connection& db) {
    auto stmt = db.prepare("SELECT highest, reassigned, removed FROM message_rowid_watermark");
    if (!stmt) return std::unexpected(stmt.error());
    auto row = stmt->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) {
        clear();
        return std::unexpected(std::string(NO_ROWS_TEXT));
    }
    auto highest = stmt->integer(0);
    if (!highest) return std::unexpected(highest.error());
    auto reassigned = stmt->integer(1);
    if (!reassigned) return std::unexpected(reassigned.error());
    auto removed = stmt->integer(2);
    if (!removed) return std::unexpected(removed.error());

    Result<void> done;
    if (!built_ || *reassigned != reassigned_ || *removed != removed_) {
        done = read_whole(db);
    } else if (*highest > highest_) {
        done = read_above(db, highest_);
    }
    if (!done) {
        clear();
        return done;
    }
    built_ = true;
    highest_ = *highest;
    reassigned_ = *reassigned;
    removed_ = *removed;
    return {};
}

Result<void> MessageSessionMap::read_whole(Connection& db) {
    clear();
    // In session order the rows come from the session index alone (no message text is read)
    // and each session's name is looked up once; the pairs are sorted by rowid after.
    auto stmt = db.prepare("SELECT session_id, rowid FROM messages ORDER BY session_id");
    if (!stmt) return std::unexpected(stmt.error());
    std::vector<std::pair<std::int64_t, std::uint32_t>> pairs;
    std::string last_id;
    std::uint32_t last_session = UNKNOWN;
    for (;;) {
        auto row = stmt->step();
        if (!row) return std::unexpected(row.error());
        if (!*row) break;
        auto id = stmt->text(0);
        if (!id) return std::unexpected(id.error());
        auto rowid = stmt->integer(1);
        if (!rowid) return std::unexpected(rowid.error());
        if (last_session == UNKNOWN || *id != last_id) {
            last_session = intern(*id);
            last_id = std::move(*id);
        }
        pairs.emplace_back(*rowid, last_session);
        ++counts_[last_session];
    }
    std::sort(pairs.begin(), pairs.end());
    rowids_.reserve(pairs.size());
    sessions_.reserve(pairs.size());
    for (const auto& [rowid, session] : pairs) {
        rowids_.push_back(rowid);
        sessions_.push_back(session);
    }
    return {};
}

Result<void> MessageSessionMap::read_above(Connection& db, std::int64_t rowid) {
    // Every row above the last highest rowid is newer than the map, and comes in rowid order.
    auto stmt =
        db.prepare("SELECT rowid, session_id FROM messages WHERE rowid > ?1 ORDER BY rowid");
    if (!stmt) return std::unexpected(stmt.error());
    stmt->bind(1, rowid);
    for (;;) {
        auto row = stmt->step();
        if (!row) return std::unexpected(row.error());
        if (!*row) break;
        auto added = stmt->integer(0);
        if (!added) return std::unexpected(added.error());
        auto id = stmt->text(1);
        if (!id) return std::unexpected(id.error());
        rowids_.push_back(*added);
        const std::uint32_t session = intern(*id);
        sessions_.push_back(session);
        ++counts_[session];
    }
    return {};
}

}  // namespace velmo::catalog
