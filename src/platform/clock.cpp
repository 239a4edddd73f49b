/*
 * Provides a real clock that reads steady_clock and system_clock, and a mutex-guarded manual clock
 * for tests, both behind the Clock interface.
 */
#include "platform/clock.hpp"

namespace velmo::platform {

std::chrono::steady_clock::time_point SystemClock::monotonic_now() const {
    return std::chrono::steady_clock::now();
}

std::int64_t SystemClock::wall_now_millis() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

const Clock& system_clock() {
    // A function-local static is built once on first use, thread-safely, and shared by every
    // caller.
    static const SystemClock clock;
    return clock;
}

ManualClock::ManualClock(std::int64_t wall_millis, std::chrono::steady_clock::time_point monotonic)
    : wall_(wall_millis), mono_(monotonic) {}

std::chrono::steady_clock::time_point ManualClock::monotonic_now() const {
    std::lock_guard lock(mutex_);
    return mono_;
}

std::int64_t ManualClock::wall_now_millis() const {
    std::lock_guard lock(mutex_);
    return wall_;
}

void ManualClock::advance(std::chrono::milliseconds d) {
    std::lock_guard lock(mutex_);
    wall_ += d.count();
    // A negative step moves the wall clock back but leaves the monotonic one alone, so
    // monotonic_now never decreases.
    if (d.count() > 0) mono_ += d;
}

void ManualClock::set_wall_millis(std::int64_t wall_millis) {
    std::lock_guard lock(mutex_);
    wall_ = wall_millis;
}

}  // namespace velmo::platform
