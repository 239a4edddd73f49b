// The kept search connection: opened lazily, checked against the file on every use.
#include "catalog/search_connection.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "catalog/rows.hpp"
#include "catalog/schema.hpp"
#include "contract/json.hpp"
#include "text/system_error.hpp"
#include "text/unicode.hpp"

namespace velmo::catalog {

namespace {

// As much of the file as the library maps (it caps the value at its own build limit).
constexpr std::string_view SEARCH_PRAGMAS = "PRAGMA mmap_size = 1099511627776;";

// Reading the map through the mapped file would leave every page around the ones it reads
// mapped into the process (the system maps a fault's neighbours with it), hundreds of
// megabytes on a large catalogue that stay counted while the window idles; read through the
// library's own small cache, the pages stay in the system's cache only.
constexpr std::string_view UNMAPPED_PRAGMAS = "PRAGMA mmap_size = 0;";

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
        return std::unexpected(database.string() + ": " + text::system_error_text(errno));
    }
    if (connection_ && info.st_dev == device_ && info.st_ino == inode_) return &*connection_;
    close_kept();
    if (auto ready = take_prepared();
        ready && ready->device == info.st_dev && ready->inode == info.st_ino) {
        connection_ = std::move(ready->connection);
        sessions_ = std::move(ready->sessions);
        session_rows_ = std::move(ready->rows);
        path_ = database;
        device_ = info.st_dev;
        inode_ = info.st_ino;
        return &*connection_;
    }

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
    close_kept();
    // Read before the file was replaced, perhaps: not to be kept, nor left holding that file.
    (void)take_prepared();
}

void SearchConnection::close_kept() {
    connection_.reset();
    helpers_.clear();
    sessions_.clear();
    session_rows_.clear();
}

bool SearchConnection::begin_preparing() {
    std::lock_guard lock(prepared_mutex_);
    if (preparation_begun_) return false;
    preparation_begun_ = true;
    preparing_ = true;
    return true;
}

void SearchConnection::end_preparing() {
    std::lock_guard lock(prepared_mutex_);
    preparing_ = false;
    prepared_changed_.notify_all();
}

std::optional<SearchConnection::Prepared> SearchConnection::take_prepared() {
    std::unique_lock lock(prepared_mutex_);
    if (preparing_) {
        ++waiting_;
        prepared_changed_.wait(lock, [&] { return !preparing_; });
        --waiting_;
    }
    return std::exchange(prepared_, std::nullopt);
}

std::size_t SearchConnection::waiting() const {
    std::lock_guard lock(prepared_mutex_);
    return waiting_;
}

Result<void> SearchConnection::prepare(const std::filesystem::path& database,
                                       const std::function<void()>& while_reading) {
    std::optional<Prepared> ready;
    auto done = [&]() -> Result<void> {
        // Taken before the file is opened: should a restore replace it in between, the
        // connection is on the newer file and is not kept for the one recorded here.
        struct stat info {};
        if (::stat(database.c_str(), &info) != 0) {
            return std::unexpected(database.string() + ": " + text::system_error_text(errno));
        }
        auto opened = open_for_search(database);
        if (!opened) return std::unexpected(opened.error());
        Prepared read{std::move(*opened), {}, {}, info.st_dev, info.st_ino};
        if (auto done = read.connection.execute_batch(UNMAPPED_PRAGMAS); !done) {
            return std::unexpected(done.error());
        }
        {
            // One snapshot for both, as a search reads them.
            auto tx = Transaction::begin(read.connection);
            if (!tx) return std::unexpected(tx.error());
            if (auto synced = read.sessions.sync(read.connection); !synced) {
                return std::unexpected(synced.error());
            }
            // Rows that cannot be kept (a damaged one) are left to the listing, which reads
            // them as it otherwise does and fails as that read fails.
            (void)read.rows.sync(read.connection, read.sessions);
            if (while_reading) while_reading();
        }
        if (auto done = read.connection.execute_batch(SEARCH_PRAGMAS); !done) {
            return std::unexpected(done.error());
        }
        ready.emplace(std::move(read));
        return {};
    }();
    std::lock_guard lock(prepared_mutex_);
    prepared_ = std::move(ready);
    preparing_ = false;
    prepared_changed_.notify_all();
    return done;
}

Result<void> SessionRows::sync(Connection& db, const MessageSessionMap& counts) {
    auto version = query_row(
        db, "PRAGMA data_version", [](Statement&) {},
        [](Statement& s) -> Result<std::int64_t> { return s.integer(0); });
    if (!version) {
        clear();
        return std::unexpected(version.error());
    }
    if (data_version_ == *version) return {};
    clear();
    std::vector<std::string> project_ids;  // of each row
    // In project order, so each project's rows are one run.
    auto rows = db.prepare(std::string(SESSION_COLUMNS_UNCOUNTED) + " ORDER BY s.project_id");
    if (!rows) return std::unexpected(rows.error());
    for (;;) {
        auto row = rows->step();
        if (!row) {
            clear();
            return std::unexpected(row.error());
        }
        if (!*row) break;
        auto session = map_session_row(*rows);
        if (!session) {
            clear();
            return std::unexpected(session.error());
        }
        session->messageCount = counts.messages_of(session->id);
        std::string json = contract::to_compact_json(*session);
        rows_.push_back({std::move(session->id), text::unicode_lower(session->title),
                         session->createdAt, session->updatedAt, session->archivedAt.has_value(),
                         std::move(json)});
        project_ids.push_back(std::move(session->projectId));
    }
    for (std::size_t first = 0; first < rows_.size();) {
        std::size_t end = first + 1;
        while (end < rows_.size() && project_ids[end] == project_ids[first]) ++end;
        projects_.emplace(std::move(project_ids[first]), std::pair{first, end});
        first = end;
    }
    data_version_ = *version;
    return {};
}

std::span<const SessionRows::Row> SessionRows::of_project(const std::string& project_id) const {
    auto found = projects_.find(project_id);
    if (found == projects_.end()) return {};
    return std::span(rows_).subspan(found->second.first,
                                    found->second.second - found->second.first);
}

void SessionRows::clear() {
    rows_.clear();
    projects_.clear();
    data_version_.reset();
}

}  // namespace velmo::catalog
