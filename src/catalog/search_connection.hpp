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
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <vector>

#include "catalog/message_sessions.hpp"
#include "catalog/sqlite.hpp"

namespace velmo::catalog {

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

    // Up to `count` more connections to the file of the kept one (after a successful `get`),
    // opened once and kept with it, for searching slices of the rows at the same time; fewer
    // when they cannot be opened. Under its lock.
    std::vector<Connection*> helpers(std::size_t count);

  private:
    std::optional<Connection> connection_;
    std::vector<Connection> helpers_;
    std::filesystem::path path_;
    MessageSessionMap sessions_;
    dev_t device_ = 0;
    ino_t inode_ = 0;
};

}  // namespace velmo::catalog
