#include "contract/records/builder_records.hpp"

#include <gtest/gtest.h>

#include <sstream>

#include "contract/records/goal_records.hpp"
#include "support.hpp"

namespace velmo::contract {
namespace {

using testing::outcome_text;

// Each line of the fixture is a record name and the JSON its writer wrote today (the extension's
// request with the page's additions, the host's results, the back end's journal, receipt and
// query): read and written again, every line comes back byte for byte, absent members absent and
// null ones null.
TEST(BuilderRecords, TodaysJsonRoundTripsUnchanged) {
    std::istringstream lines(testing::read_fixture("builder-round.jsonl"));
    std::string line;
    int count = 0;
    while (std::getline(lines, line)) {
        const auto space = line.find(' ');
        ASSERT_NE(space, std::string::npos) << line;
        const std::string name = line.substr(0, space);
        const std::string json = line.substr(space + 1);
        std::string again;
        if (name == "BuilderBatchRequest") again = outcome_text<BuilderBatchRequest>(json);
        if (name == "BuilderBatchResult") again = outcome_text<BuilderBatchResult>(json);
        if (name == "BuilderJournal") again = outcome_text<BuilderJournal>(json);
        if (name == "BuilderReceipt") again = outcome_text<BuilderReceipt>(json);
        if (name == "BuilderRoundQuery") again = outcome_text<BuilderRoundQuery>(json);
        if (name == "GoalState") again = outcome_text<GoalState>(json);
        EXPECT_EQ(again, json) << name;
        ++count;
    }
    EXPECT_EQ(count, 12);
}

TEST(BuilderRecords, AbsentAndNullStayApartAndRequiredMembersAreRequired) {
    const testing::Case cases[] = {
        // An omitted member holding null keeps it; a plain one refuses null.
        {R"({"ok":false,"candidateCommit":null})",
         R"({"candidateCommit":null,"conflicted":[],"failed":[],"merged":[],"noop":[],"ok":false})"},
        {R"({"ok":false,"stage":null})", "ERR "},
        {R"({"stage":"done"})", "ERR "},
        // Members the record does not name are kept, after the named ones.
        {R"({"zeta":1,"ok":true,"alpha":[2]})",
         R"({"conflicted":[],"failed":[],"merged":[],"noop":[],"ok":true,"alpha":[2],"zeta":1})"},
    };
    for (const auto& c : cases) {
        const std::string got = outcome_text<BuilderBatchResult>(c.input);
        if (c.expected == "ERR ") {
            EXPECT_TRUE(got.starts_with("ERR ")) << c.input << " -> " << got;
        } else {
            EXPECT_EQ(got, c.expected) << c.input;
        }
    }
}

// The goal's face narrows what the page narrows: a status, a role, a verdict or a fixed value
// outside its list is refused, and a number keeps the form it was written in.
TEST(BuilderRecords, TheGoalFaceRefusesValuesOutsideItsLists) {
    const std::string goal = R"({"schema":1,"id":"g","status":"active","objective":"o")";
    // Input and what it writes back; "ERR " for a refusal.
    const std::pair<std::string, std::string> cases[] = {
        {goal + "}", goal + "}"},
        {goal + R"(,"elapsedSeconds":95.5,"updatedAt":1765700009000})",
         goal + R"(,"elapsedSeconds":95.5,"updatedAt":1765700009000})"},
        {R"({"schema":2,"id":"g","status":"active","objective":"o"})", "ERR "},
        {R"({"schema":1,"id":"g","status":"idle","objective":"o"})", "ERR "},
        {goal + R"(,"startedAt":"1"})", "ERR "},
        {goal + R"(,"builder":{"enabled":false,"maxRounds":1,"roundsUsed":0}})", "ERR "},
        {goal + R"(,"builder":{"enabled":true,"maxRounds":1,"roundsUsed":0,)" +
             R"("roster":[{"id":"x","role":"chef","thinking":"auto"}]}})",
         "ERR "},
        {goal + R"(,"parallelBatch":{"result":{"ok":true,"workers":[{"taskId":"a",)" +
             R"("reviewVerdict":"MAYBE"}]}}})",
         "ERR "},
    };
    for (const auto& [input, expected] : cases) {
        const std::string got = outcome_text<GoalState>(input);
        if (expected == "ERR ") {
            EXPECT_TRUE(got.starts_with("ERR ")) << input << " -> " << got;
        } else {
            EXPECT_EQ(got, expected) << input;
        }
    }
}

// The limits and roles every party reads from here: a Builder round's budget is its rounds of
// full batches, and a reviewer never writes.
TEST(BuilderRecords, RolesAreDistinctAndTheLimitsHoldTogether) {
    for (std::size_t i = 0; i < BUILDER_ROLES.size(); ++i) {
        for (std::size_t j = i + 1; j < BUILDER_ROLES.size(); ++j)
            EXPECT_NE(BUILDER_ROLES[i].id, BUILDER_ROLES[j].id);
    }
    EXPECT_EQ(GOAL_LIMITS.maxBuilderTasksPerGoal,
              GOAL_LIMITS.maxBuilderRounds * GOAL_LIMITS.maxParallelTasks);
    EXPECT_LT(GOAL_LIMITS.minGoalDurationSeconds, GOAL_LIMITS.maxGoalDurationSeconds);
    for (const auto& role : BUILDER_ROLES) EXPECT_FALSE(role.changes && role.review) << role.id;
}

}  // namespace
}  // namespace velmo::contract
