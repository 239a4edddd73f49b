// Workaround: WebKitGTK (2.50 here) keeps local storage in its network process, and a page's
// writes reach that process over a channel of their own. A window that closes at once can end
// the network process before the page's last writes arrived there: on a loaded machine a value
// written just before the close was gone at the next start. So the close first waits, bounded,
// for one round trip through the page (its writes have then been sent) and one through the
// website data of the storage (which the network process answers after what it received).
// Remove when WebKit delivers a page's pending storage writes before its processes end.
#include "platform/desktop/host_impl.hpp"

namespace velmo::desktop {

namespace {

// The longest a close waits for the round trips: a hung page must not keep the window open.
constexpr guint STORAGE_FLUSH_LIMIT_MS = 2000;

struct StorageFlush {
    std::function<void()> done;
    WebKitWebsiteDataManager* manager = nullptr;  // a reference of its own, or null
    guint limit = 0;
    int holders = 2;  // the time limit and the round trips
    bool finished = false;
};

void release(StorageFlush* flush) {
    if (--flush->holders > 0) return;
    if (flush->manager != nullptr) g_object_unref(flush->manager);
    delete flush;
}

void finish(StorageFlush* flush) {
    if (flush->finished) return;
    flush->finished = true;
    auto done = std::move(flush->done);
    done();
}

// The round trips ended (or could not start): the time limit is no longer needed.
void round_trips_ended(StorageFlush* flush) {
    if (!flush->finished) {
        g_source_remove(flush->limit);
        release(flush);  // the time limit's hold
        finish(flush);
    }
    release(flush);
}

void storage_answered(GObject* manager, GAsyncResult* result, gpointer data) {
    GList* records = webkit_website_data_manager_fetch_finish(WEBKIT_WEBSITE_DATA_MANAGER(manager),
                                                              result, nullptr);
    g_list_free_full(records, reinterpret_cast<GDestroyNotify>(webkit_website_data_unref));
    round_trips_ended(static_cast<StorageFlush*>(data));
}

void page_answered(GObject* view, GAsyncResult* result, gpointer data) {
    auto* flush = static_cast<StorageFlush*>(data);
    if (JSCValue* value =
            webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, nullptr))
        g_object_unref(value);
    if (flush->finished || flush->manager == nullptr) return round_trips_ended(flush);
    webkit_website_data_manager_fetch(flush->manager, WEBKIT_WEBSITE_DATA_LOCAL_STORAGE, nullptr,
                                      storage_answered, flush);
}

}  // namespace

void DesktopHost::Impl::flush_storage(DesktopHost& host, std::function<void()> done) {
    WebKitWebView* view = host.impl_->view;
    if (view == nullptr) return done();
    auto* flush = new StorageFlush{std::move(done)};
    if (WebKitWebsiteDataManager* manager = webkit_web_view_get_website_data_manager(view))
        flush->manager = WEBKIT_WEBSITE_DATA_MANAGER(g_object_ref(manager));
    flush->limit = g_timeout_add(
        STORAGE_FLUSH_LIMIT_MS,
        +[](gpointer data) -> gboolean {
            auto* flush = static_cast<StorageFlush*>(data);
            finish(flush);
            release(flush);
            return G_SOURCE_REMOVE;
        },
        flush);
    webkit_web_view_evaluate_javascript(view, "0", -1, nullptr, nullptr, nullptr, page_answered,
                                        flush);
}

}  // namespace velmo::desktop
