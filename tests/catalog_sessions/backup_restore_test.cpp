// Backup and restore with real files: other spellings of the live database, damaged sources,
// rows that sit only in the WAL, migration of an old backup, and the roll-back.
#include <unistd.h>

#include "session_support.hpp"

namespace velmo::catalog {
namespace {

namespace fs = std::filesystem;
using testing::query_one;
using testing::read_text_file;
using testing::run_sql;

// A raw connection kept open beside the catalogue's own, as another process would hold one.
class OtherConnection {
  public:
    // wal_autocheckpoint = 0 turns off automatic checkpoints, so rows this connection commits stay
    // in the "-wal" file and are not copied into the main file.
    explicit OtherConnection(const fs::path& path) {
        EXPECT_EQ(sqlite3_open(path.c_str(), &db_), SQLITE_OK);
        exec("PRAGMA journal_mode = WAL; PRAGMA wal_autocheckpoint = 0;");
    }
    ~OtherConnection() { sqlite3_close(db_); }
    // Copying is deleted so that each handle is closed exactly once, by the destructor.
    OtherConnection(const OtherConnection&) = delete;
    OtherConnection& operator=(const OtherConnection&) = delete;
    void exec(const std::string& sql) {
        char* err = nullptr;
        // A failing statement fails the test with SQLite's message. sqlite3_free does nothing when
        // err is null.
        int rc = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &err);
        EXPECT_EQ(rc, SQLITE_OK) << (err != nullptr ? err : "");
        sqlite3_free(err);
    }

  private:
    sqlite3* db_ = nullptr;
};

// Reads one value from a catalogue file with a read-write connection (a WAL file without its
// "-shm" cannot be read through a read-only one).
std::string read_one(const fs::path& path, const std::string& sql) {
    // Returns only the first column of the first row. It gives "<error>" when the open or prepare
    // fails or no row comes back, and "NULL" for an SQL NULL.
    sqlite3* db = nullptr;
    std::string out = "<error>";
    if (sqlite3_open(path.c_str(), &db) == SQLITE_OK) {
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK &&
            sqlite3_step(stmt) == SQLITE_ROW) {
            const auto* text = sqlite3_column_text(stmt, 0);
            out = text != nullptr ? reinterpret_cast<const char*>(text) : "NULL";
        }
        sqlite3_finalize(stmt);
    }
    // Called even when the open failed, since sqlite3_open can still give back a handle that must
    // be released.
    sqlite3_close(db);
    return out;
}

class BackupRestore : public testing::SeededCatalog {
  protected:
    fs::path db() const { return catalog.db(); }
    fs::path data() const { return catalog.db().parent_path(); }
    // Lists the pre-restore copies in the data folder. The tests treat an empty list as proof that
    // no restore got as far as moving the live file aside.
    std::vector<fs::path> safety_files() const {
        std::vector<fs::path> out;
        for (const auto& entry : fs::directory_iterator(data())) {
            if (entry.path().filename().string().starts_with("workspace.sqlite3.pre-restore-")) {
                out.push_back(entry.path());
            }
        }
        return out;
    }
    // A catalogue file made from SQL, outside the data folder.
    fs::path make_file(const std::string& name, const std::string& sql) {
        fs::path path = catalog.dir / name;
        run_sql(path, sql);
        return path;
    }
    // Other spellings of the live database: through a linked folder, "..", a relative text,
    // a link to the file and a hard link.
    std::vector<std::string> aliases() {
        fs::create_symlink(data(), catalog.dir / "linked-data");
        fs::create_symlink(db(), catalog.dir / "link.sqlite3");
        EXPECT_EQ(::link(db().c_str(), (catalog.dir / "hard.sqlite3").c_str()), 0);
        return {
            (catalog.dir / "linked-data" / "workspace.sqlite3").string(),
            (data() / ".." / data().filename() / "workspace.sqlite3").string(),
            fs::relative(db(), fs::current_path()).string(),
            (catalog.dir / "link.sqlite3").string(),
            (catalog.dir / "hard.sqlite3").string(),
        };
    }
};

TEST_F(BackupRestore, BackupWritesAValidatedCopyAndRepliesWithTheTypedPath) {
    const fs::path target = catalog.dir / "new" / "deep" / "copy.sqlite3";
    // The blanks around the path must be trimmed. The reply is the trimmed path, and the missing
    // folders "new/deep" must be created.
    auto done = catalog_backup(catalog.state, "  " + target.string() + "\t");
    ASSERT_TRUE(done) << done.error();
    EXPECT_EQ(*done, target.string());
    EXPECT_EQ(read_one(target, "SELECT title FROM sessions"), "Sessão");
    EXPECT_EQ(read_one(target, "PRAGMA user_version"), "6");

    // An existing file is replaced by the new copy.
    catalog.sql("UPDATE sessions SET title = 'Depois'");
    done = catalog_backup(catalog.state, target.string());
    ASSERT_TRUE(done) << done.error();
    EXPECT_EQ(read_one(target, "SELECT title FROM sessions"), "Depois");
}

TEST_F(BackupRestore, BackupRefusesBadDestinationsAndLeavesTheCatalogue) {
    fs::create_directories(catalog.dir / "folder" / "inside");
    const std::string live = db().string();
    // Opening a second WAL connection creates "-wal" and "-shm", so refusing those names is tested
    // against files that really exist.
    OtherConnection other(db());  // so that "-wal" and "-shm" exist
    other.exec("SELECT 1");
    ASSERT_TRUE(fs::exists(live + "-wal"));

    std::vector<std::pair<std::string, std::string>> cases = {
        {" \t ", "Informe o caminho do backup."},
        {live, "O backup precisa ser um arquivo separado do catálogo ativo."},
        {"/" + live, "O backup precisa ser um arquivo separado do catálogo ativo."},
        {data().string() + "/./workspace.sqlite3",
         "O backup precisa ser um arquivo separado do catálogo ativo."},
        {live + "-wal", "O backup precisa ser um arquivo separado do catálogo ativo."},
        {live + "-shm", "O backup precisa ser um arquivo separado do catálogo ativo."},
        {live + "-journal", "O backup precisa ser um arquivo separado do catálogo ativo."},
        {(catalog.dir / "folder").string(),
         "não foi possível substituir o backup anterior: o caminho é uma pasta"},
    };
    for (const auto& alias : aliases()) {
        cases.emplace_back(alias, "O backup precisa ser um arquivo separado do catálogo ativo.");
    }
    const std::string bytes = read_text_file(db());
    // Each refusal must give its exact message and leave the live file byte for byte as it was.
    for (const auto& [destination, text] : cases) {
        auto done = catalog_backup(catalog.state, destination);
        ASSERT_FALSE(done) << destination;
        EXPECT_EQ(done.error(), text) << destination;
        EXPECT_EQ(read_text_file(db()), bytes) << destination;
    }
    // The checks after the loop show that no journal was left behind and that the folder, its
    // contents and the link were not touched.
    EXPECT_FALSE(fs::exists(live + "-journal"));
    EXPECT_TRUE(fs::is_directory(catalog.dir / "folder" / "inside"));
    EXPECT_TRUE(fs::is_symlink(catalog.dir / "link.sqlite3"));
    EXPECT_EQ(read_one(db(), "SELECT title FROM sessions"), "Sessão");
}

TEST_F(BackupRestore, BackupOfANewerSchemaKeepsTheFileAndReportsTheVersion) {
    // The live catalogue claims version 7, one above the 6 these tests expect. The copy is still
    // written and kept, but the call reports the version as an error.
    catalog.sql("PRAGMA user_version = 7");
    const fs::path target = catalog.dir / "newer.sqlite3";
    auto done = catalog_backup(catalog.state, target.string());
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error(), "o backup usa schema 7, mas esta versão suporta até 6");
    EXPECT_EQ(read_one(target, "SELECT count(*) FROM sessions"), "1");
}

TEST_F(BackupRestore, RestoreRefusesBadSourcesWithNothingChanged) {
    fs::create_directories(catalog.dir / "folder");
    // A zero-byte file opens as an empty database, so it fails the table check rather than the
    // format check.
    std::ofstream(catalog.dir / "empty.sqlite3").flush();
    // Text longer than the 100-byte header, so SQLite can read a whole header and reject it as not
    // a database.
    std::ofstream(catalog.dir / "text.sqlite3")
        << "isto não é um banco de dados, mas é longo o bastante "
           "para ocupar um cabeçalho inteiro de cem bytes ou mais.";
    const fs::path newer = make_file("newer.sqlite3",
                                     "CREATE TABLE projects(id); CREATE TABLE sessions(id);"
                                     "CREATE TABLE messages(id); PRAGMA user_version = 7;");
    const fs::path partial = make_file("partial.sqlite3", "CREATE TABLE projects(id);");

    const std::string active = "Escolha um backup diferente do catálogo ativo.";
    std::vector<std::pair<std::string, std::string>> cases = {
        {"", "O arquivo de backup não existe."},
        {"   ", "O arquivo de backup não existe."},
        {(catalog.dir / "folder").string(), "O arquivo de backup não existe."},
        {(catalog.dir / "missing.sqlite3").string(), "O arquivo de backup não existe."},
        {(catalog.dir / "text.sqlite3").string(),
         "não foi possível validar o backup do catálogo: file is not a database"},
        {(catalog.dir / "empty.sqlite3").string(),
         "o backup não contém as tabelas obrigatórias do catálogo"},
        {partial.string(), "o backup não contém as tabelas obrigatórias do catálogo"},
        {newer.string(), "o backup usa schema 7, mas esta versão suporta até 6"},
        {db().string(), active},
        {" " + db().string() + " ", active},
    };
    for (const auto& alias : aliases()) cases.emplace_back(alias, active);

    const std::string bytes = read_text_file(db());
    for (const auto& [source, text] : cases) {
        auto done = catalog_restore(catalog.state, source);
        ASSERT_FALSE(done) << source;
        EXPECT_EQ(done.error(), text) << source;
        EXPECT_EQ(read_text_file(db()), bytes) << source;
        EXPECT_TRUE(safety_files().empty()) << source;
    }

    // Checked only after the loop, once a second connection has created "-wal" and "-shm" for the
    // live file.
    OtherConnection other(db());
    other.exec("SELECT 1");
    for (const char* suffix : {"-wal", "-shm"}) {
        auto done = catalog_restore(catalog.state, db().string() + suffix);
        ASSERT_FALSE(done) << suffix;
        EXPECT_EQ(done.error(), active) << suffix;
    }
    EXPECT_TRUE(safety_files().empty());
}

TEST_F(BackupRestore, RestoreRefusesACorruptCatalogue) {
    // An index whose stored entries no longer match its definition: a damaged file that
    // still opens and still has the three tables.
    const fs::path corrupt =
        make_file("corrupt.sqlite3",
                  "CREATE TABLE projects(id); CREATE TABLE sessions(id);"
                  "CREATE TABLE messages(id, body); CREATE INDEX broken ON messages(id);"
                  "INSERT INTO messages VALUES ('a', 'z');"
                  "PRAGMA writable_schema = ON;"
                  "UPDATE sqlite_master SET sql = 'CREATE INDEX broken ON messages(body)' WHERE "
                  "name = 'broken';");
    const std::string bytes = read_text_file(db());
    auto done = catalog_restore(catalog.state, corrupt.string());
    ASSERT_FALSE(done);
    EXPECT_TRUE(done.error().starts_with("o catálogo falhou no integrity_check: ")) << done.error();
    EXPECT_NE(done.error().find("broken"), std::string::npos) << done.error();
    EXPECT_EQ(read_text_file(db()), bytes);
    EXPECT_TRUE(safety_files().empty());
}

TEST_F(BackupRestore, RestoreOfAnOldBackupMigratesAndKeepsTheSafetyFile) {
    const fs::path old =
        make_file("v2.sqlite3", read_text_file(testing::fixture_path("schema_v2.sql")));
    const std::string previous = read_text_file(db());

    auto done = catalog_restore(catalog.state, old.string());
    ASSERT_TRUE(done) << done.error();
    auto safety = safety_files();
    ASSERT_EQ(safety.size(), 1u);
    EXPECT_EQ(*done, safety[0].string());
    // The name must be the prefix, 36 more characters, then ".bak". The file must hold the
    // previous live bytes.
    EXPECT_EQ(safety[0].filename().string().size(),
              std::string("workspace.sqlite3.pre-restore-").size() + 36 + 4);
    EXPECT_TRUE(safety[0].string().ends_with(".bak"));
    EXPECT_EQ(read_text_file(safety[0]), previous);

    EXPECT_EQ(read_one(db(), "PRAGMA user_version"), "6");
    // After migration to version 6, each of the fixture's four sessions has ruvo_origin 'unknown'
    // and a null ruvo_title. The import cache is empty and the payload index exists.
    EXPECT_EQ(read_one(db(), "SELECT group_concat(ruvo_origin) FROM sessions"),
              "unknown,unknown,unknown,unknown");
    EXPECT_EQ(read_one(db(), "SELECT count(*) FROM sessions WHERE ruvo_title IS NULL"), "4");
    EXPECT_EQ(read_one(db(), "SELECT count(*) FROM ruvo_session_import_cache"), "0");
    EXPECT_EQ(
        read_one(db(), "SELECT count(*) FROM sqlite_master WHERE name = 'idx_messages_payload'"),
        "1");

    // The restored file is an ordinary catalogue for the next operation.
    auto listed = catalog_list(catalog.state, {});
    ASSERT_TRUE(listed) << listed.error();
    EXPECT_EQ(listed->projectCount, 1u);  // the archived project is hidden

    // A second restore keeps its own safety copy, so there are now two.
    ASSERT_TRUE(catalog_restore(catalog.state, old.string()));
    EXPECT_EQ(safety_files().size(), 2u);
}

TEST_F(BackupRestore, FailedMigrationPutsThePreviousCatalogueBack) {
    // Right tables, version 2, but a `sessions` table without the title the migration indexes.
    const fs::path odd = make_file("odd.sqlite3",
                                   "CREATE TABLE projects(id); CREATE TABLE sessions(id);"
                                   "CREATE TABLE messages(id); PRAGMA user_version = 2;");
    const std::string bytes = read_text_file(db());
    auto done = catalog_restore(catalog.state, odd.string());
    ASSERT_FALSE(done);
    // Migration fails on the missing title column. The live bytes must be back as before, and no
    // safety file may remain.
    EXPECT_EQ(done.error(), "não foi possível migrar o catálogo restaurado: no such column: title");
    EXPECT_EQ(read_text_file(db()), bytes);
    EXPECT_TRUE(safety_files().empty());
    EXPECT_EQ(read_one(db(), "SELECT title FROM sessions"), "Sessão");
}

TEST_F(BackupRestore, RowsOnlyInTheWalSurviveBackupAndRestore) {
    OtherConnection other(db());
    // This row is committed only in the other connection's "-wal", since that connection never
    // checkpoints.
    other.exec(
        "INSERT INTO sessions (id, project_id, title, created_at, updated_at, last_opened_at) "
        "VALUES ('wal-only', 'p1', 'Só no WAL', 1, 1, 1)");
    ASSERT_GT(fs::file_size(db().string() + "-wal"), 0u);

    const fs::path backup = catalog.dir / "with-wal.sqlite3";
    auto written = catalog_backup(catalog.state, backup.string());
    ASSERT_TRUE(written) << written.error();
    EXPECT_EQ(read_one(backup, "SELECT title FROM sessions WHERE id = 'wal-only'"), "Só no WAL");

    auto restored = catalog_restore(catalog.state, backup.string());
    ASSERT_TRUE(restored) << restored.error();
    EXPECT_EQ(read_one(db(), "SELECT title FROM sessions WHERE id = 'wal-only'"), "Só no WAL");
    // The previous catalogue kept its committed rows even though its "-wal" was removed.
    ASSERT_EQ(safety_files().size(), 1u);
    // The safety copy, too, must hold the row that existed only in the WAL.
    EXPECT_EQ(read_one(safety_files()[0], "SELECT title FROM sessions WHERE id = 'wal-only'"),
              "Só no WAL");
}

TEST_F(BackupRestore, RestoreAbortsWhenTheWalCannotBeCheckpointed) {
    const fs::path backup = catalog.dir / "plain.sqlite3";
    ASSERT_TRUE(catalog_backup(catalog.state, backup.string()));

    OtherConnection other(db());
    // The open BEGIN and SELECT keep a read transaction on the WAL, so a full checkpoint cannot
    // finish and the restore must stop before changing anything.
    other.exec(
        "INSERT INTO sessions (id, project_id, title, created_at, updated_at, last_opened_at) "
        "VALUES ('wal-only', 'p1', 'Só no WAL', 1, 1, 1);"
        "BEGIN; SELECT count(*) FROM sessions;");  // a reader that holds the WAL
    auto done = catalog_restore(catalog.state, backup.string());
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error(), std::string(RESTORE_PRESERVE_FAILED_PREFIX) + std::string(BUSY_TEXT));
    EXPECT_TRUE(safety_files().empty());
    // Once the reader commits, the row that lived only in the WAL must still be readable from the
    // live catalogue.
    other.exec("COMMIT");
    EXPECT_EQ(read_one(db(), "SELECT title FROM sessions WHERE id = 'wal-only'"), "Só no WAL");
}

}  // namespace
}  // namespace velmo::catalog
