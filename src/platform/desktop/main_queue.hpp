// The one queue through which every reply and event reaches the page: pushed from any thread,
// drained on the thread of a GLib main context, in push order, one batch per loop pass.
#pragma once

#include <glib.h>

#include <chrono>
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
    // Non-empty: a state that a later item with the same key replaces whole (see push).
    std::string replace_key = {};
};

// How long an item with a replace key may wait for its successor before it is delivered. An
// agent streams its growing message as hundreds of whole copies a second, and every delivery
// costs a script call and a parse of the whole copy in the page, which draws at most ten times a
// second anyway; with this hold the page gets a few copies per drawing instead of dozens.
inline constexpr std::chrono::milliseconds UPDATE_HOLD{50};

class MainQueue : public std::enable_shared_from_this<MainQueue> {
  public:
    // `deliver` runs on `context`'s thread with every item queued since the last pass, oldest
    // first. `context` must outlive the queue's pending passes (the default context does).
    static std::shared_ptr<MainQueue> create(GMainContext* context,
                                             std::function<void(std::vector<QueuedItem>)> deliver);

    // Appends one item and schedules a pass when none is pending. An item with a replace key
    // first removes the queued item with the same key, if one was pushed after the last item
    // without a key, so that item's place among the other keyed ones goes to the newer one;
    // nothing else is ever dropped or reordered. Keyed items alone wait up to UPDATE_HOLD for
    // their pass; an item without a key is delivered on the next loop pass with everything
    // before it. Returns false (and drops the item) once the queue is closed. Any thread; never
    // blocks on the main thread.
    bool push(QueuedItem item);

    // Refuses further items and drops those not yet delivered. Any thread.
    void close();
    bool closed() const;

  private:
    MainQueue(GMainContext* context, std::function<void(std::vector<QueuedItem>)> deliver);
    void schedule(bool timed);
    void drain(bool timed);

    GMainContext* context_;
    std::function<void(std::vector<QueuedItem>)> deliver_;
    mutable std::mutex mutex_;
    std::vector<QueuedItem> items_;
    std::size_t replaceable_from_ = 0;  // items before it are never replaced
    bool scheduled_ = false;            // a pass on the next loop iteration
    bool timed_ = false;                // a pass after UPDATE_HOLD
    bool closed_ = false;
};

}  // namespace velmo::desktop
