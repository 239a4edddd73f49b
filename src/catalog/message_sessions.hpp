// Which session each stored message belongs to, held in memory for the message search.
//
// A search through the text index gets candidate rows by rowid; looking each one up in the
// messages table only to learn its session costs a b-tree descent per candidate, and a
// frequent word has candidates in a fifth of all messages. This map answers that from two
// flat arrays, so a session already found costs nothing more.
//
// It follows the catalogue through `message_rowid_watermark`, a one-row table that triggers
// on `messages` keep: the highest rowid ever given to a message, a count of the times a
// rowid may have been handed out again or a row moved to another session, and a count of
// removed rows. A row's session never changes in place otherwise, so a map whose counts still
// match only lacks the rows above its highest rowid, and those are read by rowid alone; when
// a count moved, the map is read again whole. So it also knows how many messages each session
// has, which the listing shows for every session a search keeps.
#pragma once

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "catalog/sqlite.hpp"

namespace velmo::catalog {

inline constexpr std::string_view MESSAGE_ROWID_WATERMARK_TABLE = "message_rowid_watermark";

class MessageSessionMap {
  public:
    static constexpr std::uint32_t UNKNOWN = std::numeric_limits<std::uint32_t>::max();

    // Brings the map in step with the catalogue as `db` sees it. Call inside the read
    // transaction of the search that uses the map, so both see the same rows. Failure: the
    // library's text (the map is then empty and is read whole next time).
    Result<void> sync(Connection& db);

    // A reader for rowids in ascending order (as the index yields them): each lookup moves
    // forward from the previous one. UNKNOWN for a rowid the map does not hold.
    class Cursor {
      public:
        explicit Cursor(const MessageSessionMap& map) : map_(map) {}
        std::uint32_t session_of(std::int64_t rowid);

      private:
        const MessageSessionMap& map_;
        std::size_t at_ = 0;
    };

    const std::string& session_id(std::uint32_t session) const { return ids_[session]; }
    // The number of messages of `session_id` as the last `sync` saw them; 0 for a session
    // without messages.
    std::int64_t messages_of(const std::string& session_id) const;
    std::size_t session_count() const { return ids_.size(); }
    std::size_t message_count() const { return rowids_.size(); }
    // The rowid of the `index`-th message in rowid order; index < message_count().
    std::int64_t rowid_at(std::size_t index) const { return rowids_[index]; }
    // The watermark as the last `sync` read it.
    std::int64_t synced_highest() const { return highest_; }
    std::int64_t synced_reassigned() const { return reassigned_; }
    std::int64_t synced_removed() const { return removed_; }

    // Forgets everything; the next `sync` reads the map whole.
    void clear();

  private:
    Result<void> read_whole(Connection& db);
    Result<void> read_above(Connection& db, std::int64_t rowid);
    std::uint32_t intern(std::string_view id);

    std::vector<std::int64_t> rowids_;     // ascending
    std::vector<std::uint32_t> sessions_;  // the session of rowids_[i]
    std::vector<std::string> ids_;
    std::vector<std::uint32_t> counts_;  // messages of each session of ids_
    std::unordered_map<std::string, std::uint32_t> index_of_;
    bool built_ = false;
    std::int64_t highest_ = 0;
    std::int64_t reassigned_ = 0;
    std::int64_t removed_ = 0;
};

}  // namespace velmo::catalog
