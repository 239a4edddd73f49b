// A tiny window at the top-left corner of the screen that offers the files named on its command
// line as a text/uri-list drag, so end-to-end tests can drag real files onto the app with xdotool.
#include <gtk/gtk.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {
// The callbacks are captureless lambdas turned into function pointers by unary +, so they cannot
// capture and must reach the list through this global.
std::vector<std::string> uris;
}

int main(int argc, char** argv) {
    if (!gtk_init_check(&argc, &argv)) return 1;
    for (int i = 1; i < argc; ++i) {
        // g_filename_to_uri gives null for relative paths or on failure, and those arguments are
        // skipped.
        if (gchar* uri = g_filename_to_uri(argv[i], nullptr, nullptr)) {
            uris.emplace_back(uri);
            g_free(uri);
        }
    }
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_move(GTK_WINDOW(window), 0, 0);
    gtk_window_set_default_size(GTK_WINDOW(window), 200, 200);
    GtkWidget* area = gtk_event_box_new();
    gtk_container_add(GTK_CONTAINER(window), area);
    GtkTargetEntry target = {const_cast<gchar*>("text/uri-list"), 0, 0};
    gtk_drag_source_set(area, GDK_BUTTON1_MASK, &target, 1, GDK_ACTION_COPY);
    g_signal_connect(area, "drag-data-get",
                     G_CALLBACK(+[](GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint,
                                    guint, gpointer) {
                         // These pointers point into the global strings, which outlive the
                         // callback; the final null ends the list as gtk_selection_data_set_uris
                         // requires.
                         std::vector<gchar*> list;
                         for (auto& u : uris) list.push_back(u.data());
                         list.push_back(nullptr);
                         gtk_selection_data_set_uris(data, list.data());
                     }),
                     nullptr);
    g_signal_connect(area, "drag-end", G_CALLBACK(+[](GtkWidget*, GdkDragContext*, gpointer) {
                         // stdout is flushed so a test reading through a pipe sees each line at
                         // once.
                         std::printf("drag ended\n");
                         std::fflush(stdout);
                     }),
                     nullptr);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    gtk_widget_show_all(window);
    g_signal_connect(window, "map-event",
                     G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer) -> gboolean {
                         // Printed once the window is mapped, so a test knows the drag source can
                         // be grabbed; returning FALSE lets other handlers run.
                         std::printf("ready\n");
                         std::fflush(stdout);
                         return FALSE;
                     }),
                     nullptr);
    gtk_main();
    return 0;
}
