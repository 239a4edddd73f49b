// Two application processes on one catalogue file, each with its own state and lock as a second
// start has: writing at the same moment, every write answered as done is stored and none fails
// because the other process held the file for a moment.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <sstream>

#include "catalog/sessions.hpp"
#include "session_support.hpp"

namespace velmo::catalog {
namespace {

// Each round makes two new sessions, one created and one cloned, so the two writers together must
// report 2 × 2 × ROUNDS = 480 session ids. Each round also saves to the writer's own session.
constexpr int ROUNDS = 120;

// Builds `count` user messages whose texts carry the writer and the index, such as "w2-5", so the
// two processes never write the same text.
std::vector<contract::Value> messages(int count, int writer) {
    std::vector<contract::Value> out;
    for (int i = 0; i < count; ++i) {
        auto parsed =
            contract::parse_json_text(R"({"role":"user","text":"w)" + std::to_string(writer) + "-" +
                                      std::to_string(i) + R"("})");
        out.push_back(*parsed);
    }
    return out;
}

// One writer: its own start on the data folder, then rounds of a new session, a save of a
// longer list to its own session, and a clone, each answered on `out` as one line.
[[noreturn]] void write_in_loop(const std::filesystem::path& data, int writer, int out) {
    // The pipe's write end becomes a stdio stream so that each result can be written as one text
    // line that the parent splits on whitespace.
    FILE* lines = ::fdopen(out, "w");
    auto opened = open_catalog_state_in(data);
    // A failed open is reported as a single "fail" line and exit status 1, so the parent catches
    // it both among the failures and in the exit-status check.
    if (!opened) {
        std::fprintf(lines, "fail %s\n", opened.error().c_str());
        std::fflush(lines);
        ::_exit(1);
    }
    const CatalogState state = *opened;
    // Writes exactly one line per operation: the done text on success, or "fail " followed by the
    // error. The parent reads the first word as the kind.
    const auto answer = [&](const auto& result, const std::string& done) {
        if (result) {
            std::fprintf(lines, "%s\n", done.c_str());
        } else {
            std::fprintf(lines, "fail %s\n", result.error().c_str());
        }
    };
    // Writer 1 saves to s1 and writer 2 to s2, which the test seeds, so the two processes compete
    // for the file but never for the same session's messages.
    const std::string own = "s" + std::to_string(writer);
    for (int round = 1; round <= ROUNDS; ++round) {
        auto created = run_catalog_operation(state, [&] {
            return catalog_create_session(state, {.projectId = "p1", .title = "w"});
        });
        answer(created, created ? "session " + created->id : "");
        // Round n saves a list of n messages, so after the last round the own session should hold
        // ROUNDS rows in messages. The parent checks this count at the end.
        auto saved = run_catalog_operation(state, [&]() -> Result<void> {
            auto db = open_catalog_connection(state);
            if (!db) return std::unexpected(db.error());
            return catalog_save_messages(*db, own, messages(round, writer), round);
        });
        answer(saved, "saved " + own + " " + std::to_string(round));
        // Clones the writer's own session, keeping its lineage and adding two fresh messages. The
        // clone's new id is reported as a "session" line, like a created session.
        auto cloned = run_catalog_operation(state, [&] {
            return catalog_clone_session(state, {.sourceSessionId = own,
                                                 .title = "c",
                                                 .ruvoSessionId = {},
                                                 .ruvoSessionFile = {},
                                                 .preserveLineage = true,
                                                 .messages = messages(2, writer)});
        });
        answer(cloned, cloned ? "session " + cloned->id : "");
    }
    // Closing the stream writes out its buffered lines; `_exit` skips stdio flushing, so without
    // this the parent could read nothing.
    std::fclose(lines);
    ::_exit(0);
}

TEST(TwoProcesses, WritingAtOnceStoresEveryAnsweredWriteAndNeverFailsOnTheLock) {
    testing::CatalogFixture catalog;
    catalog.sql(
        "INSERT INTO projects (id, name, folder_path, created_at, updated_at, last_opened_at) "
        "VALUES ('p1', 'Projeto', '/srv/p1', 1, 2, 3);"
        "INSERT INTO sessions (id, project_id, title, ruvo_origin, created_at, updated_at, "
        "last_opened_at) VALUES ('s1', 'p1', 'A', 'roruvo', 1, 1, 1), "
        "('s2', 'p1', 'B', 'roruvo', 1, 1, 1);");
    // The children open the catalogue from the folder that holds the database file, the same way a
    // separate start of the application would.
    const std::filesystem::path data = catalog.state.database_path.parent_path();

    std::vector<std::pair<pid_t, int>> writers;
    for (int writer = 1; writer <= 2; ++writer) {
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        // Both children are forked before any pipe is read, so they write at the same time.
        // `write_in_loop` never returns, so a child never reaches the parent's code below. The
        // parent closes its own copy of the write end, so its reads end once the child closes the
        // pipe.
        const pid_t child = ::fork();
        ASSERT_NE(child, -1);
        if (child == 0) {
            ::close(fds[0]);
            write_in_loop(data, writer, fds[1]);
        }
        ::close(fds[1]);
        writers.emplace_back(child, fds[0]);
    }

    std::vector<std::string> failures;
    std::vector<std::string> sessions;
    std::map<std::string, int> last_saved;
    // Reads each child's pipe to the end before waiting for it, then splits every line into its
    // first word and the rest.
    for (auto [child, fd] : writers) {
        std::string text;
        char buffer[4096];
        for (ssize_t got; (got = ::read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, got);
        ::close(fd);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        std::istringstream lines(text);
        for (std::string kind, rest; lines >> kind && std::getline(lines >> std::ws, rest);) {
            if (kind == "fail") failures.push_back(rest);
            if (kind == "session") sessions.push_back(rest);
            if (kind == "saved") {
                const auto space = rest.find(' ');
                // "saved s1 7" stores 7 under s1. Later lines overwrite earlier ones, so the map
                // keeps the last round answered for each session.
                last_saved[rest.substr(0, space)] = std::stoi(rest.substr(space + 1));
            }
        }
    }
    // The streamed message, including `failures.front()`, is evaluated only when the expectation
    // fails, that is, only when the list is not empty.
    EXPECT_TRUE(failures.empty()) << failures.size() << " failed, first: " << failures.front();
    EXPECT_EQ(sessions.size(), 4u * ROUNDS);
    for (const auto& id : sessions) {
        // Every id that was answered as created must exist exactly once in the shared file.
        EXPECT_EQ(catalog.one("SELECT count(*) FROM sessions WHERE id = '" + id + "'"), "1") << id;
    }
    EXPECT_EQ(last_saved, (std::map<std::string, int>{{"s1", ROUNDS}, {"s2", ROUNDS}}));
    for (const auto& [id, count] : last_saved) {
        // Each own session's row count must equal the length of the list saved in its last
        // answered round.
        EXPECT_EQ(catalog.one("SELECT count(*) FROM messages WHERE session_id = '" + id + "'"),
                  std::to_string(count));
    }
}

}  // namespace
}  // namespace velmo::catalog
