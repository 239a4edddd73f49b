// Files dragged from other applications onto the web view. WebKit never sees these drags: the
// grants are recorded and the page hears velmo://drag-enter, -over, -drop and -leave instead.
// Drags that start inside the page are left to WebKit.
#include "contract/json.hpp"
#include "platform/desktop/host_impl.hpp"

namespace velmo::desktop {

using Impl = DesktopHost::Impl;

namespace {

GdkAtom uri_list_atom() {
    return gdk_atom_intern_static_string("text/uri-list");
}

// True only for a drag from another application (GTK knows no source widget for it) that offers a
// URI list. In-page drags and drags of other data give false, and the callbacks then return FALSE
// so WebKit handles them as usual.
bool is_outside_file_drag(GdkDragContext* context) {
    if (gtk_drag_get_source_widget(context) != nullptr) return false;
    for (GList* it = gdk_drag_context_list_targets(context); it != nullptr; it = it->next) {
        if (GDK_POINTER_TO_ATOM(it->data) == uri_list_atom()) return true;
    }
    return false;
}

// {paths?, position: {x, y}}
std::string payload(const std::vector<std::string>* paths, DragPosition position) {
    contract::JsonWriter w;
    w.begin_object();
    // Only enter and drop pass paths. With a null pointer the "paths" key is left out, so an over
    // event is just {"position":{"x":12,"y":40}}. Each path goes through valid_utf8 first, since
    // file names need not be UTF-8.
    if (paths != nullptr) {
        w.key("paths");
        w.begin_array();
        for (const std::string& path : *paths) w.string(valid_utf8(path));
        w.end_array();
    }
    w.key("position");
    w.begin_object();
    w.key("x");
    w.f64(position.x);
    w.key("y");
    w.f64(position.y);
    w.end_object();
    w.end_object();
    return w.take();
}

// The drag state of a host lives in its Impl; all four callbacks reach it through here.
DragState& drag(DesktopHost& host) {
    return Impl::drag_state(host);
}

// An id of 0 means no leave is waiting. Removing the idle source and zeroing the id keeps a leave
// from being reported for a drag that came back or dropped.
void cancel_deferred_leave(DragState& state) {
    if (state.deferred_leave != 0) {
        g_source_remove(state.deferred_leave);
        state.deferred_leave = 0;
    }
}

}  // namespace

void DesktopHost::handle_drag_event(std::string_view kind, const std::vector<std::string>& paths,
                                    DragPosition position) {
    // A drop takes its own path so the grants are made before the page hears of it.
    if (kind == "drop") {
        handle_drop(paths, position);
        return;
    }
    const std::string event = "velmo://drag-" + std::string(kind);
    // A leave carries null. An enter carries the paths and the position, and any other kind (over)
    // carries only the position.
    if (kind == "leave") {
        (void)emit(event, "null");
    } else {
        (void)emit(event, payload(kind == "enter" ? &paths : nullptr, position));
    }
}

void DesktopHost::handle_drop(const std::vector<std::string>& paths, DragPosition position) {
    // Grants first: the page may ask to read a file as soon as it hears of the drop.
    if (options_.on_drop) options_.on_drop(paths);
    (void)emit("velmo://drag-drop", payload(&paths, position));
}

namespace {

struct Callbacks {
    static gboolean motion(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time,
                           gpointer data) {
        auto& host = *static_cast<DesktopHost*>(data);
        if (!is_outside_file_drag(context)) return FALSE;
        DragState& state = drag(host);
        // A motion right after a leave means the pointer came back, so the waiting leave is
        // dropped.
        cancel_deferred_leave(state);
        state.position = {static_cast<double>(x), static_cast<double>(y)};
        // First motion of a drag: the paths are not known yet, so the URI list is requested and
        // data_received announces the enter when it arrives. data_requested marks that request as
        // ours.
        if (!state.active) {
            state.active = true;
            state.entered = false;
            state.data_requested = true;
            gtk_drag_get_data(widget, context, uri_list_atom(), time);
        } else if (state.entered) {
            host.handle_drag_event("over", {}, state.position);
        }
        // Tells the source that a copy is offered here; TRUE keeps WebKit out of this drag.
        gdk_drag_status(context, GDK_ACTION_COPY, time);
        return TRUE;
    }

    static void leave(GtkWidget*, GdkDragContext* context, guint, gpointer data) {
        auto& host = *static_cast<DesktopHost*>(data);
        DragState& state = drag(host);
        // Nothing to undo when no outside drag is active, or for a drag that started inside the
        // app.
        if (!state.active || gtk_drag_get_source_widget(context) != nullptr) return;
        // GTK sends a leave right before a drop: wait one pass to see whether a drop follows.
        cancel_deferred_leave(state);
        // The idle callback runs only after the events already pending. If a drop arrived
        // meanwhile, drop_pending is set and the leave is swallowed. Otherwise the state is reset
        // to its defaults, and the page hears leave only if it had heard enter.
        state.deferred_leave = g_idle_add(
            [](gpointer d) -> gboolean {
                auto& h = *static_cast<DesktopHost*>(d);
                DragState& s = drag(h);
                s.deferred_leave = 0;
                if (s.active && !s.drop_pending) {
                    const bool entered = s.entered;
                    s = DragState{};
                    if (entered) h.handle_drag_event("leave", {}, {});
                }
                return G_SOURCE_REMOVE;
            },
            data);
    }

    static gboolean drop(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time,
                         gpointer data) {
        auto& host = *static_cast<DesktopHost*>(data);
        if (!is_outside_file_drag(context)) return FALSE;
        DragState& state = drag(host);
        cancel_deferred_leave(state);
        // The drop may come before any motion set the drag active, so it is marked here.
        // drop_pending tells data_received to finish the drop and tells a deferred leave to stay
        // silent.
        state.active = true;
        state.drop_pending = true;
        state.position = {static_cast<double>(x), static_cast<double>(y)};
        // The paths are fetched again for the drop, and data_received finishes it; returning TRUE
        // claims the drop from WebKit.
        gtk_drag_get_data(widget, context, uri_list_atom(), time);
        return TRUE;
    }

    static void data_received(GtkWidget* widget, GdkDragContext* context, gint, gint,
                              GtkSelectionData* selection, guint, guint time, gpointer data) {
        auto& host = *static_cast<DesktopHost*>(data);
        DragState& state = drag(host);
        // Data requests that WebKit made for itself arrive here too. Without either flag they are
        // not ours and go on to WebKit.
        if (!state.data_requested && !state.drop_pending) return;  // WebKit's own request
        // Stopping the emission keeps WebKit's own handler from seeing data we requested.
        g_signal_stop_emission_by_name(widget, "drag-data-received");
        std::vector<std::string> paths;
        if (gchar** uris = gtk_selection_data_get_uris(selection)) {
            for (gchar** uri = uris; *uri != nullptr; ++uri) {
                if (gchar* path = g_filename_from_uri(*uri, nullptr, nullptr)) {
                    paths.emplace_back(path);
                    g_free(path);
                }
            }
            g_strfreev(uris);
        }
        // For a drop the state is reset before anything is emitted. The page hears enter first if
        // it never did (the data of the first motion may not have arrived), then drop.
        // gtk_drag_finish then reports success without asking the source to delete.
        if (state.drop_pending) {
            const DragPosition position = state.position;
            const bool entered = state.entered;
            state = DragState{};
            if (!entered) host.handle_drag_event("enter", paths, position);
            host.handle_drop(paths, position);
            gtk_drag_finish(context, TRUE, FALSE, time);
            return;
        }
        // Answer to the first motion's request: the paths are kept, the drag counts as entered,
        // and the page hears enter.
        state.data_requested = false;
        state.paths = paths;
        state.entered = true;
        host.handle_drag_event("enter", paths, state.position);
    }
};

}  // namespace

// The host pointer is the user data of all four handlers, so the host must stay alive while the
// view can emit them.
void Impl::connect_drag_and_drop(DesktopHost& host) {
    GtkWidget* view = GTK_WIDGET(host.impl_->view);
    g_signal_connect(view, "drag-motion", G_CALLBACK(Callbacks::motion), &host);
    g_signal_connect(view, "drag-leave", G_CALLBACK(Callbacks::leave), &host);
    g_signal_connect(view, "drag-drop", G_CALLBACK(Callbacks::drop), &host);
    g_signal_connect(view, "drag-data-received", G_CALLBACK(Callbacks::data_received), &host);
}

}  // namespace velmo::desktop
