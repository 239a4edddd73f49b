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

Result<Connection> open_for_search(const std::filesystem::path& database) {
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
    return std::move(*opened);
}

}  // namespace

Result<Connection*> SearchConnection::get(const std::filesystem::path& database) {
    struct stat info {};
    if (::stat(database.c_str(), &info) != 0) {
        close();
        return std::unexpected(database.string() + ": " + std::strerror(errno));
    }
    if (connection_ && info.st_dev == device_ && info.st_ino == inode_) return &*connection_;
    close();

    auto opened = open_for_search(database);
    if (!opened) return std::unexpected(opened.error());
    connection_ = std::move(*opened);
    path_ = database;
    device_ = info.st_dev;
    inode_ = info.st_ino;
    return &*connection_;
}

std::vector<Connection*> SearchConnection::helpers(std::size_t count) {
    while (connection_ && helpers_.size() < count) {
        auto opened = open_for_search(path_);
        if (!opened) break;
        helpers_.push_back(std::move(*opened));
    }
    std::vector<Connection*> out;
    for (std::size_t i = 0; i < count && i < helpers_.size(); ++i) out.push_back(&helpers_[i]);
    return out;
}

void SearchConnection::close() {
    connection_.reset();
    helpers_.clear();
    sessions_.clear();
}

}  // namespace velmo::catalog
