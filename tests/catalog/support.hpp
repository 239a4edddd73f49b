// Helpers shared by the catalogue tests: temporary folders, fixture databases and raw SQL.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "catalog/catalog.hpp"

namespace velmo::catalog::testing {

// A fresh folder under the system temp folder, removed with everything in it.
class TempDir {
  public:
    // mkdtemp replaces the trailing XXXXXX in the buffer in place and creates the folder with
    // owner-only permissions, so path_ is taken from the edited pattern.
    TempDir() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "velmo-catalog-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    // Owner permissions are added back to the top folder first so remove_all can enter it even
    // after a test removed them; errors go to ec and are ignored rather than thrown.
    ~TempDir() {
        std::error_code ec;
        std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ec);
        std::filesystem::remove_all(path_, ec);
    }
    // Copying is disabled so two objects never remove the same folder.
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

  private:
    std::filesystem::path path_;
};

inline std::string read_text_file(const std::filesystem::path& path) {
    // Binary mode keeps the bytes, line endings included, exactly as stored.
    std::ifstream in(path, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

// Runs `sql` on the database file at `path` (created when missing) with a plain connection.
inline void run_sql(const std::filesystem::path& path, const std::string& sql) {
    sqlite3* db = nullptr;
    // An ASSERT in a helper returns only from the helper, not from the calling test.
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    char* err = nullptr;
    int rc = sqlite3_exec(db, "PRAGMA foreign_keys = ON;", nullptr, nullptr, &err);
    if (rc == SQLITE_OK) rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err);
    // The message is copied before sqlite3_free releases it; with no error it is empty.
    std::string message = err != nullptr ? err : "";
    sqlite3_free(err);
    sqlite3_close(db);
    ASSERT_EQ(rc, SQLITE_OK) << message;
}

// Every row of `sql` as texts (NULL as "NULL"), columns joined by '|'.
inline std::vector<std::string> query_rows(const std::filesystem::path& path,
                                           const std::string& sql) {
    sqlite3* db = nullptr;
    std::vector<std::string> rows;
    // The file is opened read-only, so a query can neither create nor change a database; a failed
    // open records a non-fatal failure and returns no rows.
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        ADD_FAILURE() << "cannot open " << path;
        return rows;
    }
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
        ADD_FAILURE() << sqlite3_errmsg(db);
    } else {
        while (sqlite3_step(stmt) == SQLITE_ROW) {
            std::string row;
            for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
                if (i > 0) row += '|';
                const auto* text = sqlite3_column_text(stmt, i);
                // SQL NULL has no text pointer and is written as the word NULL, as in "a|NULL".
                row += text != nullptr ? reinterpret_cast<const char*>(text) : "NULL";
            }
            rows.push_back(row);
        }
    }
    // Finalizing a null statement is a no-op in SQLite, so this also covers a failed prepare.
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return rows;
}

inline std::string query_one(const std::filesystem::path& path, const std::string& sql) {
    auto rows = query_rows(path, sql);
    // With no row the text "<no row>" is returned, so an expectation on a value fails with a
    // readable message.
    return rows.empty() ? std::string("<no row>") : rows.front();
}

inline std::filesystem::path fixture_path(const std::string& name) {
    // VELMO_CATALOG_FIXTURES must be defined as the fixture folder when the tests are built.
    return std::filesystem::path(VELMO_CATALOG_FIXTURES) / name;
}

// A catalogue opened in a fresh data folder, for operation tests.
struct CatalogFixture {
    // Declared before state so the folder exists for the whole fixture and is removed last.
    TempDir dir;
    CatalogState state;

    // Opens the catalogue in a data subfolder; a failure throws, which fails the test that built
    // the fixture.
    CatalogFixture() {
        auto opened = open_catalog_state_in(dir / "data");
        if (!opened) throw std::runtime_error(opened.error());
        state = *opened;
    }
    std::filesystem::path db() const { return state.database_path; }
    void sql(const std::string& text) const { run_sql(state.database_path, text); }
    std::string one(const std::string& text) const { return query_one(state.database_path, text); }
};

}  // namespace velmo::catalog::testing
