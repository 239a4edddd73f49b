/*
 * Keeps started children until they end, using one thread that polls the wake eventfd and every
 * held child's pidfd. adopt, stop_all and the destructor change shared state under mutex_ and then
 * write the eventfd, so the thread leaves poll and rebuilds its set from the current list. After
 * each wake, children that ended are moved out and released outside the lock.
 */
#include "platform/child_reaper.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <system_error>

namespace velmo::platform {

// Nonblocking, so a write to a full counter or a read of an empty one returns at once instead of
// stalling.
ChildReaper::ChildReaper() : wake_fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    if (!wake_fd_.valid()) throw std::system_error(errno, std::generic_category(), "eventfd");
    thread_ = std::thread([this] { watch(); });
}

ChildReaper::~ChildReaper() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake();
    thread_.join();
}

void ChildReaper::wake() {
    const std::uint64_t one = 1;
    // A full counter already wakes the thread.
    [[maybe_unused]] auto written = ::write(wake_fd_.get(), &one, sizeof one);
}

void ChildReaper::adopt(std::unique_ptr<Child> child) {
    {
        std::lock_guard lock(mutex_);
        children_.push_back(std::move(child));
    }
    wake();
}

std::size_t ChildReaper::held() const {
    std::lock_guard lock(mutex_);
    return children_.size();
}

void ChildReaper::watch() {
    std::vector<pollfd> fds;
    while (true) {
        // Index 0 is always the wake descriptor and the rest follow children_ in order, rebuilt on
        // each pass so that adopted or removed children are counted.
        fds.assign(1, pollfd{wake_fd_.get(), POLLIN, 0});
        {
            std::lock_guard lock(mutex_);
            if (stopping_) return;
            for (const auto& child : children_) fds.push_back(pollfd{child->pidfd(), POLLIN, 0});
        }
        if (::poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR) return;
        if (fds[0].revents != 0) {
            std::uint64_t count = 0;
            [[maybe_unused]] auto drained = ::read(wake_fd_.get(), &count, sizeof count);
        }
        std::vector<std::unique_ptr<Child>> ended;
        {
            std::lock_guard lock(mutex_);
            // A child stays only while reap_if_exited yields a value that is false; one that
            // yields true or fails is moved to `ended` and destroyed after the lock is released.
            auto gone = std::stable_partition(children_.begin(), children_.end(), [](auto& child) {
                auto status = child->reap_if_exited();
                return status && !*status;
            });
            std::move(gone, children_.end(), std::back_inserter(ended));
            children_.erase(gone, children_.end());
        }
    }
}

void ChildReaper::stop_all(std::chrono::milliseconds grace) {
    std::vector<std::unique_ptr<Child>> children;
    {
        std::lock_guard lock(mutex_);
        children.swap(children_);
    }
    wake();
    for (const auto& child : children) (void)child->terminate_group();
    // There is one deadline for all: with a grace of 2000 ms and a first child that takes 1500 ms,
    // the second waits about 500 ms and any later one waits 0.
    const auto deadline = std::chrono::steady_clock::now() + grace;
    for (const auto& child : children) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        (void)child->wait_for(std::max(left, std::chrono::milliseconds(0)));
        // Reaps an ended child, or kills what is left of a running one.
        (void)child->kill_tree();
    }
}

}  // namespace velmo::platform
