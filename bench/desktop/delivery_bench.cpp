// The roads by which a large reply can reach the page of a WebKitGTK view, each against the same
// road carrying an empty reply, alternated in every iteration. A road's time runs from the moment
// the host holds the reply's JSON text until the page holds the parsed value and has said so
// through a script message handler. The reply is a listing-shaped JSON text of about 6 MiB
// (19,500 sessions). Roads:
//   - CallFunctionString: a function call in an isolated world with the text as a string
//     argument, handed to the page's world as a DOM event, parsed there with JSON.parse (the
//     road the window took before the scheme road);
//   - EvaluateLiteral: one script evaluation in the page's world whose source holds the text as
//     a JavaScript literal;
//   - SchemeFetch: a short script names the reply; the page fetches it from the application's
//     own URI scheme and parses it with Response.json().
// A value built natively (GVariant arguments of a function call) is no candidate: WebKitGTK 2.50
// refuses a dictionary inside an array or dictionary ("Invalid parameter value passed as argument
// of async function call"), so a listing cannot cross that way.
// Counters: `ms_per_mib` = (road − empty road) per MiB of reply, `ratio` = road / empty road.
// Needs an X display: run under `xvfb-run -a`.
#include <benchmark/benchmark.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <string_view>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int SESSIONS = 19'500;

constexpr const char* PAGE = R"HTML(<!doctype html><html><body><div id=root>bench</div><script>
const done = (value) => window.webkit.messageHandlers.bench.postMessage(
  value === null ? 0 : Array.isArray(value.sessions) ? value.sessions.length : -1);
document.addEventListener("bench-deliver", (e) => done(JSON.parse(e.detail)));
window.benchValue = (value) => { done(value); return true; };
window.benchFetch = (path) => {
  fetch(path).then((r) => r.json()).then(done);
  return true;
};
</script></body></html>)HTML";

constexpr const char* ISOLATED_WORLD = "bench-bridge";
constexpr const char* ISOLATED_SCRIPT = R"JS(
globalThis.benchDeliver = (text) => {
  document.dispatchEvent(new CustomEvent("bench-deliver", { detail: text }));
  return true;
};
)JS";

std::string session_json(int i) {
    char id[32], project[32], title[64], agent[48], path[160];
    std::snprintf(id, sizeof id, "session-%06d", i);
    std::snprintf(project, sizeof project, "project-%03d", i % 200);
    std::snprintf(title, sizeof title, "Migração do banco de dados %d", i);
    std::snprintf(agent, sizeof agent, "3f2c9a1e-%04x-4b7d-9e21-%012d", i % 65536, i);
    std::snprintf(path, sizeof path, "/home/voce/.ruvo/sessions/%s/%s.jsonl", project, agent);
    const double created = 1.7e12 + i * 1000.0;
    char text[1024];
    std::snprintf(text, sizeof text,
                  R"({"id":"%s","projectId":"%s","title":"%s","agentSessionId":"%s",)"
                  R"("filePath":"%s","origin":"ruvo","createdAt":%.0f,"updatedAt":%.0f,)"
                  R"("lastMessageAt":%.0f,"messageCount":%d,"pinned":%s})",
                  id, project, title, agent, path, created, created + 5e4, created + 9e4, i % 300,
                  i % 17 == 0 ? "true" : "false");
    return text;
}

const std::string& listing() {
    static const std::string made = [] {
        std::string out = R"({"sessions":[)";
        for (int i = 0; i < SESSIONS; ++i) {
            if (i > 0) out += ',';
            out += session_json(i);
        }
        out += "]}";
        return out;
    }();
    return made;
}

struct Window {
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    bool loaded = false;
    bool answered = false;
    double answer = 0;
    std::map<std::string, std::shared_ptr<std::string>> bodies;  // path -> body, taken once
};

Window& window() {
    static Window* made = [] {
        auto* w = new Window;
        WebKitWebContext* context = webkit_web_context_new();
        webkit_web_context_register_uri_scheme(
            context, "bench",
            [](WebKitURISchemeRequest* request, gpointer data) {
                auto* self = static_cast<Window*>(data);
                const std::string path = webkit_uri_scheme_request_get_path(request);
                std::shared_ptr<std::string> body;
                const char* type = "application/json";
                if (auto found = self->bodies.find(path); found != self->bodies.end()) {
                    body = found->second;
                    self->bodies.erase(found);
                } else {
                    body = std::make_shared<std::string>(PAGE);
                    type = "text/html";
                }
                // The body is lent to WebKit, not copied: the road's own cost only.
                auto* keep = new std::shared_ptr<std::string>(body);
                GBytes* bytes = g_bytes_new_with_free_func(
                    body->data(), body->size(),
                    [](gpointer p) { delete static_cast<std::shared_ptr<std::string>*>(p); }, keep);
                GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
                WebKitURISchemeResponse* response =
                    webkit_uri_scheme_response_new(stream, static_cast<gint64>(body->size()));
                webkit_uri_scheme_response_set_content_type(response, type);
                webkit_uri_scheme_request_finish_with_response(request, response);
                g_object_unref(response);
                g_object_unref(stream);
                g_bytes_unref(bytes);
            },
            w, nullptr);
        WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
        webkit_security_manager_register_uri_scheme_as_secure(security, "bench");
        webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "bench");
        WebKitUserContentManager* content = webkit_user_content_manager_new();
        g_signal_connect(content, "script-message-received::bench",
                         G_CALLBACK(+[](WebKitUserContentManager*, WebKitJavascriptResult* result,
                                        gpointer data) {
                             auto* self = static_cast<Window*>(data);
                             self->answer =
                                 jsc_value_to_double(webkit_javascript_result_get_js_value(result));
                             self->answered = true;
                         }),
                         w);
        webkit_user_content_manager_register_script_message_handler(content, "bench");
        WebKitUserScript* isolated = webkit_user_script_new_for_world(
            ISOLATED_SCRIPT, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
            WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, ISOLATED_WORLD, nullptr, nullptr);
        webkit_user_content_manager_add_script(content, isolated);
        webkit_user_script_unref(isolated);
        w->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                               "user-content-manager", content, nullptr));
        w->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_window_set_default_size(GTK_WINDOW(w->window), 1440, 900);
        gtk_container_add(GTK_CONTAINER(w->window), GTK_WIDGET(w->view));
        g_signal_connect(w->view, "load-changed",
                         G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                             if (event == WEBKIT_LOAD_FINISHED)
                                 static_cast<Window*>(data)->loaded = true;
                         }),
                         w);
        gtk_widget_show_all(w->window);
        webkit_web_view_load_uri(w->view, "bench://localhost/");
        while (!w->loaded) g_main_context_iteration(nullptr, TRUE);
        return w;
    }();
    return *made;
}

// A call the page refused (an argument it cannot take) ends the wait with answer -2.
void end_call(GObject* view, GAsyncResult* result, bool function) {
    GError* error = nullptr;
    JSCValue* value = function ? webkit_web_view_call_async_javascript_function_finish(
                                     WEBKIT_WEB_VIEW(view), result, &error)
                               : webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view),
                                                                            result, &error);
    if (error != nullptr) {
        std::fprintf(stderr, "road failed: %s\n", error->message);
        g_error_free(error);
        window().answer = -2;
        window().answered = true;
    }
    if (value != nullptr) g_object_unref(value);
}
void ignore_result(GObject* view, GAsyncResult* result, gpointer) {
    end_call(view, result, false);
}
void ignore_call_result(GObject* view, GAsyncResult* result, gpointer) {
    end_call(view, result, true);
}

void call_function(const char* body, GVariant* arguments, const char* world) {
    webkit_web_view_call_async_javascript_function(window().view, body, -1, arguments, world,
                                                   nullptr, nullptr, ignore_call_result, nullptr);
}

GVariant* one_string_argument(const std::string& text) {
    GVariantBuilder args;
    g_variant_builder_init(&args, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&args, "{sv}", "text", g_variant_new_string(text.c_str()));
    return g_variant_ref_sink(g_variant_builder_end(&args));
}

enum class Road { CallFunctionString, EvaluateLiteral, SchemeFetch };

// Hands `json` to the page by `road`; returns once the page said it holds the parsed value.
double deliver_seconds(Road road, const std::string& json) {
    static int serial = 0;
    Window& w = window();
    w.answered = false;
    const auto start = Clock::now();
    switch (road) {
        case Road::CallFunctionString: {
            GVariant* args = one_string_argument(json);
            call_function("return benchDeliver(text);", args, ISOLATED_WORLD);
            g_variant_unref(args);
            break;
        }
        case Road::EvaluateLiteral: {
            std::string script = "benchValue(";
            script += json;
            script += ")";
            webkit_web_view_evaluate_javascript(w.view, script.data(),
                                                static_cast<gssize>(script.size()), nullptr,
                                                nullptr, nullptr, ignore_result, nullptr);
            break;
        }
        case Road::SchemeFetch: {
            const std::string path = "/reply/" + std::to_string(++serial);
            w.bodies[path] = std::make_shared<std::string>(json);
            const std::string script = "benchFetch(\"" + path + "\")";
            webkit_web_view_evaluate_javascript(w.view, script.data(),
                                                static_cast<gssize>(script.size()), nullptr,
                                                nullptr, nullptr, ignore_result, nullptr);
            break;
        }
    }
    while (!w.answered) g_main_context_iteration(nullptr, TRUE);
    return std::chrono::duration<double>(Clock::now() - start).count();
}

void run_road(benchmark::State& state, Road road) {
    if (std::getenv("DISPLAY") == nullptr || *std::getenv("DISPLAY") == '\0') {
        state.SkipWithError("needs an X display: run under xvfb-run -a");
        return;
    }
    const std::string& big = listing();
    const std::string empty = "null";
    const double mib = static_cast<double>(big.size()) / (1024.0 * 1024.0);
    double road_s = 0, empty_s = 0;
    bool big_first = true;
    for (auto _ : state) {
        double one = 0, none = 0;
        if (big_first) {
            one = deliver_seconds(road, big);
            none = deliver_seconds(road, empty);
        } else {
            none = deliver_seconds(road, empty);
            one = deliver_seconds(road, big);
        }
        big_first = !big_first;
        if (window().answer == -2) {
            state.SkipWithError("the page refused this road");
            return;
        }
        if (window().answer != 0 && window().answer != SESSIONS) {
            state.SkipWithError("the page did not get the whole listing");
            return;
        }
        state.SetIterationTime(one);
        road_s += one;
        empty_s += none;
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["reply_mib"] = mib;
    state.counters["ms_per_mib"] = 1000.0 * (road_s - empty_s) / n / mib;
    state.counters["empty_ms"] = 1000.0 * empty_s / n;
    state.counters["ratio"] = road_s / empty_s;
}

void CallFunctionString(benchmark::State& state) {
    run_road(state, Road::CallFunctionString);
}
void EvaluateLiteral(benchmark::State& state) {
    run_road(state, Road::EvaluateLiteral);
}
void SchemeFetch(benchmark::State& state) {
    run_road(state, Road::SchemeFetch);
}

BENCHMARK(CallFunctionString)->Iterations(9)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(EvaluateLiteral)->Iterations(9)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(SchemeFetch)->Iterations(9)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    if (!gtk_init_check(&argc, &argv)) return 101;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
