/*
 * Implements MainQueue: pushes from any thread append under a mutex, and a GLib source attached to
 * the stored context swaps out the whole vector and hands it to deliver_. At most one idle pass
 * and one timed pass are pending at a time, tracked by scheduled_ and timed_. create is the only
 * constructor path because schedule needs shared_from_this.
 */
#include "platform/desktop/main_queue.hpp"

#include <algorithm>

namespace velmo::desktop {

MainQueue::MainQueue(GMainContext* context, std::function<void(std::vector<QueuedItem>)> deliver)
    : context_(context), deliver_(std::move(deliver)) {}

std::shared_ptr<MainQueue> MainQueue::create(GMainContext* context,
                                             std::function<void(std::vector<QueuedItem>)> deliver) {
    return std::shared_ptr<MainQueue>(new MainQueue(context, std::move(deliver)));
}

bool MainQueue::push(QueuedItem item) {
    const bool keyed = !item.replace_key.empty();
    {
        std::lock_guard lock(mutex_);
        if (closed_) return false;
        if (keyed) {
            // Only items after the last keyless item may be replaced. With [A(k), B(no key), C(k)]
            // and replaceable_from_ = 2, a new k item removes C, not A, so A still arrives before
            // B.
            const auto open = items_.begin() + static_cast<std::ptrdiff_t>(replaceable_from_);
            auto earlier = std::find_if(open, items_.end(), [&](const QueuedItem& queued) {
                return queued.replace_key == item.replace_key;
            });
            if (earlier != items_.end()) items_.erase(earlier);
        }
        items_.push_back(std::move(item));
        // A keyless item closes the replaceable range, so no later keyed item can replace an item
        // queued before it.
        if (!keyed) replaceable_from_ = items_.size();
        // A pending pass of either kind takes this item along.
        if (scheduled_ || (keyed && timed_)) return true;
        (keyed ? timed_ : scheduled_) = true;
    }
    // Runs outside the lock; the flag set above already keeps a second push from creating another
    // source of the same kind.
    schedule(keyed);
    return true;
}

void MainQueue::schedule(bool timed) {
    struct Pass {
        std::shared_ptr<MainQueue> queue;  // kept alive until the pass has run
        bool timed;
    };
    // Always a new source, never g_main_context_invoke: that one runs at once when called on
    // the context's own thread, which would deliver inside push().
    GSource* source =
        timed ? g_timeout_source_new(static_cast<guint>(UPDATE_HOLD.count())) : g_idle_source_new();
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    // The Pass holds a shared_ptr, so the queue outlives its other owners until the pass runs; the
    // destroy callback frees the Pass once GLib is done with the source.
    g_source_set_callback(
        source,
        [](gpointer data) -> gboolean {
            auto* pass = static_cast<Pass*>(data);
            pass->queue->drain(pass->timed);
            return G_SOURCE_REMOVE;
        },
        new Pass{shared_from_this(), timed},
        [](gpointer data) { delete static_cast<Pass*>(data); });
    g_source_attach(source, context_);
    g_source_unref(source);
}

void MainQueue::drain(bool timed) {
    std::vector<QueuedItem> batch;
    {
        std::lock_guard lock(mutex_);
        (timed ? timed_ : scheduled_) = false;
        if (closed_) return;
        // Swapping empties the queue, so items pushed while deliver_ runs form a fresh batch with
        // their own pass.
        batch.swap(items_);
        replaceable_from_ = 0;
    }
    // Called without the lock, so deliver_ may push again; a batch left empty, e.g. when the other
    // pass already took everything, calls nothing.
    if (!batch.empty()) deliver_(std::move(batch));
}

void MainQueue::close() {
    std::lock_guard lock(mutex_);
    // Sources still pending fire later, but drain returns at its closed check without delivering.
    closed_ = true;
    items_.clear();
    replaceable_from_ = 0;
}

bool MainQueue::closed() const {
    std::lock_guard lock(mutex_);
    return closed_;
}

}  // namespace velmo::desktop
