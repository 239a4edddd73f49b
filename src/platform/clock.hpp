// Clocks behind an interface, so time limits and expiries are tested with a manual clock.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>

namespace velmo::platform {

class Clock {
  public:
    virtual ~Clock() = default;
    // For time limits and expiries; never goes back. Any thread.
    virtual std::chrono::steady_clock::time_point monotonic_now() const = 0;
    // Whole milliseconds since the Unix epoch (wall clock; may jump). Any thread.
    virtual std::int64_t wall_now_millis() const = 0;
};

class SystemClock final : public Clock {
  public:
    std::chrono::steady_clock::time_point monotonic_now() const override;
    std::int64_t wall_now_millis() const override;
};

// The process-wide system clock. Any thread.
const Clock& system_clock();

// A clock that moves only when told. Starts at the given instants. Any thread (internally
// locked).
class ManualClock final : public Clock {
  public:
    explicit ManualClock(std::int64_t wall_millis = 0,
                         std::chrono::steady_clock::time_point monotonic = {});
    std::chrono::steady_clock::time_point monotonic_now() const override;
    std::int64_t wall_now_millis() const override;
    // Moves both clocks forward by `d` (negative durations are ignored for the monotonic one).
    void advance(std::chrono::milliseconds d);
    // Sets the wall clock alone, as a clock change would.
    void set_wall_millis(std::int64_t wall_millis);

  private:
    mutable std::mutex mutex_;
    std::int64_t wall_;
    std::chrono::steady_clock::time_point mono_;
};

}  // namespace velmo::platform
