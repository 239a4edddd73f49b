// The session, message, backup and restore commands as the bridge calls them.
#include "session_support.hpp"
#include "support/command_harness.hpp"

namespace velmo::catalog {
namespace {

using harness::Answer;

// Drives the session, message, backup and restore commands through the command harness, passing
// JSON argument text and checking the exact reply text. The fixture registers session_commands on
// an AppContext built from a blocking pool, a recording event emitter, an environment and the test
// clock, and gives it the seeded catalogue state. invoke sends one command and returns an answer
// with an ok flag and text. harness::send returns a future instead, so a test can wait for the
// reply with a timeout while it holds other resources.
class SessionCommands : public testing::SeededCatalog {
  protected:
    SessionCommands() {
        EXPECT_TRUE(add_commands(app.commands(), session_commands()));
        app.manage(std::make_shared<CatalogState>(catalog.state));
    }
    // The destructor body runs before any member is destroyed, so the pool is shut down while app,
    // which was built on it, still exists.
    ~SessionCommands() override { pool.shutdown(); }

    Answer invoke(std::string_view name, std::string args) {
        return harness::invoke(app, name, std::move(args));
    }

    BlockingPool pool;
    RecordingEventEmitter events;
    platform::Environment environment;
    // Declared last so that pool, events and environment are constructed before the context that
    // takes them.
    AppContext app{pool, events, environment, clock};
};

TEST_F(SessionCommands, SessionLifecycleThroughJson) {
    // A null title gets the default. The reply is the full record with camelCase keys, all three
    // times at NOW and no messages.
    auto created = invoke("create_session", R"({"request":{"projectId":"p1","title":null}})");
    ASSERT_TRUE(created.ok) << created.text;
    const auto record = nlohmann::json::parse(created.text);
    const std::string id = record["id"];
    EXPECT_EQ(
        created.text,
        R"({"id":")" + id +
            R"(","projectId":"p1","title":"Nova sessão","ruvoSessionId":null,)"
            R"("ruvoSessionFile":null,"ruvoOrigin":"roruvo","forkedFromId":null,)"
            R"("createdAt":1800000000000,"updatedAt":1800000000000,"lastOpenedAt":1800000000000,)"
            R"("messageCount":0,"archivedAt":null})");

    auto renamed =
        invoke("rename_session", R"({"request":{"sessionId":")" + id + R"(","title":"R"}})");
    ASSERT_TRUE(renamed.ok) << renamed.text;
    // A title made of a single NUL character counts as blank and is refused with the title
    // message.
    auto nul_title =
        invoke("rename_session", R"({"request":{"sessionId":")" + id + R"(","title":"\u0000"}})");
    EXPECT_EQ(nul_title.text, "Informe um título para a sessão.");
    auto archived =
        invoke("set_session_archived", R"({"sessionId":")" + id + R"(","archived":true})");
    ASSERT_TRUE(archived.ok) << archived.text;
    EXPECT_EQ(nlohmann::json::parse(archived.text)["archivedAt"], 1800000000000);

    // Keys given as b then a come back in key order, and 1.0 keeps its float spelling.
    auto saved = invoke("save_session_messages", R"({"request":{"sessionId":")" + id +
                                                     R"(","messages":[{"b":1,"a":1.0},"x",-3]}})");
    ASSERT_TRUE(saved.ok) << saved.text;
    EXPECT_EQ(saved.text, "null");
    auto loaded = invoke("load_session_messages", R"({"sessionId":")" + id + R"("})");
    ASSERT_TRUE(loaded.ok) << loaded.text;
    EXPECT_EQ(loaded.text, R"([{"a":1.0,"b":1},"x",-3])");
    EXPECT_EQ(invoke("load_session_messages", R"({"sessionId":"none"})").text, "[]");

    EXPECT_EQ(invoke("mark_session_opened", R"({"request":{"sessionId":")" + id + R"("}})").text,
              "null");
    // The title is trimmed. Because a session file is given in the same request, it also becomes
    // the ruvo title.
    EXPECT_EQ(
        invoke("save_session_runtime", R"({"request":{"sessionId":")" + id +
                                           R"(","ruvoSessionFile":"/a.jsonl","title":" T "}})")
            .text,
        "null");
    EXPECT_EQ(catalog.one("SELECT title, ruvo_title FROM sessions WHERE id = '" + id + "'"), "T|T");

    // With preserveLineage the clone points back at its source, and its message count comes from
    // the one message sent.
    auto cloned = invoke("clone_session_record",
                         R"({"request":{"sourceSessionId":")" + id +
                             R"(","title":"C","preserveLineage":true,"messages":[1]}})");
    ASSERT_TRUE(cloned.ok) << cloned.text;
    const auto clone = nlohmann::json::parse(cloned.text);
    EXPECT_EQ(clone["forkedFromId"], id);
    EXPECT_EQ(clone["messageCount"], 1);

    EXPECT_EQ(invoke("delete_session_record", R"({"sessionId":")" + id + R"("})").text, "null");
    // Once the session is deleted, a second delete and any message save both fail.
    auto gone = invoke("delete_session_record", R"({"sessionId":")" + id + R"("})");
    EXPECT_FALSE(gone.ok);
    EXPECT_EQ(gone.text, "Sessão não encontrada.");
    auto save_gone = invoke("save_session_messages",
                            R"({"request":{"sessionId":")" + id + R"(","messages":[]}})");
    EXPECT_FALSE(save_gone.ok);
    EXPECT_EQ(save_gone.text, "A sessão não existe mais no catálogo.");
}

// An import holds the catalogue lock for its whole run and writes as it goes: a conversation
// opens beside it, with what was committed, instead of waiting for the import to end.
TEST_F(SessionCommands, ALoadAnswersBesideAnImportHoldingItsWrite) {
    ASSERT_TRUE(invoke("save_session_messages",
                       R"({"request":{"sessionId":"s1","messages":["um",{"b":2,"a":1}]}})")
                    .ok);
    // The catalogue lock is held as an import would hold it. A second raw connection keeps an open
    // write transaction with uncommitted changes.
    auto held = catalog.state.lock->lock();
    ASSERT_TRUE(held);
    sqlite3* writer = nullptr;
    ASSERT_EQ(sqlite3_open(catalog.db().c_str(), &writer), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(writer,
                           "BEGIN IMMEDIATE; INSERT INTO messages (id, session_id, ordinal, "
                           "payload, created_at) VALUES ('m9', 's1', 2, '\"novo\"', 1);"
                           "UPDATE messages SET payload = '\"mudou\"' WHERE ordinal = 0;",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);

    // The load has up to 60 seconds to answer. It must return the committed list, without the
    // uncommitted new row or the changed first payload.
    auto loaded = harness::send(app, "load_session_messages", R"({"sessionId":"s1"})").answer;
    const bool answered = loaded.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
    // The writer is rolled back and the lock released before any assertion, so a failed check does
    // not leave them held.
    sqlite3_exec(writer, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(writer);
    held.reset();
    ASSERT_TRUE(answered) << "the load waited for the import";
    auto answer = loaded.get();
    ASSERT_TRUE(answer.ok) << answer.text;
    EXPECT_EQ(answer.text, R"(["um",{"a":1,"b":2}])");
}

TEST_F(SessionCommands, BackupAndRestoreAnswerDisplayPaths) {
    const auto target = catalog.dir / "backup.sqlite3";
    // Spaces around the destination are trimmed, and the reply is the path as a JSON string.
    auto backup = invoke("backup_catalog", R"({"destination":" )" + target.string() + R"( "})");
    ASSERT_TRUE(backup.ok) << backup.text;
    EXPECT_EQ(backup.text, nlohmann::json(target.string()).dump());

    catalog.sql("DELETE FROM sessions");
    // Restoring brings back the sessions deleted after the backup. The reply names a safety copy
    // made beside the active file.
    auto restored = invoke("restore_catalog", R"({"source":")" + target.string() + R"("})");
    ASSERT_TRUE(restored.ok) << restored.text;
    const std::string safety = nlohmann::json::parse(restored.text);
    EXPECT_TRUE(safety.starts_with(catalog.db().string() + ".pre-restore-")) << safety;
    EXPECT_EQ(catalog.one("SELECT title FROM sessions"), "Sessão");

    // Restoring from the active catalogue file itself is refused.
    auto refused = invoke("restore_catalog", R"({"source":")" + catalog.db().string() + R"("})");
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.text, "Escolha um backup diferente do catálogo ativo.");
}

TEST_F(SessionCommands, UnreadableArgumentsStartNoWork) {
    std::string deep(200, '[');
    deep += std::string(200, ']');
    // Each case lacks a field or has one of the wrong shape: missing messages, messages nested too
    // deep, a clone without preserveLineage, a numeric destination, or a create without projectId.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"save_session_messages", R"({"request":{"sessionId":"s1"}})"},
        {"save_session_messages", R"({"request":{"sessionId":"s1","messages":[)" + deep + "]}}"},
        {"clone_session_record",
         R"({"request":{"sourceSessionId":"s1","title":"t","messages":[]}})"},
        {"set_session_archived", R"({"sessionId":"s1"})"},
        {"backup_catalog", R"({"destination":7})"},
        {"create_session", R"({"request":{"title":"x"}})"},
    };
    for (const auto& [name, args] : cases) {
        auto answer = invoke(name, args);
        EXPECT_FALSE(answer.ok) << name;
        EXPECT_TRUE(answer.text.starts_with("invalid args `") ||
                    answer.text.starts_with("command " + name + " missing required key"))
            << answer.text;
    }
    // The answer for the missing field names that field.
    EXPECT_NE(invoke(cases[0].first, cases[0].second).text.find("missing field `messages`"),
              std::string::npos);
    // None of the cases reached the catalogue: there are no messages, still one session, and it is
    // not archived.
    EXPECT_EQ(catalog.one("SELECT count(*) FROM messages"), "0");
    EXPECT_EQ(catalog.one("SELECT count(*) FROM sessions"), "1");
    EXPECT_EQ(catalog.one("SELECT archived_at FROM sessions"), "NULL");
}

}  // namespace
}  // namespace velmo::catalog
