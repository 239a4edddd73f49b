// The round's journal and receipt on real files: the claim and the query over each kind of
// journal, receipts that must be refused, exclusive publication between threads and processes,
// and write failures from the file layer's fault seam.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <latch>
#include <thread>

#include "builder_fixture.hpp"
#include "platform/filesystem.hpp"

namespace velmo::parallel {
namespace {

using Kind = BuilderRoundClaim::Kind;
using testing::BuilderWorld;
using testing::read_file;
using testing::write_file;

// Works on real files in the world's private host folder, always for round g1/5.
class BuilderJournal : public ::testing::Test {
  protected:
    // The folder is made first because the tests write journal and receipt files straight into it.
    void SetUp() override { std::filesystem::create_directories(world.host_dir()); }
    void TearDown() override {
#if VELMO_TEST_HOOKS
        // Clears any injected faults so that one case cannot fail the next test's file operations.
        platform::fault_seam::reset();
#endif
    }

    void write_journal(const Value& journal) {
        write_file(round.journal_path(), contract::to_compact(journal));
    }
    // A running journal owned by this process and started now; each key in changes replaces a
    // member, and a null value removes it instead, so {"pid": nullptr} yields a journal with no
    // pid.
    Value journal(Value changes = Value::object()) const {
        Value j{{"goalId", "g1"},     {"pid", static_cast<std::uint64_t>(::getpid())},
                {"requestedAt", 5u},  {"schema", 1u},
                {"startedAt", now()}, {"status", "running"}};
        for (auto& [key, value] : changes.items()) {
            if (value.is_null())
                j.erase(key);
            else
                j[key] = value;
        }
        return j;
    }
    std::uint64_t now() const {
        // The manual clock starts at real wall time, so its readings can be compared with real
        // process start times.
        return unix_millis_now(world.clock);
    }
    // Lists any leftover .tmp files in the host folder; tests expect writes to clean up after
    // themselves, whether they succeed or fail.
    std::vector<std::string> temp_files() const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(world.host_dir())) {
            if (entry.path().extension() == ".tmp") names.push_back(entry.path().filename());
        }
        return names;
    }

    BuilderWorld world;
    BuilderRound round = world.round("g1", 5);
};

TEST_F(BuilderJournal, FreshClaimWritesACompactSortedPrivateJournal) {
    auto claim = claim_builder_round(round, world.clock);
    ASSERT_TRUE(claim) << claim.error();
    EXPECT_EQ(claim->kind, Kind::CLAIMED);
    // The journal is compact JSON with keys in sorted order, and startedAt comes from the manual
    // clock.
    EXPECT_EQ(read_file(round.journal_path()),
              "{\"goalId\":\"g1\",\"pid\":" + std::to_string(::getpid()) +
                  ",\"requestedAt\":5,\"schema\":1,\"startedAt\":" + std::to_string(now()) +
                  ",\"status\":\"running\"}");
    // The journal is readable and writable by its owner only (0600).
    EXPECT_EQ(std::filesystem::status(round.journal_path()).permissions(),
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    EXPECT_TRUE(temp_files().empty());

    // Again, with this live process as the owner.
    auto again = claim_builder_round(round, world.clock);
    ASSERT_TRUE(again);
    // A journal whose owner is this live process, inside the age limit, reports the round as in
    // progress to both the claim and the query.
    EXPECT_EQ(again->kind, Kind::IN_PROGRESS);
    EXPECT_EQ(contract::to_compact(*query_builder_round(round, world.clock)),
              R"({"status":"in-progress"})");
}

TEST_F(BuilderJournal, DeadOldOrUnreadableOwnersAreAbandoned) {
    // The child exits at once and is reaped, so its pid names a process that has already ended.
    pid_t child = ::fork();
    if (child == 0) ::_exit(0);
    ASSERT_GT(child, 0);
    ASSERT_EQ(::waitpid(child, nullptr, 0), child);
    // Abandoned cases: an ended pid; a journal one ms past the 10'800'000 ms limit; pids that are
    // negative, fractional, 2^32, absent or zero; and a live pid whose process started after the
    // journal.
    const Value cases[] = {
        Value{{"pid", static_cast<std::uint64_t>(child)}},
        Value{{"startedAt", now() - 10'800'001}},
        Value{{"pid", -1}},
        Value{{"pid", 1.5}},
        Value{{"pid", 4294967296u}},
        Value{{"pid", nullptr}},
        Value{{"pid", 0u}},
        // A process that started long after the journal holds a reused pid.
        Value{{"startedAt", 1000u}, {"pid", static_cast<std::uint64_t>(::getpid())}},
    };
    for (const Value& changes : cases) {
        // The 1000 ms journal is older than three hours too; its liveness alone is shown by
        // process_is_running.
        write_journal(journal(changes));
        auto claim = claim_builder_round(round, world.clock);
        ASSERT_TRUE(claim) << changes.dump();
        EXPECT_EQ(claim->kind, Kind::UNCERTAIN) << changes.dump();
        EXPECT_EQ(claim->message, JOURNAL_ABANDONED_TEXT);
        auto query = query_builder_round(round, world.clock);
        ASSERT_TRUE(query);
        EXPECT_EQ((*query)["status"], "uncertain");
        EXPECT_EQ((*query)["result"], builder_result_stub("uncertain", JOURNAL_ABANDONED_TEXT, {}));
    }
    // process_is_running takes a pid and the journal's start time: this process started after 1000
    // ms, so it counts as a reused pid, while now is accepted; 2^32 + 1 is not judged running.
    EXPECT_FALSE(process_is_running(static_cast<std::uint64_t>(::getpid()), 1000));
    EXPECT_TRUE(process_is_running(static_cast<std::uint64_t>(::getpid()), now()));
    EXPECT_FALSE(process_is_running(std::uint64_t{1} << 32 | 1u, now()));
}

TEST_F(BuilderJournal, OwnerAgeCountsFromStartedAt) {
    write_journal(journal());
    // The age is exactly 10'800'000 ms here and still accepted; one more ms makes the owner
    // abandoned, so the limit is inclusive.
    world.clock.advance(std::chrono::milliseconds(10'800'000));
    EXPECT_EQ(claim_builder_round(round, world.clock)->kind, Kind::IN_PROGRESS);
    world.clock.advance(std::chrono::milliseconds(1));
    EXPECT_EQ(claim_builder_round(round, world.clock)->kind, Kind::UNCERTAIN);
    // A journal from the future is 0 ms old.
    write_journal(journal(Value{{"startedAt", now() + 60'000}}));
    // A start 60 s in the future counts as zero age, so the owner stays in progress.
    EXPECT_EQ(claim_builder_round(round, world.clock)->kind, Kind::IN_PROGRESS);
}

TEST_F(BuilderJournal, ClaimAndQueryReadForeignJournalsDifferently) {
    // A journal for another goal makes the claim uncertain, while the query refuses outright with
    // the same mismatch text.
    write_journal(journal(Value{{"goalId", "other"}}));
    auto claim = claim_builder_round(round, world.clock);
    EXPECT_EQ(claim->kind, Kind::UNCERTAIN);
    EXPECT_EQ(claim->message, JOURNAL_MISMATCH_TEXT);
    EXPECT_EQ(query_builder_round(round, world.clock).error(), JOURNAL_MISMATCH_TEXT);

    // The claim judges a "done" journal by its owner; the query refuses it.
    write_journal(journal(Value{{"status", "done"}}));
    EXPECT_EQ(claim_builder_round(round, world.clock)->kind, Kind::IN_PROGRESS);
    EXPECT_EQ(query_builder_round(round, world.clock).error(), JOURNAL_MISMATCH_TEXT);

    // An empty file, a non-JSON file and a truncated object are all read as an interrupted
    // journal, by both the claim and the query.
    for (const std::string bytes : {"", "not json", "{\"goalId\":"}) {
        write_file(round.journal_path(), bytes);
        EXPECT_EQ(claim_builder_round(round, world.clock).error(), JOURNAL_INTERRUPTED_TEXT);
        EXPECT_EQ(query_builder_round(round, world.clock).error(), JOURNAL_INTERRUPTED_TEXT);
    }
}

TEST_F(BuilderJournal, ReceiptsAreCheckedAndWinOverTheJournal) {
    // An unparsable journal proves that the receipt, once present, is checked first.
    write_file(round.journal_path(), "garbage");
    const Value stored = Value{{"ok", true}};
    ASSERT_TRUE(write_builder_receipt(round, world.clock, "complete", stored));
    // The receipt takes finishedAt from the clock, has sorted keys and schema 1, and nests the
    // result as given.
    EXPECT_EQ(read_file(round.receipt_path()),
              "{\"finishedAt\":" + std::to_string(now()) +
                  ",\"goalId\":\"g1\",\"requestedAt\":5,\"result\":{\"ok\":true},\"schema\":1,"
                  "\"status\":\"complete\"}");
    // With a receipt the journal is never read.
    EXPECT_EQ(contract::to_compact(*query_builder_round(round, world.clock)),
              R"({"result":{"ok":true},"status":"complete"})");
    auto claim = claim_builder_round(round, world.clock);
    // A stored receipt makes the claim hand back its result instead of starting the round again.
    EXPECT_EQ(claim->kind, Kind::STORED);
    EXPECT_EQ(claim->result, stored);

    struct Case {
        std::string receipt;
        std::string_view error;
    };
    // Refused receipts: a result that is not an object, a status of "done", another goal, schema
    // 2, and an empty file; the read and the claim give the same error text.
    const Case cases[] = {
        {R"({"goalId":"g1","requestedAt":5,"result":[],"schema":1,"status":"complete"})",
         RECEIPT_RESULT_INVALID_TEXT},
        {R"({"goalId":"g1","requestedAt":5,"result":{},"schema":1,"status":"done"})",
         RECEIPT_MISMATCH_TEXT},
        {R"({"goalId":"g2","requestedAt":5,"result":{},"schema":1,"status":"complete"})",
         RECEIPT_MISMATCH_TEXT},
        {R"({"goalId":"g1","requestedAt":5,"result":{},"schema":2,"status":"complete"})",
         RECEIPT_MISMATCH_TEXT},
        {"", RECEIPT_CORRUPTED_TEXT},
    };
    for (const Case& c : cases) {
        write_file(round.receipt_path(), c.receipt);
        EXPECT_EQ(read_builder_receipt(round).error(), c.error) << c.receipt;
        EXPECT_EQ(claim_builder_round(round, world.clock).error(), c.error) << c.receipt;
    }
}

TEST_F(BuilderJournal, OneOfTwoReceiptWritersWinsAndNoTemporaryFileStays) {
    // The latch releases both writers together, so their writes overlap as much as possible.
    std::latch start(2);
    std::array<Result<void>, 2> results;
    std::vector<std::thread> writers;
    for (int i = 0; i < 2; ++i) {
        writers.emplace_back([&, i] {
            start.arrive_and_wait();
            // Each writer stores a different result, so the surviving receipt names the winner.
            results[i] =
                write_builder_receipt(round, world.clock, "complete", Value{{"writer", i}});
        });
    }
    for (auto& writer : writers) writer.join();
    const int winners = results[0].has_value() + results[1].has_value();
    ASSERT_EQ(winners, 1);
    // Exactly one write succeeded, so the other index is the loser.
    const int loser = results[0] ? 1 : 0;
    EXPECT_EQ(results[loser].error(), RECEIPT_EXISTS_TEXT);
    // The receipt on disk is the winner's, so the losing write did not overwrite it.
    EXPECT_EQ(read_builder_receipt(round).value()->result, (Value{{"writer", 1 - loser}}));
    EXPECT_TRUE(temp_files().empty());
}

TEST_F(BuilderJournal, EightProcessesClaimOneRoundOnce) {
    // Children block reading the pipe; once every write end is closed (each child's own and then
    // the parent's), all their reads return at once.
    int gate[2];
    ASSERT_EQ(::pipe(gate), 0);
    std::vector<pid_t> children;
    for (int i = 0; i < 8; ++i) {
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(gate[1]);
            char byte;
            (void)::read(gate[0], &byte, 1);  // released together when the gate closes
            // Exit code 0 means claimed, 1 means any other kind and 9 means an error, so an error
            // counts as neither.
            auto claim = claim_builder_round(round, world.clock);
            ::_exit(!claim ? 9 : claim->kind == Kind::CLAIMED ? 0 : 1);
        }
        children.push_back(child);
    }
    ::close(gate[0]);
    ::close(gate[1]);
    int claimed = 0, others = 0;
    for (pid_t child : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        if (WEXITSTATUS(status) == 0) ++claimed;
        if (WEXITSTATUS(status) == 1) ++others;
    }
    // Exactly one process claims; each of the other seven gets a non-claim kind and no error.
    EXPECT_EQ(claimed, 1);
    EXPECT_EQ(others, 7);
    EXPECT_TRUE(temp_files().empty());
}

TEST_F(BuilderJournal, AFileWhereTheHostFolderMustBeFailsTheReceipt) {
    // A regular file where the host folder belongs makes the folder impossible to prepare.
    std::filesystem::remove_all(world.host_dir());
    write_file(world.host_dir(), "a file");
    auto written = write_builder_receipt(round, world.clock, "complete", Value::object());
    ASSERT_FALSE(written);
    EXPECT_TRUE(written.error().starts_with("não foi possível preparar o journal do Builder: "))
        << written.error();
}

#if VELMO_TEST_HOOKS
TEST_F(BuilderJournal, WriteFailuresLeaveNoJournalReceiptOrTemporaryFile) {
    struct Case {
        std::string operation;
        std::string_view claim_prefix;
        std::string_view receipt_prefix;
    };
    const Case cases[] = {
        {"create", "não foi possível reivindicar esta rodada do Builder: ",
         "não foi possível criar o journal do Builder: "},
        {"write", "não foi possível registrar o início do Builder: ",
         "não foi possível persistir o journal do Builder: "},
        {"sync", "não foi possível registrar o início do Builder: ",
         "não foi possível persistir o journal do Builder: "},
    };
    for (const Case& c : cases) {
        // The first call of the named file operation fails with EIO; claim and receipt each report
        // the failure with their own prefix, and neither leaves a file behind.
        platform::fault_seam::fail_nth(c.operation, 1, EIO);
        auto claim = claim_builder_round(round, world.clock);
        ASSERT_FALSE(claim) << c.operation;
        EXPECT_TRUE(claim.error().starts_with(c.claim_prefix)) << claim.error();
        EXPECT_FALSE(std::filesystem::exists(round.journal_path()));

        platform::fault_seam::fail_nth(c.operation, 1, EIO);
        auto receipt = write_builder_receipt(round, world.clock, "complete", Value::object());
        ASSERT_FALSE(receipt) << c.operation;
        EXPECT_TRUE(receipt.error().starts_with(c.receipt_prefix)) << receipt.error();
        EXPECT_FALSE(std::filesystem::exists(round.receipt_path()));
        EXPECT_TRUE(temp_files().empty()) << c.operation;
    }
    // The round can still be claimed afterwards.
    EXPECT_EQ(claim_builder_round(round, world.clock)->kind, Kind::CLAIMED);
}
#endif

}  // namespace
}  // namespace velmo::parallel
