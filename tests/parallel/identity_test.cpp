// Round identity, result stubs and the redaction of host error texts.
#include <gtest/gtest.h>

#include "builder_fixture.hpp"

namespace velmo::parallel {
namespace {

// Pins the id for g1/5 so that any change to how the id is derived shows up here.
TEST(BuilderRoundId, HashesGoalColonRequestedAt) {
    EXPECT_EQ(*builder_round_id("g1", 5),
              "ab3e442e60ef74235c6581cd7ab388ea9b9e2110711cd0909adb24bf0ce9fef9");
}

TEST(BuilderRoundId, AcceptsOnlyTheIdentityRule) {
    struct Case {
        std::string goal_id;
        std::uint64_t requested_at;
        bool valid;
    };
    // The boundaries covered: 64 characters pass and 65 fail; a leading '-' or '_' fails but a
    // trailing '-' passes; non-ASCII, '/', "..", an empty goal and requestedAt 0 fail; UINT64_MAX
    // passes.
    const Case cases[] = {
        {std::string(64, 'a'), 1, true},
        {std::string(65, 'a'), 1, false},
        {"-goal", 1, false},
        {"_goal", 1, false},
        {"goal-", 1, true},
        {"Goal_9-x", UINT64_MAX, true},
        {"..", 1, false},
        {"", 1, false},
        {"ação", 1, false},
        {"goal/1", 1, false},
        {"g1", 0, false},
    };
    for (const Case& c : cases) {
        auto id = builder_round_id(c.goal_id, c.requested_at);
        EXPECT_EQ(id.has_value(), c.valid) << c.goal_id << ":" << c.requested_at;
        if (!id) {
            // Every rejection carries the same text, whichever rule was broken.
            EXPECT_EQ(id.error(), ROUND_IDENTITY_INVALID_TEXT);
        }
    }
}

TEST(BuilderResultStub, WritesSortedMembersAndAtMostSixFailures) {
    // Members are serialized in key order, and each task id gets its own failed entry whose reason
    // is the message.
    EXPECT_EQ(
        contract::to_compact(builder_result_stub("uncertain", "m", {"a", "b"})),
        R"({"conflicted":[],"failed":[{"reason":"m","taskId":"a"},{"reason":"m","taskId":"b"}],)"
        R"("merged":[],"message":"m","noop":[],"ok":false,"stage":"uncertain","workers":[]})");
    auto many = builder_result_stub("in-progress", "m", {"1", "2", "3", "4", "5", "6", "7"});
    // Seven ids give six failures; the seventh is dropped.
    EXPECT_EQ(many["failed"].size(), 6u);
}

TEST(RedactBuilderSecrets, MasksBearerValuesAndKeyPrefixesOnOneLine) {
    struct Case {
        std::string in;
        std::string out;
    };
    // Each CR or LF becomes one space; a Bearer value is masked up to the next whitespace,
    // including tab and U+00A0; the prefixes sk-, xai-, or- and pa- are masked even inside a word,
    // as in "task-9", but only in lower case; an invalid byte becomes U+FFFD.
    const Case cases[] = {
        {"a\r\nb\nc", "a  b c"},
        {"Authorization: Bearer abc.def rest", "Authorization: Bearer [segredo oculto] rest"},
        {"Bearer x Bearer y", "Bearer [segredo oculto] Bearer [segredo oculto]"},
        // Redacting twice changes nothing more.
        {"Bearer [segredo oculto] rest", "Bearer [segredo oculto] rest"},
        {"key sk-123 and sk-123", "key [segredo oculto] and [segredo oculto]"},
        {"task-9 done", "ta[segredo oculto] done"},
        {"xai-abc\txai-def", "[segredo oculto]\t[segredo oculto]"},
        {"use or-key\u00a0next pa-1", "use [segredo oculto]\u00a0next [segredo oculto]"},
        {"SK-upper stays", "SK-upper stays"},
        {"bad \xff byte", "bad \xef\xbf\xbd byte"},
    };
    for (const Case& c : cases) EXPECT_EQ(redact_builder_secrets(c.in), c.out) << c.in;
}

TEST(RedactBuilderSecrets, CutsAtEightHundredScalarValues) {
    std::string text;
    // "ção " is four scalar values but six UTF-8 bytes, so cutting 4000 scalar values at 800
    // leaves exactly 200 repetitions.
    for (int i = 0; i < 1000; ++i) text += "ção ";
    std::string redacted = redact_builder_secrets(text);
    std::string expected;
    for (int i = 0; i < 200; ++i) expected += "ção ";
    EXPECT_EQ(redacted, expected);
}

}  // namespace
}  // namespace velmo::parallel
