// The catalogue commands as the bridge calls them: JSON arguments in, JSON replies or texts out.
#include "background/run_blocking.hpp"
#include "support.hpp"
#include "support/command_harness.hpp"

namespace velmo::catalog {
namespace {

using harness::Answer;

// Drives the catalogue commands through an AppContext the way the bridge does: each test sends a
// command name with a JSON argument text and reads back an Answer holding an ok flag and either
// the JSON reply or an error text. The fixture registers the catalogue commands once and hands the
// context a CatalogState built from the fixture's state, so commands and the direct SQL checks see
// the same catalogue file. send returns a future so several commands can be in flight at once,
// while invoke waits for the answer. The tests cover an outside writer, argument errors, missing
// managed state, a poisoned catalogue and concurrent calls.
class CatalogCommands : public ::testing::Test {
  protected:
    CatalogCommands() {
        auto registered = add_commands(app.commands(), catalog_commands());
        EXPECT_TRUE(registered);
        // Commands look this state up under the field name state; without this call they fail, as
        // MissingStateIsTheHostText shows.
        app.manage(std::make_shared<CatalogState>(catalog.state));
    }
    // The destructor body runs before any member is destroyed, so the pool stops while the
    // context, events and clock it may still use are alive.
    ~CatalogCommands() override { pool.shutdown(); }

    // Starts the command and returns at once; the caller decides how long to wait on the future.
    std::future<Answer> send(std::string_view name, std::string args) {
        return harness::send(app, name, std::move(args)).answer;
    }
    Answer invoke(std::string_view name, std::string args) {
        return harness::invoke(app, name, std::move(args));
    }

    testing::CatalogFixture catalog;
    BlockingPool pool;
    RecordingEventEmitter events;
    platform::Environment environment;
    platform::ManualClock clock;
    AppContext app{pool, events, environment, clock};
};

// An import holds the catalogue lock for seconds, committing as it goes: a listing with a
// message search runs beside it and sees what is committed.
TEST_F(CatalogCommands, AListingRunsBesideAWriterHoldingTheCatalogue) {
    // p1 has one session whose single message payload is a JSON string holding the search word, so
    // p1 can be found only through message text.
    catalog.sql(
        "INSERT INTO projects (id, name, folder_path, created_at, updated_at, last_opened_at) "
        "VALUES ('p1', 'Projeto', '/srv/p1', 1, 1, 1);"
        "INSERT INTO sessions (id, project_id, title, ruvo_origin, created_at, updated_at, "
        "last_opened_at) VALUES ('s1', 'p1', 'Sessão', 'roruvo', 1, 1, 1);"
        "INSERT INTO messages (id, session_id, ordinal, payload, created_at) "
        "VALUES ('m1', 's1', 0, '\"palavra-rara\"', 1);");
    // Holds the in-process catalogue lock for the whole test; the listing must still answer, so it
    // cannot be waiting on this lock.
    auto held = catalog.state.lock->lock();
    ASSERT_TRUE(held);
    sqlite3* writer = nullptr;
    // A second SQLite connection plays the importer: BEGIN IMMEDIATE takes the database write lock
    // and leaves p2, named with the same word, uncommitted.
    ASSERT_EQ(sqlite3_open(catalog.db().c_str(), &writer), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(writer,
                           "BEGIN IMMEDIATE; INSERT INTO projects (id, name, folder_path, "
                           "created_at, updated_at, last_opened_at) VALUES ('p2', 'palavra-rara', "
                           "'/srv/p2', 1, 1, 1);",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);

    auto listed = send("list_catalog", R"({"request":{"query":"palavra-rara"}})");
    // The result is kept rather than asserted, so the rollback, close and lock release below run
    // before any ASSERT can leave the test.
    const bool answered = listed.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
    sqlite3_exec(writer, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(writer);
    held.reset();
    ASSERT_TRUE(answered) << "the listing waited for the writer";
    auto answer = listed.get();
    ASSERT_TRUE(answer.ok) << answer.text;
    const auto listing = nlohmann::json::parse(answer.text);
    // Only p1 comes back: the uncommitted p2 would match by name but the reader cannot see it.
    ASSERT_EQ(listing["projects"].size(), 1u) << answer.text;
    EXPECT_EQ(listing["projects"][0]["id"], "p1");
    EXPECT_EQ(listing["projects"][0]["sessions"][0]["id"], "s1");
}

TEST_F(CatalogCommands, ProjectLifecycleThroughJson) {
    auto folder = (catalog.dir / "proj").string();
    // The name has spaces around it and createFolder asks for the folder to be made, so the reply
    // shows a trimmed name and the canonical path of the new folder.
    auto created = invoke("create_project", R"({"request":{"name":" Projeto ","folderPath":")" +
                                                folder + R"(","createFolder":true}})");
    ASSERT_TRUE(created.ok) << created.text;
    auto record = nlohmann::json::parse(created.text);
    EXPECT_EQ(record["name"], "Projeto");
    EXPECT_EQ(record["folderPath"], std::filesystem::canonical(folder).string());
    EXPECT_EQ(record["sessions"][0]["title"], "Nova sessão");
    // The raw text is checked as well as the parsed record, because the reply's first key must be
    // id.
    EXPECT_TRUE(created.text.starts_with(R"({"id":")")) << created.text;
    std::string id = record["id"];

    auto listed = invoke("list_catalog", R"({"request":{"query":"proj"}})");
    ASSERT_TRUE(listed.ok) << listed.text;
    // Matches the tail of the raw text: the counts follow the projects array, one project with its
    // one first session.
    EXPECT_NE(listed.text.find(R"(],"projectCount":1,"sessionCount":1})"), std::string::npos)
        << listed.text;

    // This command and delete_project_record take their fields at the top level of the arguments,
    // while the others wrap them in request.
    auto archived =
        invoke("set_project_archived", R"({"projectId":")" + id + R"(","archived":true})");
    ASSERT_TRUE(archived.ok) << archived.text;
    EXPECT_TRUE(nlohmann::json::parse(archived.text)["archivedAt"].is_number());
    // An archived project is left out by default, and an empty listing is exactly this text.
    EXPECT_EQ(invoke("list_catalog", R"({"request":{}})").text,
              R"({"projects":[],"projectCount":0,"sessionCount":0})");

    EXPECT_TRUE(
        invoke("rename_project", R"({"request":{"projectId":")" + id + R"(","name":"X"}})").ok);
    auto moved = invoke("move_project_folder", R"({"request":{"projectId":")" + id +
                                                   R"(","folderPath":"/nowhere/at/all"}})");
    EXPECT_FALSE(moved.ok);
    EXPECT_EQ(moved.text, "A pasta escolhida não existe ou não é um diretório.");

    auto deleted = invoke("delete_project_record", R"({"projectId":")" + id + R"("})");
    EXPECT_TRUE(deleted.ok);
    // A successful delete replies with JSON null; a second delete of the same id reports the
    // project as not found.
    EXPECT_EQ(deleted.text, "null");
    EXPECT_EQ(invoke("delete_project_record", R"({"projectId":")" + id + R"("})").text,
              "Projeto não encontrado.");

    auto workspace = invoke("ensure_default_project", "{}");
    ASSERT_TRUE(workspace.ok) << workspace.text;
    // The reply is the canonical workspace root as a JSON string, quotes included.
    EXPECT_EQ(
        workspace.text,
        nlohmann::json(std::filesystem::canonical(catalog.state.workspace_root).string()).dump());
}

// Each call fails while its arguments are read: a missing folderPath, a null where a boolean is
// expected, a missing archived flag; the final count shows no project row was written.
TEST_F(CatalogCommands, ArgumentErrorsStartNoWork) {
    auto no_folder = invoke("create_project", R"({"request":{"name":"n"}})");
    EXPECT_FALSE(no_folder.ok);
    EXPECT_NE(no_folder.text.find("missing field `folderPath`"), std::string::npos)
        << no_folder.text;
    auto null_flag = invoke("create_project",
                            R"({"request":{"name":"n","folderPath":"/tmp","createFolder":null}})");
    EXPECT_FALSE(null_flag.ok);
    EXPECT_NE(null_flag.text.find("a boolean"), std::string::npos) << null_flag.text;
    auto no_flag = invoke("set_project_archived", R"({"projectId":"p"})");
    EXPECT_FALSE(no_flag.ok);
    EXPECT_NE(no_flag.text.find("archived"), std::string::npos) << no_flag.text;
    EXPECT_EQ(catalog.one("SELECT count(*) FROM projects"), "0");
}

// A second context gets the commands but no managed state, so the call fails with the host's own
// text before any catalogue code runs.
TEST_F(CatalogCommands, MissingStateIsTheHostText) {
    BlockingPool other_pool;
    AppContext bare{other_pool, events, environment, clock};
    ASSERT_TRUE(add_commands(bare.commands(), catalog_commands()));
    EXPECT_EQ(harness::invoke(bare, "list_catalog", R"({"request":{}})"),
              (Answer{false,
                      "state not managed for field `state` on command `list_catalog`. You must "
                      "call `.manage()` before using this command"}));
    other_pool.shutdown();
}

TEST_F(CatalogCommands, CrashInsideOneOperationMakesTheCatalogueUnavailable) {
    // A command made only for this test that throws inside run_catalog_operation; run_blocking
    // turns the escaped exception into an error whose text starts with the background-task prefix.
    ASSERT_TRUE(app.commands().add("crash_in_catalog", [](CommandCall& call) -> CommandReply {
        auto state = call.state<CatalogState>("state");
        return to_reply(run_blocking([&] {
            return run_catalog_operation(
                **state, []() -> Result<std::string> { throw std::runtime_error("disk on fire"); });
        }));
    }));
    auto crash = invoke("crash_in_catalog", "{}");
    EXPECT_FALSE(crash.ok);
    EXPECT_TRUE(crash.text.starts_with("não foi possível concluir a tarefa em segundo plano: "))
        << crash.text;
    // After the crash both a reading and a writing command get the unavailable text.
    for (const char* name : {"list_catalog", "ensure_default_project"}) {
        auto later = invoke(name, R"({"request":{}})");
        EXPECT_FALSE(later.ok);
        EXPECT_EQ(later.text, "o catálogo local ficou indisponível") << name;
    }
    // The workspace folder was never made, so ensure_default_project stopped at the poisoned check
    // before doing any work.
    EXPECT_FALSE(std::filesystem::exists(catalog.state.workspace_root));
}

TEST_F(CatalogCommands, CommandsSentTogetherAllComplete) {
    std::vector<std::future<Answer>> answers;
    // Twelve creations on distinct folders interleaved with twelve listings, all queued before any
    // answer is read.
    for (int i = 0; i < 12; ++i) {
        answers.push_back(
            send("create_project", R"({"request":{"name":"p","folderPath":")" +
                                       (catalog.dir / ("f" + std::to_string(i))).string() +
                                       R"(","createFolder":true}})"));
        answers.push_back(send("list_catalog", R"({"request":{}})"));
    }
    for (auto& answer : answers) {
        auto got = answer.get();
        EXPECT_TRUE(got.ok) << got.text;
    }
    // Each creation adds exactly one project and its first session, so both counts are twelve.
    EXPECT_EQ(catalog.one("SELECT count(*) FROM projects"), "12");
    EXPECT_EQ(catalog.one("SELECT count(*) FROM sessions"), "12");
}

}  // namespace
}  // namespace velmo::catalog
