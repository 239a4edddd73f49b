// Backup of the catalogue to a file of the user's choice, and restore from such a file.
//
// Safety rules beyond the plain steps:
// - SQLite only ever sees absolute paths (a relative "file:..." text would be read as a URI).
// - A backup destination or restore source that resolves to the live database or one of its
//   "-wal", "-shm", "-journal" files (by resolved path or by inode, so links, "..", relative
//   texts and hard links are all caught) is refused before anything is touched.
// - Before the live database is moved aside, its WAL is checkpointed and truncated; committed
//   rows that another connection left in the WAL would otherwise be lost with the "-wal" file.
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <system_error>
#include <vector>

#include "catalog/import_cache.hpp"
#include "catalog/index_build.hpp"
#include "catalog/message_index.hpp"
#include "catalog/schema.hpp"
#include "catalog/search_connection.hpp"
#include "catalog/sessions.hpp"
#include "lib/path_helpers.hpp"
#include "platform/uuid.hpp"
#include "text/system_error.hpp"
#include "text/unicode.hpp"

namespace velmo::catalog {

namespace fs = std::filesystem;

namespace {

constexpr int CHECKPOINT_BUSY_TIMEOUT_MS = 5000;

// The components of a path text: "/" and "\" both separate, empty and "." components are
// dropped, a leading separator is kept as a root marker, a drive letter is upper-cased.
std::vector<std::string> lexical_components(std::string_view text) {
    std::vector<std::string> parts;
    if (!text.empty() && (text.front() == '/' || text.front() == '\\')) parts.emplace_back("/");
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find_first_of("/\\", start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view part = text.substr(start, end - start);
        if (!part.empty() && part != ".") parts.emplace_back(part);
        start = end + 1;
    }
    if (!parts.empty()) {
        std::string& first = parts.front();
        if (first.size() == 2 && first[1] == ':' &&
            std::isalpha(static_cast<unsigned char>(first[0]))) {
            first[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(first[0])));
        }
    }
    return parts;
}

// `p` made absolute with its folder resolved on disk (the last component is kept as written,
// so a link there is judged by the inode check). Falls back to the lexical form when the
// folder cannot be resolved.
fs::path resolve_target(const fs::path& p) {
    std::error_code ec;
    fs::path absolute = fs::absolute(p, ec);
    if (ec) absolute = p;
    const fs::path name = absolute.filename();
    if (name.empty() || name == "." || name == "..") {
        if (char* real = ::realpath(absolute.c_str(), nullptr)) {
            fs::path out(real);
            ::free(real);
            return out;
        }
        return absolute.lexically_normal();
    }
    if (char* real = ::realpath(absolute.parent_path().c_str(), nullptr)) {
        fs::path out = fs::path(real) / name;
        ::free(real);
        return out;
    }
    return absolute.lexically_normal();
}

struct FileId {
    dev_t dev;
    ino_t ino;
};

std::optional<FileId> file_id(const fs::path& p) {
    struct stat info {};
    if (::stat(p.c_str(), &info) != 0) return std::nullopt;
    return FileId{info.st_dev, info.st_ino};
}

// The live database file and its companion files, resolved.
std::vector<fs::path> live_files(const CatalogState& state) {
    const fs::path database = resolve_target(state.database_path);
    return {database, fs::path(database.string() + "-wal"), fs::path(database.string() + "-shm"),
            fs::path(database.string() + "-journal")};
}

// True when `target` (resolved) is the live database or a companion file, by name or inode.
bool is_live_file(const CatalogState& state, const fs::path& target) {
    const std::optional<FileId> target_id = file_id(target);
    for (const fs::path& live : live_files(state)) {
        if (live == target) return true;
        if (target_id) {
            if (auto live_id = file_id(live);
                live_id && live_id->dev == target_id->dev && live_id->ino == target_id->ino) {
                return true;
            }
        }
    }
    return false;
}

bool exists_no_follow(const fs::path& p) {
    struct stat info {};
    return ::lstat(p.c_str(), &info) == 0;
}

bool exists_followed(const fs::path& p) {
    struct stat info {};
    return ::stat(p.c_str(), &info) == 0;
}

// Moves every committed page out of the live WAL and truncates it, so moving the database file
// aside keeps all committed rows. Waits up to the busy timeout for other connections.
Result<void> checkpoint_live_database(const fs::path& database) {
    auto db = Connection::open(database.string());
    if (!db) return fail(RESTORE_PRESERVE_FAILED_PREFIX, db.error());
    ::sqlite3_busy_timeout(db->handle(), CHECKPOINT_BUSY_TIMEOUT_MS);
    auto busy = query_row(
        *db, "PRAGMA wal_checkpoint(TRUNCATE)", [](Statement&) {},
        [](Statement& s) { return s.integer(0); });
    if (!busy) return fail(RESTORE_PRESERVE_FAILED_PREFIX, busy.error());
    if (*busy != 0) return fail(RESTORE_PRESERVE_FAILED_PREFIX, BUSY_TEXT);
    return {};
}

// Puts the previous database back after a failed restore; its own failures are not reported.
void roll_back(const fs::path& database, const fs::path& safety) {
    ::unlink(database.c_str());
    if (exists_followed(safety)) ::rename(safety.c_str(), database.c_str());
}

// Reopens the copied file, reads its version and brings it to the current schema.
Result<void> migrate_restored(const fs::path& database) {
    auto db = Connection::open(database.string());
    if (!db) return fail(RESTORE_REOPEN_FAILED_PREFIX, db.error());
    auto version = read_user_version(*db);
    if (!version) return fail(RESTORE_VERSION_FAILED_PREFIX, version.error());
    if (auto done = migrate_catalog_schema(*db, *version); !done) {
        return fail(RESTORE_MIGRATE_FAILED_PREFIX, done.error());
    }
    // A backup of an older catalogue has no text index (or one that no longer matches).
    if (auto done = ensure_message_index(*db); !done) {
        return fail(RESTORE_MIGRATE_FAILED_PREFIX, done.error());
    }
    // A new token: the kept import cache rows are not trusted on the restored file.
    if (auto done = ensure_import_cache_token(*db); !done) {
        return fail(RESTORE_MIGRATE_FAILED_PREFIX, done.error());
    }
    return {};
}

}  // namespace

Result<std::int64_t> count_required_tables(Connection& db) {
    return query_row(
        db,
        "SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' "
        "AND name IN ('projects','sessions','messages')",
        [](Statement&) {}, [](Statement& s) { return s.integer(0); });
}

Result<void> validate_catalog_backup(const std::string& path) {
    auto db = Connection::open(path);
    if (!db) return fail(BACKUP_OPEN_FAILED_PREFIX, db.error());
    auto integrity = query_row(
        *db, "PRAGMA integrity_check", [](Statement&) {}, [](Statement& s) { return s.text(0); });
    if (!integrity) return fail(BACKUP_VALIDATE_FAILED_PREFIX, integrity.error());
    std::string lowered = *integrity;
    for (char& c : lowered) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (lowered != "ok") return fail(BACKUP_INTEGRITY_FAILED_PREFIX, *integrity);

    auto version = read_user_version(*db);
    if (!version) return fail(BACKUP_VERSION_FAILED_PREFIX, version.error());
    if (*version > CURRENT_SCHEMA_VERSION) {
        return fail("o backup usa schema " + std::to_string(*version) +
                    ", mas esta versão suporta até " + std::to_string(CURRENT_SCHEMA_VERSION));
    }

    auto tables = count_required_tables(*db);
    if (!tables) return fail(BACKUP_TABLES_FAILED_PREFIX, tables.error());
    if (*tables != 3) return fail(BACKUP_TABLES_MISSING_TEXT);
    return {};
}

Result<std::string> catalog_backup(const CatalogState& state, std::string_view destination) {
    const std::string trimmed(text::trim_white_space(destination));
    if (trimmed.empty()) return fail(BACKUP_PATH_REQUIRED_TEXT);
    if (lexical_components(trimmed) == lexical_components(state.database_path.string())) {
        return fail(BACKUP_IS_ACTIVE_TEXT);
    }

    const fs::path target(trimmed);
    if (target.has_parent_path()) {
        std::error_code ec;
        fs::create_directories(target.parent_path(), ec);
        if (ec) return fail(BACKUP_FOLDER_FAILED_PREFIX, text::system_error_text(ec));
    }
    const fs::path resolved = resolve_target(target);
    if (is_live_file(state, resolved)) return fail(BACKUP_IS_ACTIVE_TEXT);

    if (exists_no_follow(resolved) && ::unlink(resolved.c_str()) != 0) {
        return fail(BACKUP_REPLACE_FAILED_PREFIX, text::system_error_text(errno));
    }

    auto db = open_catalog_connection(state);
    if (!db) return std::unexpected(db.error());
    auto vacuum = db->prepare("VACUUM INTO ?1");
    if (!vacuum) return fail(BACKUP_WRITE_FAILED_PREFIX, vacuum.error());
    vacuum->bind(1, resolved.string());
    if (auto done = vacuum->run(); !done) return fail(BACKUP_WRITE_FAILED_PREFIX, done.error());
    vacuum = Statement();
    if (auto valid = validate_catalog_backup(resolved.string()); !valid) {
        return std::unexpected(valid.error());
    }
    return velmo::display_path(target);
}

Result<std::string> catalog_restore(const CatalogState& state, std::string_view source) {
    const std::string trimmed(text::trim_white_space(source));
    struct stat info {};
    if (trimmed.empty() || ::stat(trimmed.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
        return fail(RESTORE_SOURCE_MISSING_TEXT);
    }
    char* real = ::realpath(trimmed.c_str(), nullptr);
    if (real == nullptr) return fail(RESTORE_LOCATE_FAILED_PREFIX, text::system_error_text(errno));
    const fs::path canonical_source(real);
    ::free(real);
    if (is_live_file(state, canonical_source)) return fail(RESTORE_IS_ACTIVE_TEXT);

    if (auto valid = validate_catalog_backup(canonical_source.string()); !valid) {
        return std::unexpected(valid.error());
    }

    // No listing may read while the file is replaced, and the kept search connection must not
    // hold the files that are moved away below.
    auto readers = state.read_lock->lock();
    if (!readers) return fail(CATALOG_UNAVAILABLE_TEXT);
    if (state.search_connection) state.search_connection->close();
    const fs::path database = resolve_target(state.database_path);
    fs::path safety = database;
    safety.replace_extension("sqlite3.pre-restore-" + platform::uuid_v4() + ".bak");

    if (exists_followed(database)) {
        if (auto done = checkpoint_live_database(database); !done)
            return std::unexpected(done.error());
        if (::rename(database.c_str(), safety.c_str()) != 0) {
            return fail(RESTORE_PRESERVE_FAILED_PREFIX, text::system_error_text(errno));
        }
    }
    ::unlink((database.string() + "-wal").c_str());
    ::unlink((database.string() + "-shm").c_str());

    std::error_code ec;
    fs::copy_file(canonical_source, database, fs::copy_options::overwrite_existing, ec);
    if (ec) {
        roll_back(database, safety);
        return fail(RESTORE_COPY_FAILED_PREFIX, text::system_error_text(ec));
    }
    if (auto valid = validate_catalog_backup(database.string()); !valid) {
        roll_back(database, safety);
        return std::unexpected(valid.error());
    }
    if (auto migrated = migrate_restored(database); !migrated) {
        roll_back(database, safety);
        return std::unexpected(migrated.error());
    }
    // A large restored catalogue may carry an unfinished index build; it runs after this
    // operation has released the lock.
    if (state.index_builder) state.index_builder->request(state);
    return velmo::display_path(safety);
}

}  // namespace velmo::catalog
