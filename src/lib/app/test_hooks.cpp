/*
 * Test-only hooks. Without VELMO_TEST_HOOKS, install_test_hooks does nothing. With it, the host
 * prints a load marker and can close the window after loading, `velmo-test` service names are
 * answered, and a shutdown marker file can be requested. `host` is called at each use, so the
 * lambdas reach whatever host it returns at that moment.
 */
#include "lib/app/test_hooks.hpp"

#if VELMO_TEST_HOOKS
#include <gtk/gtk.h>

#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>

#include "lib/app/app.hpp"
#endif

namespace velmo::app {

#if !VELMO_TEST_HOOKS

// The no-op build keeps the same signature, so callers need no condition of their own.
void install_test_hooks(desktop::HostOptions&, AppContext&, const platform::Environment&,
                        std::function<desktop::DesktopHost*()>) {}

#else

namespace {

// A value that is not an array yields an empty list; non-string items are dropped without an
// error.
std::vector<std::string> string_list(const nlohmann::json& value) {
    std::vector<std::string> out;
    if (!value.is_array()) return out;
    for (const auto& item : value) {
        if (item.is_string()) out.push_back(item.get<std::string>());
    }
    return out;
}

}  // namespace

void install_test_hooks(desktop::HostOptions& options, AppContext& app,
                        const platform::Environment& environment,
                        std::function<desktop::DesktopHost*()> host) {
    options.test_hooks = true;
    // Only the variable's presence counts; any value, even an empty one, enables closing after
    // load.
    const bool close_after_load = environment.get("VELMO_TEST_CLOSE_AFTER_LOAD").has_value();
    options.on_loaded = [host, close_after_load] {
        std::printf("velmo-test: page loaded\n");
        // Flushing makes the marker line visible at once when stdout is a pipe and not a terminal.
        std::fflush(stdout);
        if (close_after_load && host() != nullptr && host()->window() != nullptr) {
            gtk_window_close(host()->window());  // the same path as the window's close button
        }
    };
    options.test_service = [&app, host](std::string_view name, const std::string& args,
                                        desktop::Reply reply) -> bool {
        // Parsing without exceptions turns malformed `args` into a discarded value, so
        // `is_object()` fails and every field falls back to its default.
        const auto parsed = nlohmann::json::parse(args, nullptr, false);
        // Returns `fallback` when the key is missing or not a number; the value is always read as
        // a double.
        const auto number = [&](const char* key, double fallback) {
            return parsed.is_object() && parsed.contains(key) && parsed[key].is_number()
                       ? parsed[key].get<double>()
                       : fallback;
        };
        if (name == "plugin:velmo-test|emit_burst") {
            // Events from a pool thread, then the reply: the page must see them in this order.
            const auto count = static_cast<long>(number("count", 0));
            auto submitted = app.pool().submit([&app, count, reply] {
                for (long i = 0; i < count; ++i) {
                    if (auto sent = app.events().emit("velmo-test://burst",
                                                      "{\"n\":" + std::to_string(i) + "}");
                        !sent) {
                        // The first failed emit rejects the call and sends no further events.
                        reply.reject(sent.error());
                        return;
                    }
                }
                reply.resolve(std::to_string(count));
            });
            // When the pool refuses the task, the call is rejected at once; `true` is returned
            // either way because the name was recognized.
            if (!submitted) reply.reject(submitted.error());
            return true;
        }
        if (name == "plugin:velmo-test|drag") {
            const std::string kind =
                parsed.is_object() && parsed.contains("kind") && parsed["kind"].is_string()
                    ? parsed["kind"].get<std::string>()
                    : "";
            // A missing "paths" key passes a null JSON value, which string_list turns into an
            // empty list.
            host()->handle_drag_event(kind, string_list(parsed.value("paths", nlohmann::json())),
                                      {number("x", 0), number("y", 0)});
            reply.resolve("null");
            return true;
        }
        if (name == "plugin:velmo-test|screenshot") {
            // Reads the window back from the X server: WebKit's own snapshot path does not
            // finish under Xvfb.
            const std::string path =
                parsed.is_object() && parsed.contains("path") && parsed["path"].is_string()
                    ? parsed["path"].get<std::string>()
                    : "";
            GdkWindow* window = gtk_widget_get_window(GTK_WIDGET(host()->window()));
            GdkPixbuf* shot = window == nullptr ? nullptr
                                                : gdk_pixbuf_get_from_window(
                                                      window, 0, 0, gdk_window_get_width(window),
                                                      gdk_window_get_height(window));
            GError* error = nullptr;
            // With no window, `shot` stays null and `error` unset, so the rejection text is "no
            // window to capture".
            if (shot != nullptr && gdk_pixbuf_save(shot, path.c_str(), "png", &error, nullptr)) {
                reply.resolve("null");
            } else {
                reply.reject(error != nullptr ? error->message : "no window to capture");
            }
            // The GError and the pixbuf are released after the reply on every path.
            if (error != nullptr) g_error_free(error);
            if (shot != nullptr) g_object_unref(shot);
            return true;
        }
        if (name == "plugin:velmo-test|close_window") {
            // The reply is resolved before the close is requested.
            reply.resolve("null");
            gtk_window_close(host()->window());
            return true;
        }
        // Any other name is left unhandled by returning false.
        return false;
    };
    // An empty marker path is ignored; otherwise each shutdown appends one line to that file.
    if (auto marker = environment.get("VELMO_TEST_SHUTDOWN_MARKER"); marker && !marker->empty()) {
        shutdown_hooks().add("test marker", [path = *marker] {
            std::ofstream(path, std::ios::app) << "shutdown hooks ran\n";
        });
    }
}

#endif

}  // namespace velmo::app
