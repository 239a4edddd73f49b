// The reference for the desktop benchmarks: the smallest WebKitGTK window showing a page, with the
// same readiness lines as the app's test build (page loaded, first frame painted). With
// `--automation`, WebKitWebDriver drives it as it drives the app (the streaming bench's bare page).
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <csignal>
#include <cstdio>
#include <string>
#include <string_view>

#include "platform/desktop/first_frame.hpp"

namespace {

// The driver's session takes the one view there is.
WebKitWebView* automated_view(WebKitAutomationSession*, gpointer view) {
    // Each "create-web-view" request from a driver session gets this same view back, so the
    // session drives the one page the window already shows.
    return WEBKIT_WEB_VIEW(view);
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer view) {
    // Connected once per session as it starts; the view passed as user data is the one built in
    // main, which lives until gtk_main returns.
    g_signal_connect(session, "create-web-view", G_CALLBACK(automated_view), view);
}

}  // namespace

int main(int argc, char** argv) {
    namespace desktop = velmo::desktop;
    // Exit code 101 marks a GTK that could not start (for example with no display), apart from the
    // normal 0 at the end.
    if (!gtk_init_check(&argc, &argv)) return 101;
    bool automation = false;
    // Any argument equal to "--automation" turns automation on and every other argument is
    // ignored; gtk_init_check has already taken GTK's own options out of argv.
    for (int i = 1; i < argc; ++i)
        automation = automation || std::string_view(argv[i]) == "--automation";
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 1440, 900);
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    // The detailed signal name "script-message-received::<handler>" fires only for messages posted
    // to that one handler.
    const std::string signal =
        "script-message-received::" + std::string(desktop::FIRST_FRAME_HANDLER);
    g_signal_connect(content, signal.c_str(),
                     G_CALLBACK(+[](WebKitUserContentManager*, WebKitJavascriptResult*, gpointer) {
                         // stdout is flushed after each line because, when it is a pipe, it is
                         // block-buffered and the reading process would otherwise not see the
                         // readiness line until exit.
                         std::printf("%s\n", desktop::FIRST_FRAME_LINE.data());
                         std::fflush(stdout);
                     }),
                     nullptr);
    webkit_user_content_manager_register_script_message_handler(
        content, desktop::FIRST_FRAME_HANDLER.data());
    // Injected into the top frame only, at document start, so the probe runs before the page's own
    // content.
    WebKitUserScript* probe =
        webkit_user_script_new(desktop::FIRST_FRAME_SCRIPT, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, probe);
    // The content manager keeps the script once it is added, so this reference can go.
    webkit_user_script_unref(probe);
    // Built with g_object_new because the content manager and the automation flag are both set as
    // construction properties.
    GtkWidget* view =
        GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content,
                                "is-controlled-by-automation", automation ? TRUE : FALSE, nullptr));
    g_object_unref(content);
    if (automation) {
        WebKitWebContext* context = webkit_web_view_get_context(WEBKIT_WEB_VIEW(view));
        // WebKitWebDriver can start sessions only on a context that allows automation.
        webkit_web_context_set_automation_allowed(context, TRUE);
        g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), view);
    }
    gtk_container_add(GTK_CONTAINER(window), view);
    g_signal_connect(view, "load-changed",
                     G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer) {
                         // load-changed also fires for started, redirected and committed; only the
                         // finished load prints the readiness line.
                         if (event == WEBKIT_LOAD_FINISHED) {
                             std::printf("velmo-test: page loaded\n");
                             std::fflush(stdout);
                         }
                     }),
                     nullptr);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    // SIGTERM is routed through the GLib main loop, so gtk_main_quit runs on the main thread;
    // G_SOURCE_REMOVE drops the handler after the first signal.
    g_unix_signal_add(
        SIGTERM,
        +[](gpointer) -> gboolean {
            gtk_main_quit();
            return G_SOURCE_REMOVE;
        },
        nullptr);
    gtk_widget_show_all(window);
    webkit_web_view_load_html(WEBKIT_WEB_VIEW(view),
                              "<!doctype html><html><body><div id=root>Velmo</div></body></html>",
                              "about:blank");
    // Returns once the window is destroyed or SIGTERM arrives, and the process then exits with 0.
    gtk_main();
    return 0;
}
