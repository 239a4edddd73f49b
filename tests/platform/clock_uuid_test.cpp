/*
 * Checks the identifier generator and the two clocks against their contracts. is_v4_text is first
 * shown to reject near-miss strings, then it validates 2000 generated identifiers while a set
 * confirms none repeat. ManualClock is driven by hand: advancing moves both readings, while
 * setting the wall time moves only the wall reading. The system clock is checked only for ordering
 * and millisecond scale.
 */
#include <gtest/gtest.h>

#include <set>

#include "platform/clock.hpp"
#include "platform/uuid.hpp"

namespace velmo::platform {
namespace {

// 8-4-4-4-12 lower-case hex digits, version nibble 4, variant bits 10.
bool is_v4_text(const std::string& id) {
    // Length alone rejects the first bad sample, whose last group has 11 digits.
    if (id.size() != 36) return false;
    for (std::size_t i = 0; i < id.size(); ++i) {
        bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        char c = id[i];
        if (dash ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    // Index 14 holds the version digit and index 19 the variant digit; '8' to 'b' are exactly the
    // digits whose top two bits are 10, so the "c000" sample fails here.
    return id[14] == '4' && std::string_view("89ab").find(id[19]) != std::string_view::npos;
}

TEST(Uuid, FormatVersionVariantAndUniqueness) {
    for (const char* bad :
         {"00000000-0000-4000-8000-00000000000", "00000000-0000-4000-c000-000000000000",
          "00000000-0000-1000-8000-000000000000", "00000000-0000-4000-8000-00000000000A"})
        EXPECT_FALSE(is_v4_text(bad)) << bad;
    std::set<std::string> seen;
    for (int i = 0; i < 2000; ++i) {
        std::string id = uuid_v4();
        ASSERT_TRUE(is_v4_text(id)) << id;
        seen.insert(id);
    }
    EXPECT_EQ(seen.size(), 2000u);
}

TEST(Clock, ManualClockMovesOnlyWhenTold) {
    ManualClock clock(1'700'000'000'000);
    auto start = clock.monotonic_now();
    EXPECT_EQ(clock.monotonic_now(), start);
    clock.advance(std::chrono::milliseconds(1500));
    EXPECT_EQ(clock.wall_now_millis(), 1'700'000'001'500);
    EXPECT_EQ(clock.monotonic_now() - start, std::chrono::milliseconds(1500));

    // A wall-clock change (backwards here) leaves the monotonic clock alone.
    clock.set_wall_millis(5);
    clock.advance(std::chrono::milliseconds(-10));
    EXPECT_EQ(clock.wall_now_millis(), -5);
    // The monotonic reading stays at 1500 ms even though advance was given -10 ms, so a negative
    // advance does not move it back.
    EXPECT_EQ(clock.monotonic_now() - start, std::chrono::milliseconds(1500));
}

TEST(Clock, SystemClockReadsTheRealClocks) {
    const Clock& clock = system_clock();
    auto a = clock.monotonic_now();
    auto b = clock.monotonic_now();
    EXPECT_LE(a, b);
    // Milliseconds, not seconds or microseconds: a date between 2020 and 2100.
    EXPECT_GT(clock.wall_now_millis(), 1'577'836'800'000);
    EXPECT_LT(clock.wall_now_millis(), 4'102'444'800'000);
}

}  // namespace
}  // namespace velmo::platform
