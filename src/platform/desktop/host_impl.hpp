// Internals of DesktopHost shared by its implementation files. Main thread only.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>

#include "platform/desktop/desktop.hpp"
#include "platform/desktop/main_queue.hpp"

namespace velmo::desktop {

// The 32 x 32 RGBA window icon, drawn at start-up (owned by the caller), or nullptr.
GdkPixbuf* window_icon();

struct DragState {
    bool active = false;   // an outside drag with files is over the view
    bool entered = false;  // the page heard of it
    bool data_requested = false;
    bool drop_pending = false;
    guint deferred_leave = 0;
    std::vector<std::string> paths;
    DragPosition position;
};

struct DesktopHost::Impl {
    GtkWindow* window = nullptr;  // both null once the window is destroyed
    WebKitWebView* view = nullptr;
    WebKitWebContext* context = nullptr;
    WebKitUserContentManager* content = nullptr;
    DragState drag;
    bool closing = false;            // the close waits for the page's storage, then goes on
    GObject* open_dialog = nullptr;  // the dialog a test may read and answer (test builds)
    void* open_dialog_request = nullptr;
    std::vector<std::string> test_answer;  // the files a test chose for it

    static Reply make_reply(DesktopHost& host, std::uint64_t id);
    static void deliver(DesktopHost& host, std::vector<QueuedItem> items);
    static bool accept(DesktopHost& host, std::string_view token, std::string_view uri);
    static void route(DesktopHost& host, const std::string& name, std::string args,
                      std::uint64_t id);
    static SchemeResponse serve(DesktopHost& host, std::string_view uri);
    static std::shared_ptr<const std::string> take_reply_body(DesktopHost& host,
                                                              std::string_view uri);
    static void next_page(DesktopHost& host);
    static void loaded(DesktopHost& host);
    static void first_frame(DesktopHost& host);
    static void window_destroyed(DesktopHost& host);
    // Calls `done` once the page's last local storage writes have reached WebKit's storage, or
    // after a short time limit; at once without a view (storage_flush.cpp).
    static void flush_storage(DesktopHost& host, std::function<void()> done);
    // Hands an http/https address to the default handler; answers `reply` when it has one.
    static void launch_default(std::string url, Reply reply);
    // Shows a file dialog; `done` gets the chosen paths, or none when it was cancelled.
    static void run_dialog(DesktopHost& host, bool save, const DialogOptions& options,
                           std::function<void(std::vector<std::string>)> done);
    // Every download the page starts asks for its destination with the save dialog.
    static void connect_downloads(DesktopHost& host);
    static void connect_drag_and_drop(DesktopHost& host);
    static DragState& drag_state(DesktopHost& host) { return host.impl_->drag; }
    static GtkWindow* window_of(DesktopHost& host) { return host.impl_->window; }
    static WebKitWebView* view_of(DesktopHost& host) { return host.impl_->view; }
};

}  // namespace velmo::desktop
