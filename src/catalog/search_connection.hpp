// A connection kept open for message searches; the index build keeps one of its own for its steps.
//
// A search through the text index reads rows all over the messages table; on a connection
// opened for the one listing every page comes from the file again. This one stays open
// between listings with the file mapped into memory, so a repeated or similar search reads
// its pages straight from the system's cache; the map of which session each message belongs
// to is kept with it, read again only where it changed, and so are the helper connections
// that search slices of a large catalogue. They only ever read, each search in one read
// transaction, so every search sees exactly what was committed when it began. The state's kept
// one is used under the catalogue's read lock, the index build's under the catalogue lock:
// "under its lock" below.
//
// On a large catalogue reading the map and the rows whole is most of a first search (about
// 0.7 s for a million messages), so a start prepares them in the background: on a connection
// of its own, outside every lock (a listing of the sidebar meanwhile must not wait for it),
// which the first `get` then takes over with them, or waits for while it is still being read.
#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "catalog/message_sessions.hpp"
#include "catalog/records.hpp"
#include "catalog/sqlite.hpp"

namespace velmo::catalog {

// Every session row of the catalogue as the kept connection last read it, each with its
// message count, for the listings that filter every session by their query: reading and
// checking all the rows again for each listing costs as much as the search itself. Read whole
// again whenever any other connection has committed since (the library's data version, which
// moves with every commit another connection makes; this connection never writes), so after a
// successful `sync` inside a read transaction the rows are exactly what that transaction sees.
class SessionRows {
  public:
    // What the listing filters and orders by, and the whole record (its message count
    // included) as compact JSON, as the listing's reply writes it.
    struct Row {
        std::string id;
        std::string title_lower;
        std::int64_t created_at = 0;
        std::int64_t updated_at = 0;
        bool archived = false;
        std::string json;
    };

    // Brings the rows in step with what `db` sees, inside the caller's read transaction, in
    // which `counts` has been brought in step too (the message counts of rows read again come
    // from it; rows kept were counted by it when nothing had been committed since either).
    // Failure: the library's text, or the first bad row's as map_session_row gives it; the rows
    // are then emptied and read whole next time.
    Result<void> sync(Connection& db, const MessageSessionMap& counts);

    // The sessions of `project_id`, in no particular order; empty for a project without any.
    std::span<const Row> of_project(const std::string& project_id) const;

    // Forgets every row; the next `sync` reads them whole.
    void clear();

  private:
    std::vector<Row> rows_;  // grouped by project
    std::unordered_map<std::string, std::pair<std::size_t, std::size_t>> projects_;
    std::optional<std::int64_t> data_version_;
};

class SearchConnection {
  public:
    // The kept connection to `database`, opened first when there is none, or when the file
    // at that path is no longer the one it was opened on (replaced by a restore). Failure:
    // the library's text; nothing is kept then. Under its lock.
    Result<Connection*> get(const std::filesystem::path& database);

    // Closes the kept connection; the next `get` opens a new one. Called before the
    // database file is replaced, and after a search on it failed. Under its lock.
    void close();

    // The message-to-session map searches on this connection keep in step; emptied whenever
    // the connection is closed or opened on another file.
    MessageSessionMap& sessions() { return sessions_; }

    // The session rows listings on this connection keep in step; emptied with the map.
    SessionRows& session_rows() { return session_rows_; }

    // Up to `count` more connections to the file of the kept one (after a successful `get`),
    // opened once and kept with it, for searching slices of the rows at the same time; fewer
    // when they cannot be opened. Under its lock.
    std::vector<Connection*> helpers(std::size_t count);

    // The preparation at a start. `begin_preparing` marks it under way (false when one was
    // begun already: there is only ever one); from then on a `get` that has no connection, and
    // `close`, wait until it has ended. `prepare` opens a connection to `database`, reads the
    // map and the session rows on it in one read transaction, and leaves them for the next
    // `get`, which keeps them when the file at that path is still the one they were read from
    // (what was committed since is then read as after any search); it ends the preparation
    // whatever happens. Failure: the library's text, nothing left (the first search reads them
    // itself). `end_preparing` ends one that will not run. Any thread, no lock.
    // `while_reading` runs inside that read transaction once both are read: tests write there.
    bool begin_preparing();
    Result<void> prepare(const std::filesystem::path& database,
                         const std::function<void()>& while_reading = {});
    void end_preparing();
    // How many callers wait for the preparation now; for tests. Any thread.
    std::size_t waiting() const;

  private:
    struct Prepared {
        Connection connection;
        MessageSessionMap sessions;
        SessionRows rows;
        dev_t device = 0;
        ino_t inode = 0;
    };
    // Closes the kept connection and forgets what was read on it.
    void close_kept();
    // Waits for a preparation under way and takes what it left, if anything.
    std::optional<Prepared> take_prepared();

    std::optional<Connection> connection_;
    std::vector<Connection> helpers_;
    std::filesystem::path path_;
    MessageSessionMap sessions_;
    SessionRows session_rows_;
    dev_t device_ = 0;
    ino_t inode_ = 0;

    mutable std::mutex prepared_mutex_;
    std::condition_variable prepared_changed_;
    bool preparation_begun_ = false;
    bool preparing_ = false;
    std::size_t waiting_ = 0;
    std::optional<Prepared> prepared_;
};

}  // namespace velmo::catalog
