#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "platform/clock.hpp"
#include "platform/uuid.hpp"

namespace velmo::platform {
namespace {

TEST(Uuid, FormatVersionVariantAndUniqueness) {
    const std::regex shape("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
    std::set<std::string> seen;
    for (int i = 0; i < 2000; ++i) {
        std::string id = uuid_v4();
        ASSERT_TRUE(std::regex_match(id, shape)) << id;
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
