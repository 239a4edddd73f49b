#include "platform/desktop/main_queue.hpp"

namespace velmo::desktop {

MainQueue::MainQueue(GMainContext* context, std::function<void(std::vector<QueuedItem>)> deliver)
    : context_(context), deliver_(std::move(deliver)) {}

std::shared_ptr<MainQueue> MainQueue::create(GMainContext* context,
                                             std::function<void(std::vector<QueuedItem>)> deliver) {
    return std::shared_ptr<MainQueue>(new MainQueue(context, std::move(deliver)));
}

bool MainQueue::push(QueuedItem item) {
    {
        std::lock_guard lock(mutex_);
        if (closed_) return false;
        items_.push_back(std::move(item));
        if (scheduled_) return true;
        scheduled_ = true;
    }
    // Always a new source, never g_main_context_invoke: that one runs at once when called on
    // the context's own thread, which would deliver inside push(). The pass keeps the queue
    // alive until it has run.
    GSource* source = g_idle_source_new();
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_callback(
        source,
        [](gpointer data) -> gboolean {
            (*static_cast<std::shared_ptr<MainQueue>*>(data))->drain();
            return G_SOURCE_REMOVE;
        },
        new std::shared_ptr<MainQueue>(shared_from_this()),
        [](gpointer data) { delete static_cast<std::shared_ptr<MainQueue>*>(data); });
    g_source_attach(source, context_);
    g_source_unref(source);
    return true;
}

void MainQueue::drain() {
    std::vector<QueuedItem> batch;
    {
        std::lock_guard lock(mutex_);
        scheduled_ = false;
        if (closed_) return;
        batch.swap(items_);
    }
    if (!batch.empty()) deliver_(std::move(batch));
}

void MainQueue::close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    items_.clear();
}

bool MainQueue::closed() const {
    std::lock_guard lock(mutex_);
    return closed_;
}

}  // namespace velmo::desktop
