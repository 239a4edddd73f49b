// The text index over stored message payloads, kept beside `messages` in the catalogue file.
//
// An FTS5 table with the trigram tokenizer and `detail=none`, external content on
// `messages` (no second copy of the text), kept in step by three triggers, so it commits
// atomically with every write to the messages whoever makes it. The index only narrows the
// rows that the message search tests: the search's own LIKE condition still decides every
// hit, so answers are exactly those of a full scan.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "catalog/message_sessions.hpp"
#include "catalog/sqlite.hpp"

namespace velmo::catalog {

inline constexpr std::string_view MESSAGE_INDEX_TABLE = "messages_fts";

// Above this many stored messages a missing or mismatched index is not built at start-up:
// building it takes minutes on a large catalogue and the window would not open meanwhile.
// Such a catalogue gets an empty index with its triggers and a progress marker instead, and
// the rows are indexed in the background (`continue_message_index_build`); searches use the
// plain scan, with the same answers, until that is complete.
inline constexpr std::int64_t MESSAGE_INDEX_START_BUILD_LIMIT = 20'000;

// The marker table of an unfinished build: one row, the lowest rowid not yet visited.
inline constexpr std::string_view MESSAGE_INDEX_PROGRESS_TABLE = "message_index_progress";

// Creates the index and its triggers when missing and rebuilds it from `messages` when its
// definition, its triggers or the set of rows it covers do not match; a matching index is
// left untouched. When a build is needed and the catalogue holds more than `build_limit`
// messages, the index is recreated empty with its triggers and marked unfinished, for the
// background build; an unfinished build found here is kept as it is (or finished here when
// the catalogue is within the limit). One transaction for the check and the set-up: on
// failure nothing changes and the library's text is returned. Run at start-up and after a
// restore, on the caller's connection and thread.
Result<void> ensure_message_index(Connection& db,
                                  std::int64_t build_limit = MESSAGE_INDEX_START_BUILD_LIMIT);

// The marker of a file that holds the pages of an index set aside (see below): present until
// the file is compacted.
inline constexpr std::string_view MESSAGE_INDEX_SET_ASIDE_TABLE = "message_index_set_aside";

// An index whose pages are damaged (the check, or making it anew, fails on damaged pages) is
// set aside without reading it and made anew the same way, so the catalogue opens; when the
// damage lies elsewhere the first failure is returned.

// Sets a damaged index aside inside the caller's write transaction, without reading any of
// its pages (walking damaged b-trees to free them may free pages that other tables still
// use): its schema entries are removed, its pages are left unused in the file, marked to be
// released by the next compaction (free_set_aside_index_pages), and an empty index with its
// triggers takes its place, marked for the background build, which indexes every stored row
// again. Searches meanwhile take the plain scan, as during any build. Failure: the library's
// text. Caller's thread, under the catalogue lock.
Result<void> replace_damaged_message_index(Connection& db);

// Makes the connection read the schema again after a transaction that replaced the index was
// rolled back (the replacement edits the schema table directly, which a rollback undoes on
// disk only). Caller's thread.
Result<void> reread_schema_after_rollback(Connection& db);

// Runs `write` in a write transaction ("BEGIN IMMEDIATE") and commits it. Every write to the
// messages goes through the index's triggers, and its commit flushes the index: a damaged
// index fails the write though the messages are sound. So when the first try fails on damage
// (Connection::met_damage), `write` runs once more in a new transaction with the index
// replaced first (replace_damaged_message_index); `*index_replaced` (when given) then says
// that the background build has rows to index. When the second try fails too, the damage (or
// the fault) lies elsewhere: nothing is changed and the first failure is returned. `write`
// may run twice and must write only inside the caller's transaction. On `db`'s thread; `db`
// must not be inside a transaction; under the catalogue lock.
Result<void> write_past_damaged_index(Connection& db, const std::function<Result<void>()>& write,
                                      bool* index_replaced = nullptr);

// The background check of a complete index after a start: reads every page of it (FTS5
// "integrity-check" without the comparison with the messages, which would tokenize every
// payload again), which the start-up check leaves unread. Returns true when it met damage (the
// caller replaces the index), false for a sound index, one being built, or none. Holds the
// write lock for as long as it reads. Failure: the library's text for a failure that is not
// damage. Caller's thread, under the catalogue lock; `db` must not be inside a transaction.
Result<bool> check_message_index_pages(Connection& db);

// Releases the pages of indexes set aside, when the file holds any (the marker is present):
// compacts the file with VACUUM, which copies only what the schema names, so those pages
// (never read again, perhaps damaged) are left out and the file passes the library's
// integrity check again; then removes the marker. Rows keep their rowids (every table that
// the index or the session map follows has an index of its own, which makes VACUUM copy
// rowids as they are). Holds the write lock while it copies the whole file. Failure: the
// library's text; the marker stays, for the next try. Caller's thread, under the catalogue
// lock; `db` must not be inside a transaction.
Result<void> free_set_aside_index_pages(Connection& db);

// Whether the index is there, and complete enough to narrow a search.
enum class MessageIndexState { ABSENT, BUILDING, COMPLETE };
Result<MessageIndexState> message_index_state(Connection& db);

// One bounded step of an unfinished build, in its own transaction: indexes the next rows by
// rowid that are not indexed yet, at most `max_rows` of them, and moves the marker past them.
// With a `budget`, the step first merges the index's segments in slices for as much of it as
// that takes, and indexes rows for the rest only once nothing is left to merge; without one
// it merges after its rows, in proportion to them. Once every row is in, steps only merge,
// and the step whose merge finds nothing left removes the marker. Rows written
// meanwhile are kept in step by the triggers, which are in place for the whole build, so
// steps may interleave with any writes. While the marker exists the index's own merging is
// off; the finishing step restores the library's default merge settings. Returns true when
// no build is pending any more (also when none was). Failure: the library's text, nothing of
// the step kept. Caller's thread, under the catalogue lock.
Result<bool> continue_message_index_build(
    Connection& db, std::int64_t max_rows,
    std::chrono::steady_clock::duration budget = std::chrono::steady_clock::duration::zero());

// The index's own full check against the message rows (FTS5 "integrity-check", which
// tokenizes every payload again). Success, or the library's text describing the mismatch.
// Slow on large catalogues; for tests and diagnostics.
Result<void> verify_message_index(Connection& db);

// The FTS5 query that every row containing `query` (as the message search compares, ASCII
// letters folded) also satisfies: an AND of the query's distinct overlapping trigrams, quoted,
// in order; past MAX_INDEX_TRIGRAMS of them, those without a space where there are enough,
// picked evenly over the query. No value when the index cannot narrow the search: fewer than
// three characters, a NUL byte or text that is not UTF-8. Pure.
inline constexpr std::size_t MAX_INDEX_TRIGRAMS = 24;
std::optional<std::string> message_index_query(std::string_view query);

// Which road a message search took: the scan after the index failed on its damaged pages is
// told apart, so that the index can be built again.
enum class SearchRoad { INDEX, SCAN, SCAN_PAST_DAMAGED_INDEX };

// Stops a running search when a newer one has been announced: the search fails with the
// library's "interrupted" text as soon as `*latest` differs from `ticket`.
struct SearchCancel {
    const std::atomic<std::uint64_t>* latest = nullptr;
    std::uint64_t ticket = 0;
};
inline constexpr std::string_view SEARCH_INTERRUPTED_TEXT = "interrupted";

// Ids of the sessions with a stored message whose payload contains `query` (already
// lower-cased) by `payload LIKE '%query%' ESCAPE '\'` with `%`, `_` and `\` escaped: a
// literal substring, ASCII letters folded. Uses the index as a prefilter when the query
// allows it, the index is complete and the aids do not rule it out, else the plain scan;
// `road`, when given, says which.
// The indexed road learns each candidate's session from the aids' map, brought in step first
// (kept with the connection, so that only what changed is read again; without one a map is
// read for this search alone), and on a large catalogue searches slices of the rows on the
// aids' helper connections at the same time. When the indexed road fails on damaged pages,
// the scan answers instead (SCAN_PAST_DAMAGED_INDEX). Failure: the library's text
// ("interrupted" when `cancel` stopped it). Caller's thread and connection, under the
// catalogue lock.
struct SearchAids {
    MessageSessionMap* sessions = nullptr;
    std::vector<Connection*> helpers;  // more connections to the same file, read only
    // Below this many messages a search runs in one slice: starting threads would cost
    // more than it saves.
    std::size_t sliced_from = 50'000;
    // False while the index is not to be used (its pages are still being checked): the
    // search takes the plain scan.
    bool use_index = true;
};
Result<std::unordered_set<std::string>> find_message_sessions(Connection& db,
                                                              std::string_view query,
                                                              SearchCancel cancel = {},
                                                              SearchRoad* road = nullptr,
                                                              const SearchAids* aids = nullptr);

// The same search always by the plain scan (the reference the index must agree with).
Result<std::unordered_set<std::string>> scan_message_sessions(Connection& db,
                                                              std::string_view query);

}  // namespace velmo::catalog
