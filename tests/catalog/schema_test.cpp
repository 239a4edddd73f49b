// Start-up of the catalogue: data folder, fresh schema, migrations of every older file,
// files that are not usable databases.
#include "catalog/schema.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <set>

#include "support.hpp"

namespace velmo::catalog {
namespace {

using testing::fixture_path;
using testing::query_one;
using testing::query_rows;
using testing::read_text_file;
using testing::run_sql;
using testing::TempDir;

// Columns of `table` as "name type notnull pk default", sorted by name: migrated files add
// columns at the end, so only the set is compared.
std::set<std::string> columns_of(const std::filesystem::path& db, const std::string& table) {
    // The table name is spliced into the SQL text rather than bound, so callers pass only fixed
    // table names; each row becomes one "name|type|notnull|pk|default" text through query_rows.
    auto rows =
        query_rows(db, "SELECT name, type, \"notnull\", pk, dflt_value FROM pragma_table_info('" +
                           table + "')");
    return {rows.begin(), rows.end()};
}

// Only indexes named with the idx_ prefix are kept, so indexes SQLite creates by itself are left
// out; each entry pairs the name with its CREATE statement, in name order.
std::vector<std::string> index_names(const std::filesystem::path& db) {
    return query_rows(db,
                      "SELECT name || ':' || sql FROM sqlite_master WHERE type = 'index' AND "
                      "name LIKE 'idx_%' ORDER BY name");
}

// The catalogue's own tables; the text index's virtual table and its shadow tables are
// checked with the search tests, the import cache's token with the import tests.
std::vector<std::string> table_names(const std::filesystem::path& db) {
    // The backslash escape makes the underscore in 'messages\_fts' literal; without it LIKE would
    // treat _ as any single character and could drop other tables.
    return query_rows(
        db,
        "SELECT name FROM sqlite_master WHERE type = 'table' AND "
        "name NOT LIKE 'messages\\_fts%' ESCAPE '\\' AND "
        "name NOT IN ('message_rowid_watermark', 'import_cache_token') ORDER BY name");
}

TEST(CatalogOpen, FirstStartCreatesCurrentSchemaAndNoWorkspaceFolder) {
    TempDir dir;
    auto state = open_catalog_state_in(dir / "a" / "b" / "data");
    ASSERT_TRUE(state) << state.error();
    EXPECT_EQ(state->database_path, dir / "a" / "b" / "data" / "workspace.sqlite3");
    EXPECT_EQ(state->workspace_root, dir / "a" / "b" / "data" / "Workspace");
    // The workspace path is only computed at start-up; the folder itself is not created.
    EXPECT_FALSE(std::filesystem::exists(state->workspace_root));

    auto db = state->database_path;
    EXPECT_EQ(query_one(db, "PRAGMA user_version"), "6");
    EXPECT_EQ(query_one(db, "PRAGMA journal_mode"), "wal");
    // A fresh file holds exactly these four catalogue tables once table_names has dropped the text
    // index and bookkeeping tables.
    EXPECT_EQ(table_names(db), (std::vector<std::string>{"messages", "projects",
                                                         "ruvo_session_import_cache", "sessions"}));
    auto indexes = index_names(db);
    // Seven idx_ indexes exist; in name order the sixth, at index 5, is the partial unique index
    // that lets many sessions have no file while two sessions can never share one.
    ASSERT_EQ(indexes.size(), 7u);
    EXPECT_EQ(indexes[5],
              "idx_sessions_ruvo_file:CREATE UNIQUE INDEX idx_sessions_ruvo_file ON "
              "sessions(ruvo_session_file) WHERE ruvo_session_file IS NOT NULL");
    // A fresh file's origin column is NOT NULL with default 'roruvo', written in the columns_of
    // format.
    EXPECT_TRUE(columns_of(db, "sessions").contains("ruvo_origin|TEXT|1|0|'roruvo'"));

    // A second start on the same file changes nothing.
    auto again = open_catalog_state_in(dir / "a" / "b" / "data");
    ASSERT_TRUE(again) << again.error();
    // Reopening an already current file must neither add nor alter indexes, so the list is
    // compared with the first run's.
    EXPECT_EQ(index_names(db), indexes);
}

// One older schema fixture and whether migrating it adds the origin column.
struct MigrationCase {
    std::string fixture;
    bool origin_added;  // the file had no origin column, so its sessions read 'unknown'
};

// Lets GoogleTest print a failing case by its fixture name instead of raw bytes.
void PrintTo(const MigrationCase& c, std::ostream* out) {
    *out << c.fixture;
}

class CatalogMigration : public ::testing::TestWithParam<MigrationCase> {};

// Builds a fresh catalogue as the reference, then opens a file built from an older fixture and
// compares tables, indexes and columns with the reference before checking that every stored row
// survived.
TEST_P(CatalogMigration, OlderFileReachesCurrentSchemaKeepingEveryRow) {
    TempDir fresh_dir;
    auto fresh = open_catalog_state_in(fresh_dir.path());
    ASSERT_TRUE(fresh) << fresh.error();

    TempDir dir;
    std::filesystem::create_directories(dir / "data");
    // The fixture script creates the older database before open_catalog_state_in runs, so the open
    // call is what performs the migration.
    run_sql(dir / "data" / "workspace.sqlite3", read_text_file(fixture_path(GetParam().fixture)));
    auto state = open_catalog_state_in(dir / "data");
    ASSERT_TRUE(state) << state.error();
    auto db = state->database_path;

    EXPECT_EQ(query_one(db, "PRAGMA user_version"), "6");
    EXPECT_EQ(table_names(db), table_names(fresh->database_path));
    EXPECT_EQ(index_names(db), index_names(fresh->database_path));
    EXPECT_EQ(columns_of(db, "projects"), columns_of(fresh->database_path, "projects"));
    EXPECT_EQ(columns_of(db, "messages"), columns_of(fresh->database_path, "messages"));
    EXPECT_EQ(columns_of(db, "ruvo_session_import_cache"),
              columns_of(fresh->database_path, "ruvo_session_import_cache"));
    auto sessions = columns_of(db, "sessions");
    auto expected = columns_of(fresh->database_path, "sessions");
    // When migration adds the origin column its default is 'unknown' rather than 'roruvo', so
    // existing rows read 'unknown'; only that one column entry differs from the fresh schema.
    if (GetParam().origin_added) {
        expected.erase("ruvo_origin|TEXT|1|0|'roruvo'");
        expected.insert("ruvo_origin|TEXT|1|0|'unknown'");
    }
    EXPECT_EQ(sessions, expected);

    EXPECT_EQ(query_rows(db,
                         "SELECT id, name, folder_path, created_at, updated_at, last_opened_at "
                         "FROM projects ORDER BY id"),
              (std::vector<std::string>{"p-1|Órbita Ágil|/srv/órbita|1000|2000|3000",
                                        "p-2|beta|/srv/beta|1100|2100|0"}));
    // Sessions keep their ids and fork links; with origin_added every origin reads 'unknown',
    // while the version 5 fixture keeps its stored 'ruvo' on s-1 and 'roruvo' on the rest.
    EXPECT_EQ(
        query_one(db,
                  "SELECT group_concat(id || ':' || ruvo_origin || ':' || "
                  "ifnull(forked_from_id, '-'), ' ') FROM (SELECT * FROM sessions ORDER BY id)"),
        GetParam().origin_added ? "s-1:unknown:- s-2:unknown:- s-3:unknown:s-1 s-4:unknown:-"
                                : "s-1:ruvo:- s-2:roruvo:- s-3:roruvo:s-1 s-4:roruvo:-");
    // All three messages survive with their text, non-ASCII characters included, in session and
    // ordinal order.
    EXPECT_EQ(query_one(db,
                        "SELECT count(*) || ':' || group_concat(payload, ' ') FROM "
                        "(SELECT payload FROM messages ORDER BY session_id, ordinal)"),
              "3:{\"role\":\"user\",\"text\":\"olá mundo\"} "
              "{\"role\":\"assistant\",\"text\":\"oi\"} [1,2,3]");

    // The records are readable from the migrated file.
    ListCatalogRequest everything;
    // Includes archived records so the counts cover every project and session in the fixture.
    everything.includeArchived = true;
    auto listing = catalog_list(*state, everything);
    ASSERT_TRUE(listing) << listing.error();
    EXPECT_EQ(listing->projectCount, 2u);
    EXPECT_EQ(listing->sessionCount, 4u);
}

// Runs the migration test once per fixture; every fixture except version 5 lacks the origin
// column.
INSTANTIATE_TEST_SUITE_P(
    EveryOlderVersion, CatalogMigration,
    ::testing::Values(MigrationCase{"schema_v0.sql", true}, MigrationCase{"schema_v1.sql", true},
                      MigrationCase{"schema_v2.sql", true}, MigrationCase{"schema_v3.sql", true},
                      MigrationCase{"schema_v4.sql", true}, MigrationCase{"schema_v5.sql", false},
                      MigrationCase{"schema_v-1.sql", true}),
    [](const auto& info) {
        // Test names may hold only letters, digits and underscores: the four-character ".sql"
        // suffix is cut and '-' becomes 'm', so "schema_v-1.sql" gives "schema_vm1".
        std::string name = info.param.fixture.substr(0, info.param.fixture.size() - 4);
        for (char& c : name) {
            if (c == '-') c = 'm';
        }
        return name;
    });

// A file at a version newer than the code's is opened without migrating or downgrading it.
TEST(CatalogOpen, LaterVersionIsUsedAsItIs) {
    TempDir dir;
    std::filesystem::create_directories(dir / "data");
    auto db = dir / "data" / "workspace.sqlite3";
    run_sql(db, read_text_file(fixture_path("schema_v7.sql")));
    auto state = open_catalog_state_in(dir / "data");
    ASSERT_TRUE(state) << state.error();
    // The version stays 7 and the file's own extra table is untouched.
    EXPECT_EQ(query_one(db, "PRAGMA user_version"), "7");
    EXPECT_EQ(query_one(db, "SELECT note FROM later_feature"), "kept");
    // A count of 1 means only one of the two names exists in the file.
    EXPECT_EQ(query_one(db,
                        "SELECT count(*) FROM sqlite_master WHERE name = "
                        "'ruvo_session_import_cache' OR name = 'idx_messages_payload'"),
              "1");  // the payload index came with the file; no migration step ran
    // The catalogue still answers a default listing from the newer file.
    auto listing = catalog_list(*state, {});
    ASSERT_TRUE(listing) << listing.error();
    EXPECT_EQ(listing->projectCount, 1u);
}

TEST(CatalogOpen, VersionThreeWithEveryColumnAltersNothing) {
    TempDir dir;
    auto state = open_catalog_state_in(dir / "data");
    ASSERT_TRUE(state);
    auto db = state->database_path;
    // Turns a current file into a version 3 file that already has every sessions column but lacks
    // the import cache table.
    run_sql(db, "DROP TABLE ruvo_session_import_cache; PRAGMA user_version = 3;");
    auto before = columns_of(db, "sessions");
    auto again = open_catalog_state_in(dir / "data");
    ASSERT_TRUE(again) << again.error();
    // Migration from 3 must detect the existing columns and add none, leaving the sessions columns
    // unchanged.
    EXPECT_EQ(columns_of(db, "sessions"), before);
    EXPECT_EQ(index_names(db).size(), 7u);
    // Four tables again means the migration recreated the import cache table, and the version is
    // raised to 6.
    EXPECT_EQ(table_names(db).size(), 4u);
    EXPECT_EQ(query_one(db, "PRAGMA user_version"), "6");
}

TEST(CatalogOpen, AddColumnIfMissingComparesNamesExactly) {
    TempDir dir;
    auto db = Connection::open((dir / "x.sqlite3").string());
    ASSERT_TRUE(db);
    ASSERT_TRUE(db->execute_batch("CREATE TABLE t (Name TEXT)"));
    // The column "Name" already exists with exactly that spelling, so the call succeeds without
    // altering the table.
    ASSERT_TRUE(add_column_if_missing(*db, "t", "Name", "INTEGER"));
    // "name" differs only in case, so the name check does not match it and an ALTER TABLE runs;
    // SQLite treats column names case-insensitively and rejects it with its own duplicate-column
    // text.
    auto lower = add_column_if_missing(*db, "t", "name", "INTEGER");
    ASSERT_FALSE(lower);
    EXPECT_EQ(lower.error(), "duplicate column name: name");
}

// Unusable data folders and database files stop start-up with the failing component's text.
TEST(CatalogOpen, UnusableFilesStopStartUp) {
    TempDir dir;
    // The data folder is a file.
    std::ofstream(dir / "plain-file") << "x";
    // The error text names the failing path.
    auto file_as_folder = open_catalog_state_in(dir / "plain-file");
    ASSERT_FALSE(file_as_folder);
    EXPECT_NE(file_as_folder.error().find("plain-file"), std::string::npos);

    // A folder where the database file should be.
    std::filesystem::create_directories(dir / "d1" / "workspace.sqlite3");
    // SQLite cannot open a folder as a database, and its text is returned unchanged.
    auto folder = open_catalog_state_in(dir / "d1");
    ASSERT_FALSE(folder);
    EXPECT_EQ(folder.error(), "unable to open database file");

    // A file that is not a database.
    std::filesystem::create_directories(dir / "d2");
    // 4096 bytes of plain text lack the SQLite file header, so SQLite reports that the file is not
    // a database.
    std::ofstream(dir / "d2" / "workspace.sqlite3") << std::string(4096, 'n');
    auto text = open_catalog_state_in(dir / "d2");
    ASSERT_FALSE(text);
    EXPECT_EQ(text.error(), "file is not a database");

    // An empty file is an empty database.
    std::filesystem::create_directories(dir / "d3");
    // A zero-length file is a valid empty database to SQLite, so start-up succeeds.
    std::ofstream(dir / "d3" / "workspace.sqlite3").close();
    EXPECT_TRUE(open_catalog_state_in(dir / "d3"));
}

TEST(CatalogOpen, DataFolderFromEnvironment) {
    TempDir dir;
    // Opens the catalogue with an environment built from the given map.
    auto from = [&](platform::Environment::Map vars) {
        return open_catalog_state(platform::Environment(std::move(vars)));
    };
    // An explicit data folder is used as given, with its nested folders created.
    auto explicit_dir = from({{"HOME", dir.path().string()},
                              {"RUVO_RORUVO_DATA_DIR", (dir / "custom" / "deep").string()}});
    ASSERT_TRUE(explicit_dir) << explicit_dir.error();
    EXPECT_EQ(explicit_dir->database_path, dir / "custom" / "deep" / "workspace.sqlite3");

    // An empty variable counts as unset and the folder falls back to
    // .local/share/app.velmo.desktop under HOME.
    auto empty_value = from({{"HOME", dir.path().string()}, {"RUVO_RORUVO_DATA_DIR", ""}});
    ASSERT_TRUE(empty_value) << empty_value.error();
    EXPECT_EQ(empty_value->database_path,
              dir / ".local" / "share" / "app.velmo.desktop" / "workspace.sqlite3");

    // The application folder is looked up first, even when the variable is set.
    auto no_home = from({{"RUVO_RORUVO_DATA_DIR", (dir / "other").string()}});
    // Without HOME start-up fails before the variable's folder is created.
    EXPECT_FALSE(no_home);
    EXPECT_FALSE(std::filesystem::exists(dir / "other"));
}

// At run time the same faults make operations answer with the connection texts.
TEST(CatalogConnection, BrokenFileGivesConnectionTexts) {
    testing::CatalogFixture catalog;
    // The fixture has already opened the catalogue; the database file is then swapped for a
    // folder, so the next operation reopens it and fails.
    std::filesystem::remove(catalog.db());
    std::filesystem::create_directory(catalog.db());
    auto folder = catalog_list(catalog.state, {});
    ASSERT_FALSE(folder);
    // Opening and preparing fail with different prefixes in the user-facing text, each followed by
    // SQLite's message.
    EXPECT_EQ(folder.error(),
              "não foi possível abrir o catálogo local: unable to open database file");

    std::filesystem::remove(catalog.db());
    std::ofstream(catalog.db()) << std::string(4096, 'n');
    auto text = catalog_list(catalog.state, {});
    ASSERT_FALSE(text);
    EXPECT_EQ(text.error(), "não foi possível preparar o catálogo local: file is not a database");
}

TEST(CatalogConnection, CorruptedPageFailsWithLibraryText) {
    testing::CatalogFixture catalog;
    // Forty projects with 300-byte names give the projects table rows on disk to damage.
    for (int i = 0; i < 40; ++i) {
        catalog.sql(
            "INSERT INTO projects (id, name, folder_path, created_at, updated_at, "
            "last_opened_at) VALUES ('p" +
            std::to_string(i) + "', '" + std::string(300, 'n') + "', '/f" + std::to_string(i) +
            "', 1, 1, 1)");
    }
    // Checkpointing with TRUNCATE copies every page from the write-ahead log into the main file
    // and empties the log, so no newer copy of the page in the log hides the damage written below.
    catalog.sql("PRAGMA wal_checkpoint(TRUNCATE)");
    // Overwrite the second page (the first page of the projects table) with garbage.
    int fd = ::open(catalog.db().c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    std::string garbage(4096, '\x5a');
    // Offset 4096 is the start of the second page for 4096-byte pages; the write must cover the
    // whole page.
    ASSERT_EQ(::pwrite(fd, garbage.data(), garbage.size(), 4096), 4096);
    ::close(fd);
    auto listing = catalog_list(catalog.state, {});
    ASSERT_FALSE(listing);
    // Reading the damaged table gives SQLite's corruption text without the catalogue's prefix.
    EXPECT_EQ(listing.error(), "database disk image is malformed");
}

}  // namespace
}  // namespace velmo::catalog
