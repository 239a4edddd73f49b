// The kept search connection: opened lazily, checked against the file on every use.
#include "catalog/search_connection.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "catalog/schema.hpp"

namespace velmo::catalog {

namespace {

// As much of the file as the library maps (it caps the value at its own build limit).
constexpr std::string_view SEARCH_PRAGMAS = "PRAGMA mmap_size = 1099511627776;";

}  // namespace

DbResult<Connection*> SearchConnection::get(const std::filesystem::path& database) {
    struct stat info {};
    if (::stat(database.c_str(), &info) != 0) {
        close();
        return std::unexpected(database.string() + ": " + std::strerror(errno));
    }
    if (connection_ && info.st_dev == device_ && info.st_ino == inode_) return &*connection_;
    close();

    auto opened = Connection::open(database.string());
    if (!opened) return std::unexpected(opened.error());
    // Closing this connection must never checkpoint or delete the write-ahead log: by then
    // the path may name another file (a restored catalogue).
    ::sqlite3_db_config(opened->handle(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    if (auto done = opened->execute_batch(CONNECTION_PRAGMAS); !done) {
        return std::unexpected(done.error());
    }
    if (auto done = opened->execute_batch(SEARCH_PRAGMAS); !done) {
        return std::unexpected(done.error());
    }
    connection_ = std::move(*opened);
    device_ = info.st_dev;
    inode_ = info.st_ino;
    return &*connection_;
}

void SearchConnection::close() {
    connection_.reset();
}

}  // namespace velmo::catalog
