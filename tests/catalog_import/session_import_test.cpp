// The two imports over real session-file trees and a real catalogue file.
#include "catalog/session_import.hpp"

#include "background/run_blocking.hpp"
#include "catalog/sessions.hpp"
#include "import_support.hpp"
#include "support/command_harness.hpp"

namespace velmo::catalog {
namespace {

namespace fs = std::filesystem;
using testing::header_line;
using testing::title_line;
using testing::write_file;

// Folds both outcomes into one string, so a test can compare a success and a failure with the same
// EXPECT_EQ: an error becomes "error: " plus its message, and a summary becomes its compact JSON.
std::string summary_text(const Result<SessionImportSummary>& summary) {
    if (!summary) return "error: " + summary.error();
    return contract::to_compact_json(*summary);
}

// Builds the expected summary in the same compact JSON as summary_text. The arguments fill the
// summary in the order imported, matched, skipped, malformed, which is also the key order the JSON
// shows in CommandsThroughJson.
std::string counts(std::uint64_t imported, std::uint64_t matched, std::uint64_t skipped,
                   std::uint64_t malformed) {
    return contract::to_compact_json(SessionImportSummary{imported, matched, skipped, malformed});
}

// Each test gets a fresh catalogue fixture. The path members are declared after catalog, so they
// are initialised from its directory, and the constructor body creates home and work only after
// every path is set.
class SessionImport : public ::testing::Test {
  protected:
    SessionImport() {
        fs::create_directories(home);
        fs::create_directories(work);
    }

    // Names a file under the default sessions root that the imports search below HOME.
    fs::path session_file(const std::string& name) const { return sessions / name; }

    // An empty optional means no extra roots, so only the sessions root under HOME is walked.
    Result<SessionImportSummary> sync(std::optional<std::vector<std::string>> extra = {}) {
        return catalog_sync_all_sessions(catalog.state, env, extra);
    }
    // Passes no extra roots, so only files under HOME can reach the project.
    Result<SessionImportSummary> import(const std::string& project_id) {
        return catalog_import_project_sessions(catalog.state, env, project_id, std::nullopt);
    }
    // Looks a project up by the exact stored folder string, so the argument must be spelled as the
    // import stored it.
    std::string project_of_folder(const fs::path& folder) {
        return catalog.one("SELECT id FROM projects WHERE folder_path = '" + folder.string() + "'");
    }

    testing::CatalogFixture catalog;
    fs::path home = catalog.dir / "home";
    fs::path sessions = home / ".ruvo/agent/sessions";
    // Canonicalised so that folders named under work already equal their match keys, which resolve
    // links (see PathMatchKey).
    fs::path work = fs::canonical(catalog.dir.path()) / "work";
    // Only HOME is set, so these tests never depend on a USERPROFILE from the real environment.
    platform::Environment env{platform::Environment::Map{{"HOME", home.string()}}};
};

// Six files: three with absolute folders are imported, and three are left aside without a session.
// s2 names proj with a trailing slash and shares s1's project, so the catalogue holds two
// projects. The malformed count drops from 2 to 1 on the second run because s2's "not json" line
// sits in a cached file and is not read again. The skipped files are read again and keep their
// count.
TEST_F(SessionImport, SyncCountsCreatesProjectsAndSecondRunMatchesEverything) {
    fs::create_directories(work / "proj");
    const std::string proj = (work / "proj").string();
    // The last argument of write_file sets the file time in seconds. Here 1'700'000'000 becomes
    // the session's updated_at of 1700000000000 ms, while the header timestamp 1600000000 becomes
    // its created_at.
    write_file(session_file("s1.jsonl"),
               header_line("id-1", proj, R"(,"title":"Plano","timestamp":1600000000)"),
               1'700'000'000);
    write_file(session_file("nested/s2.jsonl"), header_line("id-2", proj + "/") + "not json\n",
               1'700'000'500);
    write_file(session_file("s3.jsonl"), header_line("id-3", "/gone/Pasta Antiga"), 1'600'000'000);
    write_file(session_file("no-header.jsonl"), title_line("x") + "oops\n{\n");
    write_file(session_file("relative.jsonl"), header_line("id-4", "nowhere/relative") + "\n");
    write_file(session_file("bytes.jsonl"), header_line("id-5", proj) + "\xff\n");

    EXPECT_EQ(summary_text(sync()), counts(3, 3, 3, 2));
    EXPECT_EQ(catalog.one("SELECT count(*) FROM projects"), "2");
    // A project's updated_at is its newest file time: s2's 1'700'000'500 s gives 1700000500000 ms.
    // Its name is the last folder component.
    EXPECT_EQ(catalog.one("SELECT name, folder_path, created_at > 0, updated_at, last_opened_at, "
                          "archived_at FROM projects WHERE folder_path = '" +
                          proj + "'"),
              "proj|" + proj + "|1|1700000500000|0|NULL");
    // The folder does not exist, yet the project is made from its absolute path, with its name and
    // its case kept.
    EXPECT_EQ(catalog.one("SELECT name, updated_at FROM projects WHERE folder_path = "
                          "'/gone/Pasta Antiga'"),
              "Pasta Antiga|1600000000000");
    EXPECT_EQ(catalog.one("SELECT title, ruvo_title, ruvo_origin, created_at, updated_at, "
                          "last_opened_at, archived_at, forked_from_id, ruvo_session_file "
                          "FROM sessions WHERE ruvo_session_id = 'id-1'"),
              "Plano|Plano|ruvo|1600000000000|1700000000000|0|NULL|NULL|" +
                  session_file("s1.jsonl").string());
    // One cache row per imported file; the three files left aside get none.
    EXPECT_EQ(catalog.one("SELECT count(*) FROM ruvo_session_import_cache"), "3");

    // Nothing recorded is read again; the files left aside are, and count again.
    EXPECT_EQ(summary_text(sync()), counts(0, 3, 3, 1));
    EXPECT_EQ(catalog.one("SELECT count(*) FROM sessions"), "3");
}

// A missing sessions folder yields all-zero counts, not an error. Having no home variable at all
// is an error.
TEST_F(SessionImport, NothingToFindIsAllZero) {
    EXPECT_EQ(summary_text(sync()), counts(0, 0, 0, 0));
    platform::Environment profile_env(platform::Environment::Map{
        {"USERPROFILE", (catalog.dir / "elsewhere").string()}, {"HOME", home.string()}});
    write_file(session_file("s.jsonl"), header_line("id", work.string()));
    // USERPROFILE wins over HOME, so the file under HOME is not found.
    EXPECT_EQ(summary_text(catalog_sync_all_sessions(catalog.state, profile_env, {})),
              counts(0, 0, 0, 0));
    // An empty environment has neither HOME nor USERPROFILE, so the user folder cannot be found.
    platform::Environment no_home;
    EXPECT_EQ(summary_text(catalog_sync_all_sessions(catalog.state, no_home, {})),
              "error: Não foi possível localizar a pasta do usuário.");
}

// The cache compares only file size and time. "Primeiro" and "Segundo!" are both eight characters
// long, so the rewritten file has the same size and the same default time.
TEST_F(SessionImport, CacheSkipsUnchangedFilesAndChangesAreReadAgain) {
    const auto file = session_file("s.jsonl");
    write_file(file, header_line("id", work.string()) + title_line("Primeiro"));
    ASSERT_EQ(summary_text(sync()), counts(1, 1, 0, 0));

    // Same size, same time, other content: the cache says unchanged and the file is not read.
    write_file(file, header_line("id", work.string()) + title_line("Segundo!"));
    EXPECT_EQ(summary_text(sync()), counts(0, 1, 0, 0));
    EXPECT_EQ(catalog.one("SELECT title FROM sessions"), "Primeiro");

    // A new time makes it a changed file: read, updated, not inserted.
    testing::set_mtime(file, testing::FILE_SECONDS + 60);
    // With the time moved 60 s, the file is read again. updated_at takes the new time in
    // milliseconds, while the cache stores it in nanoseconds (×1'000'000'000).
    EXPECT_EQ(summary_text(sync()), counts(0, 1, 0, 0));
    EXPECT_EQ(catalog.one("SELECT title, ruvo_title, updated_at FROM sessions"),
              "Segundo!|Segundo!|" + std::to_string((testing::FILE_SECONDS + 60) * 1000));
    EXPECT_EQ(catalog.one("SELECT modified_at FROM ruvo_session_import_cache"),
              std::to_string((testing::FILE_SECONDS + 60) * 1'000'000'000));

    // A session deleted from the catalogue takes its cache row along: imported anew.
    catalog.sql("DELETE FROM sessions");
    EXPECT_EQ(summary_text(sync()), counts(1, 1, 0, 0));
}

// The cache rows an import keeps for the next one follow every change made beside the imports,
// through any connection: each import answers as one that read the rows afresh would.
TEST_F(SessionImport, KeptCacheRowsFollowChangesMadeBetweenImports) {
    fs::create_directories(work / "proj");
    fs::create_directories(work / "other");
    auto project = catalog_create_project(catalog.state, "P", (work / "proj").string(), false);
    auto other = catalog_create_project(catalog.state, "Q", (work / "other").string(), false);
    ASSERT_TRUE(project && other);
    const auto file = session_file("s.jsonl");
    write_file(file, header_line("id", (work / "proj").string()) + title_line("Primeiro"));
    ASSERT_EQ(summary_text(import(project->id)), counts(1, 1, 0, 0));
    ASSERT_EQ(summary_text(import(project->id)), counts(0, 1, 0, 0));

    // Moved to another project: the recorded file is that project's now.
    catalog.sql("UPDATE sessions SET project_id = '" + other->id +
                "' WHERE ruvo_session_id = 'id'");
    EXPECT_EQ(summary_text(import(project->id)), counts(0, 0, 0, 0));
    EXPECT_EQ(summary_text(import(other->id)), counts(0, 1, 0, 0));

    // A cache row that no longer matches the file: read again (same size and time, new title).
    write_file(file, header_line("id", (work / "proj").string()) + title_line("Segundo!"));
    // Bumping the stored size makes the row disagree with the file even though the file's size and
    // time did not change. That alone forces the re-read that picks up "Segundo!".
    catalog.sql("UPDATE ruvo_session_import_cache SET file_size = file_size + 1");
    EXPECT_EQ(summary_text(sync()), counts(0, 1, 0, 0));
    EXPECT_EQ(catalog.one("SELECT title FROM sessions WHERE ruvo_session_id = 'id'"), "Segundo!");

    // A backup restored over the catalogue: its rows, not the kept ones. The backup has no
    // cache row, so the file is read again and its title replaces the older one.
    catalog.sql(
        "DELETE FROM ruvo_session_import_cache; "
        "UPDATE sessions SET title = 'Velho', ruvo_title = 'Velho' WHERE ruvo_session_id = 'id'");
    const auto backup = catalog.dir / "backup.sqlite3";
    ASSERT_TRUE(catalog_backup(catalog.state, backup.string()));
    EXPECT_EQ(summary_text(sync()), counts(0, 1, 0, 0));
    EXPECT_EQ(summary_text(sync()), counts(0, 1, 0, 0));
    // After the restore, the title is "Velho" again and there is no cache row. The next sync must
    // therefore read the file again and not reuse the row kept from before the restore.
    ASSERT_TRUE(catalog_restore(catalog.state, backup.string()));
    EXPECT_EQ(catalog.one("SELECT title FROM sessions WHERE ruvo_session_id = 'id'"), "Velho");
    EXPECT_EQ(summary_text(sync()), counts(0, 1, 0, 0));
    EXPECT_EQ(catalog.one("SELECT title FROM sessions WHERE ruvo_session_id = 'id'"), "Segundo!");
}

// Calls the upsert directly on a session that already exists in project q. It checks which stored
// titles give way to the file's title "Revisão". A stored agent title equal to the title lets it
// follow. With no agent title, a title among the file's known titles follows, and the default name
// is among them here. Every other title stays, and comparisons are case-sensitive.
TEST_F(SessionImport, TitleRuleOriginAndTimesOfAnUpdate) {
    struct Case {
        const char* name;
        const char* title;        // the session's title before the import
        const char* agent_title;  // its stored agent title, or nullptr
        const char* expected;
    };
    // The file's title is "Revisão"; its known titles are "Plano", "Revisão", "Sessão importada".
    const std::vector<Case> cases = {
        {"default title follows the agent", "Sessão importada", nullptr, "Revisão"},
        {"an earlier agent title follows", "Plano", nullptr, "Revisão"},
        {"a user title stays", "Meu nome", nullptr, "Meu nome"},
        {"title equal to the agent title follows", "Velho", "Velho", "Revisão"},
        {"user rename stays", "Renomeada", "Plano", "Renomeada"},
        {"a known title that is not the agent title stays", "Plano", "Outro", "Plano"},
        {"comparison is exact", "plano", "Plano", "plano"},
    };
    // The 5'000 field is the time that reaches updated_at in the last check below. In the loop it
    // loses to the stored 9000, because updated_at never moves back.
    ImportedSessionFile file{
        "agent-id", work.string(), "Revisão", {"Plano", "Revisão", "Sessão importada"},
        1,          5'000,         0};
    auto db = open_catalog_connection(catalog.state);
    ASSERT_TRUE(db);
    catalog.sql(
        "INSERT INTO projects VALUES ('p', 'P', '/p', 1, 1, 1, NULL);"
        "INSERT INTO projects VALUES ('q', 'Q', '/q', 1, 1, 1, NULL);");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        catalog.sql("DELETE FROM sessions");
        catalog.sql(std::string("INSERT INTO sessions (id, project_id, title, ruvo_session_id, "
                                "ruvo_title, ruvo_origin, created_at, updated_at, last_opened_at) "
                                "VALUES ('s', 'q', '") +
                    c.title + "', 'agent-id', " +
                    (c.agent_title ? "'" + std::string(c.agent_title) + "'" : "NULL") +
                    ", 'unknown', 7, 9000, 8)");
        // The session is found by its agent id and keeps project q even though "p" is passed. Its
        // created_at 7 and last_opened_at 8 are also kept, and the origin 'unknown' becomes
        // 'ruvo'.
        auto upserted = upsert_imported_session(*db, "p", "/files/s.jsonl", file);
        ASSERT_TRUE(upserted) << upserted.error();
        EXPECT_EQ(upserted->session_id, "s");
        EXPECT_FALSE(upserted->created);
        // Project, creation and opening times stay; the change time never goes back.
        EXPECT_EQ(catalog.one("SELECT title, ruvo_title, ruvo_origin, project_id, created_at, "
                              "updated_at, last_opened_at, ruvo_session_file FROM sessions"),
                  std::string(c.expected) + "|Revisão|ruvo|q|7|9000|8|/files/s.jsonl");
    }
    // An origin other than 'unknown' is kept ('roruvo' stays). With updated_at lowered to 1, the
    // file's 5000 is newer and replaces it.
    catalog.sql("UPDATE sessions SET ruvo_origin = 'roruvo', updated_at = 1");
    ASSERT_TRUE(upsert_imported_session(*db, "p", "/files/s.jsonl", file));
    EXPECT_EQ(catalog.one("SELECT ruvo_origin, updated_at FROM sessions"), "roruvo|5000");
}

// by-file holds this file under a different agent id. It takes the file's id and title because its
// title is the default name. by-id, which already had that id, is left untouched.
TEST_F(SessionImport, FileMatchWinsOverAnotherSessionWithTheSameAgentId) {
    const auto path = session_file("s.jsonl");
    write_file(path, header_line("agent-id", work.string()) + title_line("Novo"));
    catalog.sql(
        "INSERT INTO projects VALUES ('p', 'P', '" + work.string() +
        "', 1, 1, 1, NULL);"
        // Inserted first, so a plain scan would meet it before the row that holds the file.
        "INSERT INTO sessions (id, project_id, title, ruvo_session_id, created_at, updated_at, "
        "last_opened_at) VALUES ('by-id', 'p', 'Por id', 'agent-id', 1, 1, 1);"
        "INSERT INTO sessions (id, project_id, title, ruvo_session_id, ruvo_session_file, "
        "created_at, updated_at, last_opened_at) VALUES ('by-file', 'p', 'Sessão importada', "
        "'old-id', '" +
        path.string() + "', 1, 1, 1);");
    EXPECT_EQ(summary_text(import("p")), counts(0, 1, 0, 0));
    EXPECT_EQ(catalog.one("SELECT group_concat(id || '=' || title || '=' || ruvo_session_id, ',') "
                          "FROM (SELECT * FROM sessions ORDER BY id)"),
              "by-file=Novo=agent-id,by-id=Por id=agent-id");
    // After a time change the file is read again with two rows now sharing "agent-id". It is still
    // matched to by-file, and no session is created.
    testing::set_mtime(path, testing::FILE_SECONDS + 1);
    EXPECT_EQ(summary_text(import("p")), counts(0, 1, 0, 0));
}

// After the relink, the old cache row still names the path but its session no longer holds that
// file or id. The rewritten file with id "second" therefore creates a new session, and the cache
// row then points to it. The single malformed line is the empty line written after the header.
TEST_F(SessionImport, CacheRowOfARelinkedSessionDoesNotBlockTheFile) {
    const auto path = session_file("s.jsonl");
    write_file(path, header_line("first", work.string()));
    ASSERT_EQ(summary_text(sync()), counts(1, 1, 0, 0));
    // The session is linked to another agent file and id since; its cache row still names path.
    catalog.sql(
        "UPDATE sessions SET ruvo_session_file = '/elsewhere.jsonl', "
        "ruvo_session_id = 'relinked'");
    write_file(path, header_line("second", work.string()) + "\n", testing::FILE_SECONDS + 5);
    EXPECT_EQ(summary_text(sync()), counts(1, 1, 0, 1));
    EXPECT_EQ(catalog.one("SELECT s.ruvo_session_id FROM ruvo_session_import_cache c "
                          "JOIN sessions s ON s.id = c.session_id WHERE c.file_path = '" +
                          path.string() + "'"),
              "second");
    EXPECT_EQ(summary_text(sync()), counts(0, 1, 0, 0));
}

// Both files resolve to the one session with id "same", so the second is matched and not inserted.
TEST_F(SessionImport, TwoFilesOfOneAgentSessionShareOneCatalogueSession) {
    write_file(session_file("a.jsonl"), header_line("same", work.string()));
    write_file(session_file("b.jsonl"), header_line("same", work.string()));
    EXPECT_EQ(summary_text(sync()), counts(1, 2, 0, 0));
    // Only the file handled last is in the cache, so both are read on every run.
    EXPECT_EQ(summary_text(sync()), counts(0, 2, 0, 0));
    EXPECT_EQ(catalog.one("SELECT count(*) FROM sessions"), "1");
    EXPECT_EQ(catalog.one("SELECT count(*) FROM ruvo_session_import_cache"), "1");
}

// The hard link in the extra root resolves to the file already found under the sessions root, so
// it adds no second match. The cache keeps the path under the sessions root, not the link.
TEST_F(SessionImport, AHardLinkIsTheSameFileAndIsImportedOnce) {
    write_file(session_file("a.jsonl"), header_line("one", work.string()));
    fs::create_directories(catalog.dir / "extra");
    fs::create_hard_link(session_file("a.jsonl"), catalog.dir / "extra/link.jsonl");
    const std::vector<std::string> extra = {(catalog.dir / "extra").string()};
    EXPECT_EQ(summary_text(sync(extra)), counts(1, 1, 0, 0));
    EXPECT_EQ(summary_text(sync(extra)), counts(0, 1, 0, 0));
    EXPECT_EQ(catalog.one("SELECT file_path FROM ruvo_session_import_cache"),
              session_file("a.jsonl").string());
}

TEST_F(SessionImport, AgentIdMatchTakesTheFirstRowAndFollowsTheRunsOwnWrites) {
    // Extra roots are walked in their order, one file each, so the files are met in this order.
    std::vector<std::string> roots;
    // Each call makes a new root numbered by the roots already added, so walk order equals call
    // order b, c, d, e.
    auto file_in_root = [&](const std::string& name, const std::string& agent_id) {
        fs::path root = catalog.dir / ("root-" + std::to_string(roots.size()));
        roots.push_back(root.string());
        write_file(root / name, header_line(agent_id, work.string()));
        return (root / name).string();
    };
    const auto b = file_in_root("b.jsonl", "new");
    const auto c = file_in_root("c.jsonl", "old");
    const auto d = file_in_root("d.jsonl", "dup");
    const auto e = file_in_root("e.jsonl", "new");
    catalog.sql("INSERT INTO projects VALUES ('p', 'P', '" + work.string() +
                "', 1, 1, 1, NULL);"
                // Two rows with one agent id: the earlier row ('zeta') is the one a scan meets.
                "INSERT INTO sessions (id, project_id, title, ruvo_session_id, created_at, "
                "updated_at, last_opened_at) VALUES ('zeta', 'p', 'Z', 'dup', 1, 1, 1);"
                "INSERT INTO sessions (id, project_id, title, ruvo_session_id, created_at, "
                "updated_at, last_opened_at) VALUES ('alpha', 'p', 'A', 'dup', 1, 1, 1);"
                "INSERT INTO sessions (id, project_id, title, ruvo_session_id, ruvo_session_file, "
                "created_at, updated_at, last_opened_at) VALUES ('held', 'p', 'H', 'old', '" +
                b + "', 1, 1, 1);");

    // b: found by its file, 'held' takes the id "new" and gives up "old"; c: "old" is no longer
    // anyone's, so a session is made; d: "dup" goes to 'zeta'; e: "new" finds 'held' by id.
    EXPECT_EQ(summary_text(sync(roots)), counts(1, 4, 0, 0));
    // alpha, the later row with "dup", is never touched. held ends up holding e, the last file
    // that carried "new".
    EXPECT_EQ(catalog.one("SELECT group_concat(id || '=' || ruvo_session_id || '=' || "
                          "coalesce(ruvo_session_file, '-'), ',') FROM (SELECT * FROM sessions "
                          "WHERE id IN ('zeta', 'alpha', 'held') ORDER BY id)"),
              "alpha=dup=-,held=new=" + e + ",zeta=dup=" + d);
    EXPECT_EQ(catalog.one("SELECT ruvo_session_file FROM sessions WHERE ruvo_session_id = 'old'"),
              c);
}

// The refused file sits in an extra root walked after all good files under HOME. The trigger makes
// the database reject the insert of that file's session.
TEST_F(SessionImport, AFailingStatementKeepsWhatWasWrittenBefore) {
    // More files than one transaction holds, then one the database refuses.
    const std::size_t good = IMPORT_FILES_PER_TRANSACTION + 5;
    for (std::size_t i = 0; i < good; ++i) {
        write_file(session_file("s" + std::to_string(i) + ".jsonl"),
                   header_line("id-" + std::to_string(i), work.string()));
    }
    const fs::path late = catalog.dir / "late";
    write_file(late / "bad.jsonl", header_line("refused", work.string()));
    catalog.sql(
        "CREATE TRIGGER refuse BEFORE INSERT ON sessions WHEN NEW.ruvo_session_id = 'refused' "
        "BEGIN SELECT RAISE(ABORT, 'recusado'); END;");

    // The error reaches the caller, yet all good + 5 files stay written, including the ones after
    // the last full batch. Their cache rows stay written too.
    EXPECT_EQ(summary_text(sync(std::vector<std::string>{late.string()})), "error: recusado");
    const std::string written = std::to_string(good);
    EXPECT_EQ(catalog.one("SELECT count(*) FROM sessions"), written);
    EXPECT_EQ(catalog.one("SELECT count(*) FROM ruvo_session_import_cache"), written);

    catalog.sql("DROP TRIGGER refuse");
    // With the trigger gone, only the refused file is new. The good files are matched from their
    // cache rows, giving good + 1 matches.
    EXPECT_EQ(summary_text(sync(std::vector<std::string>{late.string()})),
              counts(1, good + 1, 0, 0));
}

// Folders A and a are kept as two projects, and "A//" reduces to A's key. user-link resolves to
// user, so that session joins the project created by hand and no new one is made: three projects
// in all.
TEST_F(SessionImport, SyncKeepsFolderCaseAndFindsExistingProjects) {
    for (const char* name : {"A", "a", "user"}) fs::create_directories(work / name);
    fs::create_directory_symlink(work / "user", work / "user-link");
    auto user_project =
        catalog_create_project(catalog.state, "Meu projeto", (work / "user").string(), false);
    ASSERT_TRUE(user_project) << user_project.error();
    write_file(session_file("upper.jsonl"), header_line("u", (work / "A").string()));
    write_file(session_file("lower.jsonl"), header_line("l", (work / "a").string()));
    write_file(session_file("upper-slash.jsonl"), header_line("u2", (work / "A").string() + "//"));
    write_file(session_file("user.jsonl"), header_line("m", (work / "user-link").string()));
    ASSERT_EQ(summary_text(sync()), counts(4, 4, 0, 0));

    EXPECT_EQ(catalog.one("SELECT count(*) FROM projects"), "3");
    const auto upper = project_of_folder(work / "A");
    const auto lower = project_of_folder(work / "a");
    EXPECT_NE(upper, lower);
    EXPECT_EQ(catalog.one("SELECT group_concat(ruvo_session_id, ',') FROM (SELECT * FROM "
                          "sessions WHERE project_id = '" +
                          upper + "' ORDER BY ruvo_session_id)"),
              "u,u2");
    // A project made by the sync takes its folder's last component, with its case kept.
    EXPECT_EQ(catalog.one("SELECT name FROM projects WHERE id = '" + lower + "'"), "a");
    EXPECT_EQ(catalog.one("SELECT project_id FROM sessions WHERE ruvo_session_id = 'm'"),
              user_project->id);
}

// mine names the project folder through a link with a trailing slash, yet it reaches the project.
// theirs belongs to another folder, and broken has no usable header.
TEST_F(SessionImport, ImportForOneProject) {
    fs::create_directories(work / "proj");
    fs::create_directories(work / "other");
    auto project = catalog_create_project(catalog.state, "P", (work / "proj").string(), false);
    ASSERT_TRUE(project) << project.error();
    const auto& id = project->id;
    // The file names the folder through a link and with a trailing slash: the keys are equal.
    fs::create_directory_symlink(work / "proj", work / "proj-link");
    write_file(session_file("mine.jsonl"),
               header_line("mine", (work / "proj-link").string() + "/") + "x\n", 4'000'000'000);
    write_file(session_file("theirs.jsonl"),
               header_line("theirs", (work / "other").string()) + "x\ny\n");
    write_file(session_file("broken.jsonl"), "{}\n");

    // The project's updated_at comes from mine's time, 4'000'000'000 s, which gives 4000000000000
    // ms.
    EXPECT_EQ(summary_text(import(id)), counts(1, 1, 1, 3));
    EXPECT_EQ(catalog.one("SELECT count(*) FROM sessions WHERE project_id = '" + id + "'"), "2");
    EXPECT_EQ(catalog.one("SELECT updated_at FROM projects WHERE id = '" + id + "'"),
              "4000000000000");

    // The other folder's file, once recorded by a sync, counts in no counter here.
    ASSERT_EQ(summary_text(sync()), counts(1, 2, 1, 2));
    // mine and theirs are now both cached, so neither is read again and malformed falls to 0.
    // broken is still read and still skipped.
    EXPECT_EQ(summary_text(import(id)), counts(0, 1, 1, 0));

    // Two errors: an id with no project, and a stored folder that is relative and so has no match
    // key.
    EXPECT_EQ(summary_text(import("no-such-project")), "error: Projeto não encontrado.");
    catalog.sql("UPDATE projects SET folder_path = 'relative/nowhere' WHERE id = '" + id + "'");
    EXPECT_EQ(summary_text(import(id)), "error: A pasta do projeto não está mais acessível.");
    // A folder that no longer exists still has its key; the recorded file still counts.
    catalog.sql("UPDATE projects SET folder_path = '/gone/proj' WHERE id = '" + id + "'");
    EXPECT_EQ(summary_text(import(id)), counts(0, 1, 1, 0));
}

// An existing path gives its canonical form, with the link resolved and ".." removed. A missing
// absolute path is only trimmed of trailing slashes, with its case kept, while "/" stays "/". A
// relative path that does not resolve gives no key.
TEST(PathMatchKey, CanonicalOrAbsoluteCaseKept) {
    testing::TempDir dir;
    const auto base = fs::canonical(dir.path());
    fs::create_directories(base / "Real");
    fs::create_directory_symlink(base / "Real", base / "link");
    EXPECT_EQ(path_match_key((base / "link/").string()), (base / "Real").string());
    EXPECT_EQ(path_match_key((base / "Real/../Real").string()), (base / "Real").string());
    EXPECT_EQ(path_match_key("/Gone/Folder///"), "/Gone/Folder");
    EXPECT_EQ(path_match_key("/"), "/");
    EXPECT_EQ(path_match_key("relative/never/there"), std::nullopt);
}

// Runs both imports through the JSON command layer. The arguments use the keys extraRoots and
// projectId.
TEST_F(SessionImport, CommandsThroughJson) {
    BlockingPool pool;
    RecordingEventEmitter events;
    platform::ManualClock clock;
    // The app context reads the fixture's env, so the commands search the same HOME as the direct
    // calls.
    AppContext app{pool, events, env, clock};
    ASSERT_TRUE(add_commands(app.commands(), import_commands()));
    app.manage(std::make_shared<CatalogState>(catalog.state));
    auto invoke = [&](std::string_view name, std::string args) {
        harness::Answer answer = harness::invoke(app, name, std::move(args));
        return std::make_pair(answer.ok, std::move(answer.text));
    };

    const fs::path extra = catalog.dir / "extra";
    write_file(extra / "e.jsonl", header_line("e", work.string()));
    // The relative entry among the extra roots is accepted without an error, and only the absolute
    // root yields the file.
    auto synced = invoke("sync_all_ruvo_sessions",
                         R"({"extraRoots":[")" + extra.string() + R"(","relative"]})");
    EXPECT_EQ(synced, std::make_pair(true, counts(1, 1, 0, 0)));
    EXPECT_EQ(synced.second, R"({"imported":1,"matched":1,"skipped":0,"malformed":0})");
    // A null extraRoots acts like none. e lies only in the extra root, so nothing is found.
    EXPECT_EQ(invoke("sync_all_ruvo_sessions", R"({"extraRoots":null})"),
              std::make_pair(true, counts(0, 0, 0, 0)));

    // The sync created a project for work, named by the header in e.jsonl.
    const auto project = project_of_folder(work);
    EXPECT_EQ(invoke("import_ruvo_sessions", R"({"projectId":")" + project +
                                                 R"(","extraRoots":[")" + extra.string() + "\"]}"),
              std::make_pair(true, counts(0, 1, 0, 0)));
    EXPECT_EQ(invoke("import_ruvo_sessions", "{}"),
              std::make_pair(false, std::string("invalid args `projectId` for command "
                                                "`import_ruvo_sessions`: command "
                                                "import_ruvo_sessions missing required key "
                                                "projectId")));
    // A string where a list is expected is rejected before any import runs. Only the message
    // prefix is fixed.
    auto wrong = invoke("sync_all_ruvo_sessions", R"({"extraRoots":"x"})");
    EXPECT_FALSE(wrong.first);
    EXPECT_TRUE(
        wrong.second.starts_with("invalid args `extraRoots` for command "
                                 "`sync_all_ruvo_sessions`: "))
        << wrong.second;
    // The blocking pool is shut down explicitly at the end of the test.
    pool.shutdown();
}

}  // namespace
}  // namespace velmo::catalog
