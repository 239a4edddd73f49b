// Children that outlive the call that started them (the managed browser's hosts): each is held
// until its pidfd reports its end and is then reaped at once, so none stays a zombie and nothing
// has to call waitpid(-1), which would steal other callers' children.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/fd.hpp"
#include "platform/process.hpp"

namespace velmo::platform {

class ChildReaper {
  public:
    // Starts the watching thread. Fails (throws std::system_error) only when no event descriptor
    // can be made.
    ChildReaper();
    ChildReaper(const ChildReaper&) = delete;
    ChildReaper& operator=(const ChildReaper&) = delete;
    // Stops the thread; the children still held end with their trees (Child's destructor).
    ~ChildReaper();

    // Holds `child` until it ends. Any thread.
    void adopt(std::unique_ptr<Child> child);

    // Sends SIGTERM to each held child's process group, waits up to `grace` in all for them to
    // end, then kills the trees of those still running; every one is reaped and released. Any
    // thread; for the application's close path.
    void stop_all(std::chrono::milliseconds grace);

    // How many children are held (running, or ended and about to be reaped). Any thread.
    std::size_t held() const;

  private:
    void watch();
    void wake();

    mutable std::mutex mutex_;
    std::vector<std::unique_ptr<Child>> children_;
    bool stopping_ = false;
    UniqueFd wake_fd_;
    std::thread thread_;
};

}  // namespace velmo::platform
