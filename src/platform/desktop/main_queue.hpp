// The one queue through which every reply and event reaches the page: pushed from any thread,
// drained on the thread of a GLib main context, in push order, one batch per loop pass.
#pragma once

#include <glib.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace velmo::desktop {

struct QueuedItem {
    std::string json;        // one batch item (see bridge.hpp)
    std::uint64_t page = 0;  // page generation it belongs to; 0 = whichever page is shown
};

class MainQueue : public std::enable_shared_from_this<MainQueue> {
  public:
    // `deliver` runs on `context`'s thread with every item queued since the last pass, oldest
    // first. `context` must outlive the queue's pending passes (the default context does).
    static std::shared_ptr<MainQueue> create(GMainContext* context,
                                             std::function<void(std::vector<QueuedItem>)> deliver);

    // Appends one item and schedules a pass when none is pending. Returns false (and drops the
    // item) once the queue is closed. Any thread; never blocks on the main thread.
    bool push(QueuedItem item);

    // Refuses further items and drops those not yet delivered. Any thread.
    void close();
    bool closed() const;

  private:
    MainQueue(GMainContext* context, std::function<void(std::vector<QueuedItem>)> deliver);
    void drain();

    GMainContext* context_;
    std::function<void(std::vector<QueuedItem>)> deliver_;
    mutable std::mutex mutex_;
    std::vector<QueuedItem> items_;
    bool scheduled_ = false;
    bool closed_ = false;
};

}  // namespace velmo::desktop
