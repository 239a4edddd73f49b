// Session operations against a real catalogue file.
#include "session_support.hpp"

namespace velmo::catalog {
namespace {

using testing::NOW;

// Calls the session operations directly on the seeded catalogue state and checks both the returned
// record and the rows left afterwards. The seed holds project p1 and session s1. The session's
// updated_at and last_opened_at read 20 and 30, and the project's read 2 and 3. The tests cover
// create, rename, archive, delete, clone, mark opened and save runtime: title trimming and the
// default title, which stamps each operation moves, lineage clearing on delete, and the rules for
// the ruvo columns. Failing calls are checked to leave the catalogue unchanged.
class SessionOps : public testing::SeededCatalog {};

TEST_F(SessionOps, CreateUsesDefaultTitleForMissingOrBlankTitles) {
    struct Case {
        std::optional<std::string> title;
        std::string stored;
    };
    // Blank titles, including no-break and ideographic spaces, give the default title; a trailing
    // em space is trimmed from a real title.
    const std::vector<Case> cases = {
        {std::nullopt, "Nova sessão"},           {"", "Nova sessão"},
        {" \t\r\n\u00a0\u3000 ", "Nova sessão"}, {"  Palavra\u2003 ", "Palavra"},
        {"Título com ção", "Título com ção"},
    };
    for (const auto& c : cases) {
        auto made = catalog_create_session(catalog.state, {"p1", c.title});
        ASSERT_TRUE(made) << made.error();
        EXPECT_EQ(made->title, c.stored) << c.title.value_or("<none>");
    }
}

TEST_F(SessionOps, CreateRepliesWithStoredRecordAndLeavesProjectTimes) {
    // An archived project still accepts new sessions.
    catalog.sql("UPDATE projects SET archived_at = 5 WHERE id = 'p1'");
    auto made = catalog_create_session(catalog.state, {"p1", std::nullopt});
    ASSERT_TRUE(made) << made.error();
    EXPECT_EQ(made->id.size(), 36u);
    EXPECT_EQ(made->projectId, "p1");
    EXPECT_EQ(made->createdAt, NOW);
    EXPECT_EQ(made->updatedAt, NOW);
    EXPECT_EQ(made->lastOpenedAt, NOW);
    EXPECT_FALSE(made->archivedAt);
    EXPECT_FALSE(made->forkedFromId);
    EXPECT_FALSE(made->ruvoSessionId);
    EXPECT_FALSE(made->ruvoSessionFile);
    EXPECT_EQ(made->ruvoOrigin, "roruvo");
    EXPECT_EQ(made->messageCount, 0);
    // Creating a session leaves the project's stamps at their seeded 2 and 3, and the new session
    // has no ruvo title.
    EXPECT_EQ(catalog.one("SELECT updated_at, last_opened_at FROM projects"), "2|3");
    EXPECT_EQ(catalog.one("SELECT ruvo_title FROM sessions WHERE id = '" + made->id + "'"), "NULL");
}

TEST_F(SessionOps, CreateInMissingProjectStoresNothing) {
    // The failed create adds nothing: only the seeded session remains.
    auto made = catalog_create_session(catalog.state, {"nope", "x"});
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error(), "Projeto não encontrado.");
    EXPECT_EQ(catalog.one("SELECT count(*) FROM sessions"), "1");
}

TEST_F(SessionOps, RenameTrimsAndKeepsTimesAndAgentTitle) {
    catalog.sql("UPDATE sessions SET ruvo_title = 'Agente' WHERE id = 's1'");
    // The leading no-break space and the trailing newline are both trimmed.
    auto renamed = catalog_rename_session(catalog.state, {"s1", "\u00a0 Novo nome \n"});
    ASSERT_TRUE(renamed) << renamed.error();
    EXPECT_EQ(renamed->title, "Novo nome");
    // Renaming moves neither updated_at, which stays 20, nor the ruvo title.
    EXPECT_EQ(catalog.one("SELECT title, ruvo_title, updated_at FROM sessions"),
              "Novo nome|Agente|20");

    // Renaming to the current title still succeeds.
    auto same = catalog_rename_session(catalog.state, {"s1", "Novo nome"});
    ASSERT_TRUE(same) << same.error();
    EXPECT_EQ(same->title, "Novo nome");

    auto missing = catalog_rename_session(catalog.state, {"nope", "x"});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "Sessão não encontrada.");
}

TEST_F(SessionOps, RenameToBlankFailsBeforeOpeningTheDatabase) {
    CatalogState broken = catalog.state;
    // The database path lies in a folder that does not exist. The folder is still absent at the
    // end, which shows each blank title was refused with the title message before the catalogue
    // was opened.
    broken.database_path = catalog.dir / "missing-folder" / "workspace.sqlite3";
    // Titles that would show as nothing: white space, NUL and other C0 and C1 controls, mixed.
    using namespace std::string_literals;
    // Blank here means spaces and control characters only: NUL, other C0 controls, DEL and C1
    // controls, alone or mixed with spaces.
    const std::string blank_titles[] = {
        "", " \t\u3000", "\0"s, "\0 \0"s, "\x1b", "\x01\x7f\u0085\u009b", " \0\t\u00a0\x1f\n"s,
    };
    for (const auto& title : blank_titles) {
        auto renamed = catalog_rename_session(broken, {"s1", title});
        ASSERT_FALSE(renamed) << ::testing::PrintToString(title);
        EXPECT_EQ(renamed.error(), "Informe um título para a sessão.");
    }
    EXPECT_FALSE(std::filesystem::exists(broken.database_path.parent_path()));
}

TEST_F(SessionOps, ArchiveSetsAndClearsTheTime) {
    auto archived = catalog_set_session_archived(catalog.state, "s1", true);
    ASSERT_TRUE(archived) << archived.error();
    // Archiving stamps NOW. Clearing returns no time, clearing again also succeeds, and updated_at
    // stays 20 throughout.
    EXPECT_EQ(archived->archivedAt, NOW);
    auto restored = catalog_set_session_archived(catalog.state, "s1", false);
    ASSERT_TRUE(restored) << restored.error();
    EXPECT_FALSE(restored->archivedAt);
    auto again = catalog_set_session_archived(catalog.state, "s1", false);
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(catalog.one("SELECT updated_at FROM sessions"), "20");

    auto missing = catalog_set_session_archived(catalog.state, "nope", true);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "Sessão não encontrada.");
}

TEST_F(SessionOps, DeleteCascadesAndClearsLineageOfForks) {
    // s1 gets a message and an import cache row, and a fork of s1 gets a message of its own.
    catalog.sql(
        "INSERT INTO messages VALUES ('m1', 's1', 0, '1', 1);"
        "INSERT INTO ruvo_session_import_cache VALUES ('s1', '/a.jsonl', 1, 1);"
        "INSERT INTO sessions (id, project_id, title, forked_from_id, created_at, updated_at, "
        "last_opened_at) VALUES ('fork', 'p1', 'F', 's1', 1, 1, 1);"
        "INSERT INTO messages VALUES ('m2', 'fork', 0, '2', 1);");
    ASSERT_TRUE(catalog_delete_session(catalog.state, "s1"));
    // Deleting s1 removes its message and its cache row. The fork stays, with its lineage cleared
    // to NULL and its message kept, and so does the project.
    EXPECT_EQ(rows("SELECT id, forked_from_id FROM sessions"),
              std::vector<std::string>{"fork|NULL"});
    EXPECT_EQ(rows("SELECT id FROM messages"), std::vector<std::string>{"m2"});
    EXPECT_EQ(catalog.one("SELECT count(*) FROM ruvo_session_import_cache"), "0");
    EXPECT_EQ(catalog.one("SELECT count(*) FROM projects"), "1");

    auto again = catalog_delete_session(catalog.state, "s1");
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), "Sessão não encontrada.");
}

TEST_F(SessionOps, CloneTakesEverythingButTheProjectFromTheRequest) {
    // The source carries agent fields, a ruvo title and an archive time; none of these may pass to
    // the clone.
    catalog.sql(
        "UPDATE sessions SET ruvo_session_id = 'src-agent', ruvo_session_file = '/src.jsonl', "
        "ruvo_title = 'T', archived_at = 9 WHERE id = 's1';"
        "INSERT INTO messages VALUES ('m1', 's1', 0, '\"antiga\"', 1);");
    for (bool lineage : {true, false}) {
        CloneSessionRequest request{
            "s1",
            "  Cópia  ",
            std::nullopt,
            std::nullopt,
            lineage,
            {contract::Value("a"), contract::Value::parse(R"({"b":1,"a":2})"), contract::Value(3)}};
        auto clone = catalog_clone_session(catalog.state, request);
        ASSERT_TRUE(clone) << clone.error();
        EXPECT_EQ(clone->projectId, "p1");
        EXPECT_EQ(clone->title, "Cópia");
        // The clone takes its project from the source and its title, trimmed, from the request.
        // forkedFromId is set only when lineage is kept.
        EXPECT_EQ(clone->forkedFromId, lineage ? std::optional<std::string>("s1") : std::nullopt);
        EXPECT_FALSE(clone->ruvoSessionId);
        EXPECT_FALSE(clone->ruvoSessionFile);
        EXPECT_FALSE(clone->archivedAt);
        EXPECT_EQ(clone->ruvoOrigin, "roruvo");
        EXPECT_EQ(clone->messageCount, 3);
        EXPECT_EQ(clone->updatedAt, NOW);
        EXPECT_EQ(clone->lastOpenedAt, NOW);
        // The request's messages are stored in order, in compact form with sorted keys and stamped
        // NOW; the source's own message is not copied.
        EXPECT_EQ(
            rows("SELECT ordinal, payload, created_at FROM messages WHERE session_id = '" +
                 clone->id + "' ORDER BY ordinal"),
            (std::vector<std::string>{"0|\"a\"|1800000000000", "1|{\"a\":2,\"b\":1}|1800000000000",
                                      "2|3|1800000000000"}));
        EXPECT_EQ(catalog.one("SELECT ruvo_title FROM sessions WHERE id = '" + clone->id + "'"),
                  "NULL");
    }
    // The source row is left as it was.
    EXPECT_EQ(
        catalog.one("SELECT title, ruvo_session_id, archived_at FROM sessions WHERE id = 's1'"),
        "Sessão|src-agent|9");

    // A title of spaces is stored empty rather than replaced by the default, and the agent id and
    // file come from the request.
    CloneSessionRequest blank{"s1", "   ", "agent-x", "/x.jsonl", false, {}};
    auto named = catalog_clone_session(catalog.state, blank);
    ASSERT_TRUE(named) << named.error();
    EXPECT_EQ(named->title, "");
    EXPECT_EQ(named->ruvoSessionId, "agent-x");
    EXPECT_EQ(named->ruvoSessionFile, "/x.jsonl");
    EXPECT_EQ(named->messageCount, 0);
}

TEST_F(SessionOps, FailedCloneStoresNothing) {
    catalog.sql("UPDATE sessions SET ruvo_session_file = '/src.jsonl' WHERE id = 's1'");
    const std::vector<contract::Value> three = {1, 2, 3};

    auto missing = catalog_clone_session(catalog.state,
                                         {"nope", "x", std::nullopt, std::nullopt, true, three});
    ASSERT_FALSE(missing);
    // A missing source fails with the database's no-rows text rather than a catalogue message.
    EXPECT_EQ(missing.error(), "Query returned no rows");

    auto taken =
        catalog_clone_session(catalog.state, {"s1", "x", std::nullopt, "/src.jsonl", true, three});
    ASSERT_FALSE(taken);
    EXPECT_EQ(taken.error(), "O arquivo de sessão do Ruvo já pertence a outra sessão do catálogo.");

    // A failure midway through the messages rolls back the session row and earlier messages.
    catalog.sql(
        "CREATE TRIGGER boom BEFORE INSERT ON messages WHEN NEW.ordinal = 2 "
        "BEGIN SELECT RAISE(ABORT, 'boom'); END;");
    auto aborted =
        catalog_clone_session(catalog.state, {"s1", "x", std::nullopt, std::nullopt, true, three});
    ASSERT_FALSE(aborted);
    EXPECT_EQ(aborted.error(), "boom");

    EXPECT_EQ(catalog.one("SELECT count(*) FROM sessions"), "1");
    // After all three failures the catalogue still holds one session and no messages.
    EXPECT_EQ(catalog.one("SELECT count(*) FROM messages"), "0");
}

TEST_F(SessionOps, MarkOpenedMovesOnlyTheOpenedTimes) {
    ASSERT_TRUE(catalog_mark_session_opened(catalog.state, {"s1"}));
    // Only last_opened_at moves, on both the session and the project; the updated_at values stay
    // at 20 and 2.
    EXPECT_EQ(catalog.one("SELECT updated_at, last_opened_at FROM sessions"), "20|1800000000000");
    EXPECT_EQ(catalog.one("SELECT updated_at, last_opened_at FROM projects"), "2|1800000000000");

    // The clock moves on 5 ms, so any write by the failed call would show as a new project time.
    clock.advance(std::chrono::milliseconds(5));
    auto missing = catalog_mark_session_opened(catalog.state, {"nope"});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "A sessão não existe mais no catálogo.");
    EXPECT_EQ(catalog.one("SELECT last_opened_at FROM projects"), "1800000000000");
}

TEST_F(SessionOps, SaveRuntimeFollowsTheColumnRules) {
    struct Case {
        std::string name;
        std::string before;  // SQL run on s1 before the save ("" for none)
        SaveRuntimeRequest request;
        std::string after;  // title|ruvo_title|ruvo_session_id|ruvo_session_file
    };
    const std::optional<std::string> none;
    // Titles are trimmed, and they also become the ruvo title only when the session is linked: by
    // a file already stored, or by an agent id or file in the same request, even an empty agent
    // id. A title of spaces alone changes nothing, yet a tab is kept as a title. Fields not given
    // are left as they are.
    const std::vector<Case> cases = {
        {"only the agent id", "", {"s1", "agent", none, none}, "Sessão|NULL|agent|NULL"},
        {"title on an unlinked session", "", {"s1", none, none, " T "}, "T|NULL|NULL|NULL"},
        {"title on a linked session",
         "UPDATE sessions SET ruvo_session_file = '/f'",
         {"s1", none, none, "  Palavra  "},
         "Palavra|Palavra|NULL|/f"},
        {"title linked in the same request", "", {"s1", none, "/g", "A"}, "A|A|NULL|/g"},
        {"spaces only keep both titles",
         "UPDATE sessions SET ruvo_session_id = 'x'",
         {"s1", none, none, "   "},
         "Sessão|NULL|x|NULL"},
        {"a tab is a title", "", {"s1", none, none, "\t"}, "\t|NULL|NULL|NULL"},
        {"empty agent id links", "", {"s1", "", none, "B"}, "B|B||NULL"},
        {"nothing given keeps everything",
         "UPDATE sessions SET ruvo_session_id = 'i', ruvo_session_file = '/f', ruvo_title = 'R'",
         {"s1", none, none, none},
         "Sessão|R|i|/f"},
    };
    for (const auto& c : cases) {
        // Every case starts from the same title and no ruvo fields.
        catalog.sql(
            "UPDATE sessions SET title = 'Sessão', ruvo_title = NULL, ruvo_session_id = NULL, "
            "ruvo_session_file = NULL");
        if (!c.before.empty()) catalog.sql(c.before);
        auto saved = catalog_save_session_runtime(catalog.state, c.request);
        ASSERT_TRUE(saved) << c.name << ": " << saved.error();
        EXPECT_EQ(catalog.one(
                      "SELECT title, ruvo_title, ruvo_session_id, ruvo_session_file FROM sessions"),
                  c.after)
            << c.name;
        // Neither updated_at nor last_opened_at moves in any case.
        EXPECT_EQ(catalog.one("SELECT updated_at, last_opened_at FROM sessions"), "20|30")
            << c.name;
    }

    auto missing = catalog_save_session_runtime(catalog.state, {"nope", none, none, "x"});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "A sessão não existe mais no catálogo.");

    catalog.sql(
        "INSERT INTO sessions (id, project_id, title, ruvo_session_file, created_at, updated_at, "
        "last_opened_at) VALUES ('s2', 'p1', 'Outra', '/taken', 1, 1, 1)");
    // Linking s1 to a file that s2 holds fails, and the file stays with s2 alone.
    auto taken = catalog_save_session_runtime(catalog.state, {"s1", none, "/taken", none});
    ASSERT_FALSE(taken);
    EXPECT_EQ(taken.error(), "O arquivo de sessão do Ruvo já pertence a outra sessão do catálogo.");
    EXPECT_EQ(catalog.one("SELECT count(*) FROM sessions WHERE ruvo_session_file = '/taken'"), "1");
}

}  // namespace
}  // namespace velmo::catalog
