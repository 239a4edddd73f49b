// The import cache's rows, kept in memory between imports.
//
// A warm import looks every file up in the cache rows; reading them from the database again on
// every import (a scan of the cache and one of the sessions, joined in hash maps) costs about as
// much as walking the files. The rows are kept instead, and follow the catalogue through
// `import_cache_token`: a one-row table whose value triggers on the cache and on the sessions'
// ids and projects replace with a random one on every change. Rows read under a value that
// still stands are the rows as they are now, whoever wrote since (another connection, another
// process, a restored file: start-up and restore draw a new value).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "catalog/session_import.hpp"
#include "catalog/sqlite.hpp"

namespace velmo::catalog {

inline constexpr std::string_view IMPORT_CACHE_TOKEN_TABLE = "import_cache_token";

// Makes the token's table and triggers when missing and draws a new token. Failure: the
// library's text. At start-up and on a restored file, on the caller's connection.
Result<void> ensure_import_cache_token(Connection& db);

class ImportCacheRows {
  public:
    // For containers of path texts looked up as views, without a copy.
    struct TextHash : std::hash<std::string_view> {
        using is_transparent = void;
    };

    // Brings the rows in step with the catalogue as `db` sees it: read again whole unless the
    // token still has the value they were read under (without the token table they are read
    // whole every time). Failure: the library's text; the rows are then read whole next time.
    // Under the catalogue lock, the kept rows of a state by one import at a time.
    Result<void> sync(Connection& db);

    // The project recorded for a file with this path text and fingerprint (nullopt: none), as
    // of the last `sync`. Valid until the next `sync`.
    std::optional<std::string_view> project_of(std::string_view path_text,
                                               const FileFingerprint& fingerprint) const;

  private:
    Result<void> read_whole(Connection& db);
    void clear();

    struct Row {
        FileFingerprint fingerprint;
        std::uint32_t project;  // in projects_
    };
    // Each project's id once, not once per row.
    std::vector<std::string> projects_;
    std::unordered_map<std::string, Row, TextHash, std::equal_to<>> rows_;
    // The token the rows were read under; unset: read whole next time.
    std::optional<std::int64_t> token_;
};

}  // namespace velmo::catalog
