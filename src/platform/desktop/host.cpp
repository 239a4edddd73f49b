// The GTK/WebKit side of the desktop window: context, scheme, view, bridge and window signals.
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <sys/stat.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <csignal>
#include <system_error>

#include "contract/json.hpp"
#include "platform/desktop/desktop.hpp"
#include "platform/desktop/first_frame.hpp"
#include "platform/desktop/host_impl.hpp"
#include "platform/desktop/main_queue.hpp"

namespace velmo::desktop {

using Impl = DesktopHost::Impl;

namespace {

// User scripts are injected only into pages whose URL matches this pattern; the list ends with
// nullptr, as webkit_user_script_new expects.
constexpr const char* APP_PAGE_PATTERNS[] = {"velmo://localhost/*", nullptr};

// Page-world recorder of policy violations, for test builds: tests read it to prove the page
// loaded without one.
constexpr const char* CSP_RECORDER_SCRIPT = R"JS((() => {
  if (window !== window.top) return;
  const seen = [];
  Object.defineProperty(window, "__velmoCspViolations", { value: seen });
  document.addEventListener("securitypolicyviolation", (e) => {
    seen.push(e.violatedDirective + " " + e.blockedURI);
  });
})();
)JS";

// Creates the folder and any missing parents, then forces mode 0700 whether the folder was just
// made or already existed. Only the last component is chmod-ed, so the parents keep their modes.
// Each failure message carries the path and the system's text.
std::expected<void, std::string> make_private_dir(const std::filesystem::path& dir) {
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) return std::unexpected("cannot create " + dir.string() + ": " + ec.message());
    if (::chmod(dir.c_str(), 0700) != 0) {
        return std::unexpected("cannot protect " + dir.string() + ": " +
                               std::system_category().message(errno));
    }
    return {};
}

}  // namespace

// Shared by every copy of one Reply. done lets the first resolve, reject or resolve_inline win
// across threads.
struct Reply::State {
    std::shared_ptr<MainQueue> queue;
    std::shared_ptr<ReplyBodies> bodies;
    // id is the page's invocation number, echoed in the reply item. page is the generation at
    // receipt, which deliver uses to drop replies whose page has gone.
    std::uint64_t id = 0;
    std::uint64_t page = 0;
    std::chrono::steady_clock::time_point received;  // when the command's message arrived
    std::atomic<bool> done{false};
};

// An empty Reply, as made by the navigation handlers for launch_default, has no state and answers
// 0.
std::uint64_t Reply::page() const noexcept {
    return state_ ? state_->page : 0;
}

void Reply::resolve(std::string reply_json) const {
    // exchange(true) returns the earlier value, so only the first answer goes on and every later
    // call returns here; an empty Reply does nothing.
    if (!state_ || state_->done.exchange(true)) return;
    // A reply of at least REPLY_BODY_MIN_SIZE is stored in the body store under its page
    // generation. Only a small item with the path to fetch is queued, and the page then fetches
    // the body through the velmo scheme (serve_reply_body).
    if (reply_json.size() >= REPLY_BODY_MIN_SIZE && state_->bodies) {
        const std::string path = state_->bodies->put(std::move(reply_json), state_->page);
        std::optional<double> held_ms;
#if VELMO_TEST_HOOKS
        // Test builds report how long the command waited, from its message's arrival until its
        // body was stored.
        held_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() -
                                                            state_->received)
                      .count();
#endif
        state_->queue->push({body_item(state_->id, path, held_ms), state_->page});
        return;
    }
    // A smaller reply goes inline in the batch.
    state_->queue->push({reply_item(state_->id, true, reply_json), state_->page});
}

#if VELMO_TEST_HOOKS
void Reply::resolve_inline(std::string reply_json) const {
    if (!state_ || state_->done.exchange(true)) return;
    state_->queue->push({reply_item(state_->id, true, reply_json), state_->page});
}
#endif

// Rejections always go inline, whatever their length.
void Reply::reject(std::string error_text) const {
    if (!state_ || state_->done.exchange(true)) return;
    state_->queue->push({reply_item(state_->id, false, error_text), state_->page});
}

// token_ and channel_ come from two separate make_bridge_token calls; the channel keeps the first
// 16 characters of its own.
DesktopHost::DesktopHost(HostOptions options)
    : options_(std::move(options)),
      token_(make_bridge_token()),
      channel_(make_bridge_token().substr(0, 16)),
      impl_(std::make_unique<Impl>()) {}

DesktopHost::~DesktopHost() {
    // Closing the queue first makes later pushes from other threads fail instead of queueing for a
    // host that is going away.
    if (queue_) queue_->close();
    // The window is still set only if it was never destroyed; window_destroyed clears it
    // otherwise. The context and the content manager are references kept in Impl.
    if (impl_->window != nullptr) gtk_widget_destroy(GTK_WIDGET(impl_->window));
    if (impl_->context != nullptr) g_object_unref(impl_->context);
    if (impl_->content != nullptr) g_object_unref(impl_->content);
}

// The state holds its own references to the queue and the body store, so a Reply kept on another
// thread still points at live objects. The generation is read now: a command received from page 3
// is answered for page 3, even if it is resolved after a reload.
Reply Impl::make_reply(DesktopHost& host, std::uint64_t id) {
    auto state = std::make_shared<Reply::State>();
    state->queue = host.queue_;
    state->bodies = host.bodies_;
    state->id = id;
    state->page = host.page_generation_.load();
    state->received = std::chrono::steady_clock::now();
    return Reply(std::move(state));
}

void Impl::deliver(DesktopHost& host, std::vector<QueuedItem> items) {
    // After window_destroyed the view is null and queued items are dropped.
    if (host.impl_->view == nullptr) return;
    // Nothing reaches a page that is not our own (the window may have been sent elsewhere).
    const char* uri = webkit_web_view_get_uri(host.impl_->view);
    if (uri == nullptr || !std::string_view(uri).starts_with(APP_PAGE_PREFIX)) return;
    // Events are pushed with page 0 and always go out; replies go out only for the current
    // generation. With generation 4, a reply made under 3 is dropped, and an event sent with it
    // still goes.
    const std::uint64_t page = host.page_generation_.load();
    std::vector<std::string> texts;
    texts.reserve(items.size());
    for (auto& item : items) {
        if (item.page == 0 || item.page == page) texts.push_back(std::move(item.json));
    }
    if (texts.empty()) return;
    const std::string batch = batch_text(texts);
    GVariantBuilder args;
    g_variant_builder_init(&args, G_VARIANT_TYPE("a{sv}"));
    // The dictionary key becomes the name under which DELIVER_FUNCTION_BODY reads the batch
    // string.
    g_variant_builder_add(&args, "{sv}", "batch", g_variant_new_string(batch.c_str()));
    // WebKit reads the arguments but never sinks a floating reference: left floating, every
    // batch (and its serialised copy) would stay in memory for good. Own it and let it go here.
    GVariant* arguments = g_variant_ref_sink(g_variant_builder_end(&args));
    // The function runs in BRIDGE_WORLD, with a source URL naming it in the engine's messages, no
    // cancellable and no user data.
    webkit_web_view_call_async_javascript_function(
        host.impl_->view, DELIVER_FUNCTION_BODY.data(),
        static_cast<gssize>(DELIVER_FUNCTION_BODY.size()), arguments, BRIDGE_WORLD.data(),
        "velmo://localhost/bridge", nullptr,
        [](GObject* view, GAsyncResult* result, gpointer) {
            GError* error = nullptr;
            JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
                WEBKIT_WEB_VIEW(view), result, &error);
            // A page still loading has no receiver yet; its items are lost with the old page.
            if (error != nullptr) g_error_free(error);
            if (value != nullptr) g_object_unref(value);
        },
        nullptr);
    // Releases the reference taken by g_variant_ref_sink above.
    g_variant_unref(arguments);
}

namespace {

// On a missing or non-string property this sets *ok to false and returns "". Nothing here sets it
// back to true, so one flag can be shared by several calls and any miss fails them all.
std::string js_string_property(JSCValue* object, const char* name, bool* ok) {
    JSCValue* value = jsc_value_object_get_property(object, name);
    std::string out;
    if (value != nullptr && jsc_value_is_string(value)) {
        char* text = jsc_value_to_string(value);
        out = text;
        g_free(text);
    } else {
        *ok = false;
    }
    if (value != nullptr) g_object_unref(value);
    return out;
}

void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result,
                       gpointer user_data) {
    auto& host = *static_cast<DesktopHost*>(user_data);
    JSCValue* message = webkit_javascript_result_get_js_value(result);
    // A message from the bridge world's "velmo" handler must be an object with string token, cmd
    // and args and a numeric id.
    if (message == nullptr || !jsc_value_is_object(message)) return;
    bool ok = true;
    const std::string token = js_string_property(message, "token", &ok);
    const std::string cmd = js_string_property(message, "cmd", &ok);
    std::string args = js_string_property(message, "args", &ok);
    JSCValue* id_value = jsc_value_object_get_property(message, "id");
    // A missing or non-number id stays -1 and is refused below.
    double id = -1;
    if (id_value != nullptr && jsc_value_is_number(id_value)) id = jsc_value_to_double(id_value);
    if (id_value != nullptr) g_object_unref(id_value);
    const char* uri = webkit_web_view_get_uri(Impl::view_of(host));
    // The id must be a whole number from 1 to the bound, so the cast to uint64 keeps its value. 0
    // fails, and 2.5 fails because the cast gives 2. The token and the view's current URI must
    // also pass accept_bridge_message. A refused message gets no answer at all.
    if (!ok || id < 1 || id > 9007199254740991.0 ||
        id != static_cast<double>(static_cast<std::uint64_t>(id)) ||
        !Impl::accept(host, token, uri == nullptr ? "" : uri)) {
        return;  // not from our bridge: nothing to answer
    }
    Impl::route(host, cmd, std::move(args), static_cast<std::uint64_t>(id));
}

// A large reply's body, lent to WebKit without a copy; only our own page may take it, once.
void serve_reply_body(DesktopHost& host, WebKitURISchemeRequest* request, std::string_view uri) {
    // The body goes only to this host's own view while it shows the app page. A request from
    // anywhere else, or for an unknown path, gets not found.
    WebKitWebView* asking = webkit_uri_scheme_request_get_web_view(request);
    const char* page = asking == nullptr ? nullptr : webkit_web_view_get_uri(asking);
    std::shared_ptr<const std::string> body;
    if (asking == Impl::view_of(host) && page != nullptr &&
        std::string_view(page).starts_with(APP_PAGE_PREFIX)) {
        // take removes the body, so a second request for the same URI finds nothing.
        body = Impl::take_reply_body(host, uri);
    }
    if (!body) {
        GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no such reply");
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    // A heap copy of the shared pointer keeps the string alive while the GBytes points into it
    // without copying. The free function deletes it once the bytes are released.
    auto* owner = new std::shared_ptr<const std::string>(body);
    GBytes* bytes = g_bytes_new_with_free_func(
        body->data(), body->size(),
        [](gpointer kept) { delete static_cast<std::shared_ptr<const std::string>*>(kept); },
        owner);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(body->size()));
    webkit_uri_scheme_response_set_content_type(response, "application/json");
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", "application/json");
    // no-store asks the engine not to keep a one-time body in its cache.
    soup_message_headers_append(headers, "Cache-Control", "no-store");
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

void on_scheme_request(WebKitURISchemeRequest* request, gpointer user_data) {
    auto& host = *static_cast<DesktopHost*>(user_data);
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    const char* path = webkit_uri_scheme_request_get_path(request);
    if (path != nullptr && std::string_view(path).starts_with(REPLY_BODY_PATH_PREFIX)) {
        serve_reply_body(host, request, uri == nullptr ? "" : uri);
        return;
    }
    SchemeResponse answer = Impl::serve(host, uri == nullptr ? "" : uri);
    // g_bytes_new copies the body, so answer can go out of scope when this function returns.
    GBytes* bytes = g_bytes_new(answer.body.data(), answer.body.size());
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(answer.body.size()));
    webkit_uri_scheme_response_set_status(response, static_cast<guint>(answer.status), nullptr);
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    for (const auto& [name, value] : answer.headers) {
        soup_message_headers_append(headers, name.c_str(), value.c_str());
        // A Content-Type header, matched in any letter case, also sets the response's content
        // type.
        if (g_ascii_strcasecmp(name.c_str(), "Content-Type") == 0) {
            webkit_uri_scheme_response_set_content_type(response, value.c_str());
        }
    }
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer) {
    // Only navigations and new-window requests are judged here. Other decisions return FALSE and
    // get WebKit's default handling.
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
        type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        return FALSE;
    }
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    const std::string_view target = uri == nullptr ? "" : uri;
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        // No second window ever opens inside the app; a user's click on a web address goes to
        // the default browser.
        if (opener_allows(target) && webkit_navigation_action_is_user_gesture(action)) {
            // An empty Reply: the result of opening the address is reported to no one.
            Impl::launch_default(std::string(target), Reply());
        }
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    // Any other navigation in the view must pass allow_navigation; refused ones are ignored. FALSE
    // lets WebKit go ahead with allowed ones.
    if (!allow_navigation(target)) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    return FALSE;
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer user_data) {
    auto& host = *static_cast<DesktopHost*>(user_data);
    // Each commit starts a new page generation, and each finished load may report on_loaded.
    if (event == WEBKIT_LOAD_COMMITTED) Impl::next_page(host);
    if (event == WEBKIT_LOAD_FINISHED) Impl::loaded(host);
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session,
                           gpointer user_data) {
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, PRODUCT_NAME.data());
    webkit_application_info_set_version(info, 0, 8, 8);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    // WebDriver is handed this host's existing view instead of a new one, so it drives the real
    // window.
    g_signal_connect(session, "create-web-view",
                     G_CALLBACK(+[](WebKitAutomationSession*, gpointer data) -> WebKitWebView* {
                         return Impl::view_of(*static_cast<DesktopHost*>(data));
                     }),
                     user_data);
}

// The theme's background under the view and in the view until the page paints its own, so the
// first frames are never the toolkit's light grey or WebKit's white.
void paint_background(DesktopHost& host) {
    GdkRGBA colour{};
    gdk_rgba_parse(&colour, WINDOW_BACKGROUND.data());
    webkit_web_view_set_background_color(Impl::view_of(host), &colour);
}

void paint_window_background(GtkWindow* window) {
    // The rule applies to this window only, at application priority; the style context keeps the
    // provider, so the local reference is released below.
    GtkCssProvider* css = gtk_css_provider_new();
    const std::string rule = "window { background-color: " + std::string(WINDOW_BACKGROUND) + "; }";
    gtk_css_provider_load_from_data(css, rule.c_str(), -1, nullptr);
    gtk_style_context_add_provider(gtk_widget_get_style_context(GTK_WIDGET(window)),
                                   GTK_STYLE_PROVIDER(css),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(css);
}

}  // namespace

// Steps run in order: folders, host, queue, web context and scheme, content manager and scripts,
// view and its signals, then the window. An error after the host exists returns early, and the
// unique_ptr's destructor releases what was made.
std::expected<std::unique_ptr<DesktopHost>, std::string> DesktopHost::create(HostOptions options) {
    const std::filesystem::path data = options.data_dir / "webview";
    const std::filesystem::path cache = options.cache_dir / "webview";
    if (auto made = make_private_dir(data); !made) return std::unexpected(made.error());
    if (auto made = make_private_dir(cache); !made) return std::unexpected(made.error());

    std::unique_ptr<DesktopHost> host(new DesktopHost(std::move(options)));
    DesktopHost* self = host.get();
    // Batches are delivered on the default main context. The lambda keeps a raw self pointer, and
    // the queue is closed both in the destructor and in window_destroyed.
    host->queue_ = MainQueue::create(
        g_main_context_default(),
        [self](std::vector<QueuedItem> items) { Impl::deliver(*self, std::move(items)); });

    WebKitWebsiteDataManager* manager = WEBKIT_WEBSITE_DATA_MANAGER(
        g_object_new(WEBKIT_TYPE_WEBSITE_DATA_MANAGER, "base-data-directory", data.c_str(),
                     "base-cache-directory", cache.c_str(), nullptr));
    WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager);
    // The context keeps the manager, so the local reference goes.
    g_object_unref(manager);
    host->impl_->context = context;
    // DOCUMENT_VIEWER is WebKit's cache model with the least caching.
    webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    // self is the scheme handler's user data and there is no destroy notify; the context is
    // released only in the host's destructor.
    webkit_web_context_register_uri_scheme(context, "velmo", on_scheme_request, self, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, "velmo");
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "velmo");
    if (host->options_.automation) {
        webkit_web_context_set_automation_allowed(context, TRUE);
        g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), self);
    }

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    host->impl_->content = content;
    // The signal detail names the handler, so it has to match BRIDGE_HANDLER, which is registered
    // below.
    g_signal_connect(content, "script-message-received::velmo", G_CALLBACK(on_script_message),
                     self);
    // Registering the handler in BRIDGE_WORLD means only scripts of that world can post commands.
    if (!webkit_user_content_manager_register_script_message_handler_in_world(
            content, BRIDGE_HANDLER.data(), BRIDGE_WORLD.data())) {
        return std::unexpected("cannot register the command bridge");
    }
    // A null world means the page's own world. Every script goes into the top frame only, at
    // document start, and only on pages matching APP_PAGE_PATTERNS.
    const auto add_script = [&](const std::string& source, const char* world) {
        WebKitUserScript* script =
            world == nullptr
                ? webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                         WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
                                         APP_PAGE_PATTERNS, nullptr)
                : webkit_user_script_new_for_world(source.c_str(),
                                                   WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
                                                   world, APP_PAGE_PATTERNS, nullptr);
        webkit_user_content_manager_add_script(content, script);
        webkit_user_script_unref(script);
    };
    if (host->options_.test_hooks) add_script(CSP_RECORDER_SCRIPT, nullptr);
    // The probe's handler and script are added only when their callback is set. The first-frame
    // message goes through Impl::first_frame, and the real-state one calls the option directly.
    if (host->options_.on_first_frame) {
        const std::string signal = "script-message-received::" + std::string(FIRST_FRAME_HANDLER);
        g_signal_connect(
            content, signal.c_str(),
            G_CALLBACK(+[](WebKitUserContentManager*, WebKitJavascriptResult*, gpointer data) {
                Impl::first_frame(*static_cast<DesktopHost*>(data));
            }),
            self);
        webkit_user_content_manager_register_script_message_handler(content,
                                                                    FIRST_FRAME_HANDLER.data());
        add_script(FIRST_FRAME_SCRIPT, nullptr);
    }
    if (host->options_.on_real_state) {
        const std::string signal = "script-message-received::" + std::string(REAL_STATE_HANDLER);
        g_signal_connect(
            content, signal.c_str(),
            G_CALLBACK(+[](WebKitUserContentManager*, WebKitJavascriptResult*, gpointer data) {
                auto& host = *static_cast<DesktopHost*>(data);
                if (host.options_.on_real_state) host.options_.on_real_state();
            }),
            self);
        webkit_user_content_manager_register_script_message_handler(content,
                                                                    REAL_STATE_HANDLER.data());
        add_script(REAL_STATE_SCRIPT, nullptr);
    }
    // Both scripts share the channel; only the bridge world's script holds the token.
    add_script(page_world_script(host->channel_), nullptr);
    add_script(bridge_world_script(host->channel_, host->token_), BRIDGE_WORLD.data());

    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_javascript_can_access_clipboard(settings, TRUE);
    // Developer extras and console output to stdout are on only with test_hooks.
    webkit_settings_set_enable_developer_extras(settings, host->options_.test_hooks);
    if (host->options_.test_hooks) {
        webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
    }
    // The web context, the content manager and the automation flag are given when the view is
    // built.
    host->impl_->view = WEBKIT_WEB_VIEW(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content,
                     "settings", settings, "is-controlled-by-automation",
                     host->options_.automation ? TRUE : FALSE, nullptr));
    g_object_unref(settings);
    // paint_background needs the view, so it runs only after the view is built.
    paint_background(*host);
    g_signal_connect(host->impl_->view, "decide-policy", G_CALLBACK(on_decide_policy), self);
    g_signal_connect(host->impl_->view, "load-changed", G_CALLBACK(on_load_changed), self);
    // window.open reaches the host here: no second view is ever made, and a user's click on a
    // web address goes to the default browser.
    g_signal_connect(
        host->impl_->view, "create",
        G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction* action, gpointer) -> GtkWidget* {
            const char* uri =
                webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
            if (uri != nullptr && opener_allows(uri) &&
                webkit_navigation_action_is_user_gesture(action)) {
                Impl::launch_default(uri, Reply());
            }
            // Returning null means no view is made, so the request ends here.
            return nullptr;
        }),
        nullptr);
    g_signal_connect(host->impl_->view, "close", G_CALLBACK(+[](WebKitWebView*, gpointer data) {
                         // A window.close() from the page destroys the GTK window straight away:
                         // this takes the destroy path (window_destroyed), not delete-event, so
                         // storage is not flushed first.
                         GtkWindow* window = Impl::window_of(*static_cast<DesktopHost*>(data));
                         if (window != nullptr) gtk_widget_destroy(GTK_WIDGET(window));
                     }),
                     self);
    // Both need impl_->view, so they come after the view is built.
    Impl::connect_drag_and_drop(*host);
    Impl::connect_downloads(*host);

    host->impl_->window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    gtk_window_set_title(host->impl_->window, PRODUCT_NAME.data());
    paint_window_background(host->impl_->window);
    gtk_window_set_default_size(host->impl_->window, DEFAULT_WIDTH, DEFAULT_HEIGHT);
    GdkGeometry hints{};
    hints.min_width = MIN_WIDTH;
    hints.min_height = MIN_HEIGHT;
    // Hints on the window and a size request on the view keep both from shrinking below MIN_WIDTH
    // by MIN_HEIGHT.
    gtk_window_set_geometry_hints(host->impl_->window, nullptr, &hints, GDK_HINT_MIN_SIZE);
    gtk_widget_set_size_request(GTK_WIDGET(host->impl_->view), MIN_WIDTH, MIN_HEIGHT);
    gtk_window_set_position(host->impl_->window, GTK_WIN_POS_CENTER);
    // window_icon may give nothing, and then GTK's default stays. A default icon also applies to
    // windows made later.
    if (GdkPixbuf* icon = window_icon()) {
        gtk_window_set_default_icon(icon);
        g_object_unref(icon);
    }
    gtk_container_add(GTK_CONTAINER(host->impl_->window), GTK_WIDGET(host->impl_->view));
    // Closing the window first lets the page's last storage writes land.
    g_signal_connect(host->impl_->window, "delete-event",
                     G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
                         auto& host = *static_cast<DesktopHost*>(data);
                         // A second close request while storage is flushing is swallowed. TRUE
                         // keeps GTK from destroying the window now; it is destroyed only in
                         // flush_storage's callback.
                         if (host.impl_->closing) return TRUE;
                         host.impl_->closing = true;
                         Impl::flush_storage(host, [&host] {
                             // The page may have closed the window meanwhile.
                             if (GtkWindow* window = Impl::window_of(host))
                                 gtk_widget_destroy(GTK_WIDGET(window));
                         });
                         return TRUE;
                     }),
                     self);
    g_signal_connect(host->impl_->window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                         // Every end of the window, by close button, page, close() or signal,
                         // comes through here.
                         Impl::window_destroyed(*static_cast<DesktopHost*>(data));
                     }),
                     self);
    return host;
}

std::expected<void, std::string> DesktopHost::init_toolkit(int& argc, char**& argv) {
    // gtk_init_check removes the options GTK knows from argc and argv.
    if (!gtk_init_check(&argc, &argv)) return std::unexpected(std::string(NO_DISPLAY_TEXT));
    return {};
}

void DesktopHost::load() {
    // The view is null once the window is gone, and then there is nothing to load.
    if (impl_->view == nullptr) return;
    webkit_web_view_load_uri(impl_->view, APP_START_URL.data());
}

void DesktopHost::show() {
    if (impl_->window == nullptr) return;
    gtk_widget_show_all(GTK_WIDGET(impl_->window));
}

void DesktopHost::close() {
    // gtk_window_close sends delete-event, so close() flushes storage just as the close button
    // does.
    if (impl_->window != nullptr) gtk_window_close(impl_->window);
}

#if VELMO_TEST_HOOKS
namespace {

// A JSON value as the GVariant WebKit turns into the same JavaScript value: objects as a{sv},
// arrays as av.
GVariant* variant_of(const contract::Value& value) {
    // Recursive. The builders take the children's floating references. Signed and unsigned
    // integers both become int64 through get<std::int64_t>. Null and any other type become an
    // empty maybe of string.
    switch (value.type()) {
        case contract::Value::value_t::object: {
            GVariantBuilder members;
            g_variant_builder_init(&members, G_VARIANT_TYPE("a{sv}"));
            for (auto member = value.begin(); member != value.end(); ++member) {
                g_variant_builder_add(&members, "{sv}", member.key().c_str(),
                                      variant_of(member.value()));
            }
            return g_variant_builder_end(&members);
        }
        case contract::Value::value_t::array: {
            GVariantBuilder items;
            g_variant_builder_init(&items, G_VARIANT_TYPE("av"));
            for (const auto& item : value) g_variant_builder_add(&items, "v", variant_of(item));
            return g_variant_builder_end(&items);
        }
        case contract::Value::value_t::string:
            return g_variant_new_string(value.get_ref<const std::string&>().c_str());
        case contract::Value::value_t::boolean:
            return g_variant_new_boolean(value.get<bool>());
        case contract::Value::value_t::number_integer:
        case contract::Value::value_t::number_unsigned:
            return g_variant_new_int64(value.get<std::int64_t>());
        case contract::Value::value_t::number_float:
            return g_variant_new_double(value.get<double>());
        default:
            return g_variant_new_maybe(G_VARIANT_TYPE_STRING, nullptr);
    }
}

using BenchDone = std::function<void(std::optional<std::string>)>;

void bench_finished(GObject* view, GAsyncResult* result, gpointer data, bool call) {
    // Takes back the heap callback made in bench_deliver, so it is freed after this call on
    // success or failure. call picks the finish function that matches how the script was started.
    std::unique_ptr<BenchDone> done(static_cast<BenchDone*>(data));
    GError* error = nullptr;
    JSCValue* value =
        call ? webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result,
                                                                     &error)
             : webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error);
    std::optional<std::string> failure;
    if (error != nullptr) {
        failure = error->message;
        g_error_free(error);
    }
    if (value != nullptr) g_object_unref(value);
    (*done)(std::move(failure));
}

}  // namespace

void DesktopHost::bench_deliver(std::string_view road, std::string_view json,
                                std::function<void(std::optional<std::string>)> done) {
    // The callback goes onto the heap because the GIO callback owns it until bench_finished runs.
    auto* waiting = new BenchDone(std::move(done));
    if (road == "native") {
        auto value = contract::parse_json_text(json);
        if (!value) {
            // Parse failure: the callback is freed here and done hears the parser's text before
            // bench_deliver returns.
            std::unique_ptr<BenchDone> owned(waiting);
            (*owned)(value.error());
            return;
        }
        GVariantBuilder args;
        g_variant_builder_init(&args, G_VARIANT_TYPE("a{sv}"));
        g_variant_builder_add(&args, "{sv}", "value", variant_of(*value));
        GVariant* arguments = g_variant_ref_sink(g_variant_builder_end(&args));
        // value is the dictionary key above; returning true gives the call a result.
        constexpr std::string_view body = "window.__velmoBenchValue = value; return true;";
        // A null world runs the function in the page's own world, where __velmoBenchValue is read.
        webkit_web_view_call_async_javascript_function(
            impl_->view, body.data(), static_cast<gssize>(body.size()), arguments, nullptr, nullptr,
            nullptr,
            [](GObject* view, GAsyncResult* result, gpointer data) {
                bench_finished(view, result, data, true);
            },
            waiting);
        g_variant_unref(arguments);
        return;
    }
    // A call with the literal as its argument, as the engine's JSONP path takes it whole; the
    // benchmark's page defines the function.
    std::string script = "__velmoBenchTake(";
    script.append(json);
    script += ')';
    // No world name and no source URL: the script runs in the page's own world, where the
    // benchmark defines __velmoBenchTake.
    webkit_web_view_evaluate_javascript(
        impl_->view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
        [](GObject* view, GAsyncResult* result, gpointer data) {
            bench_finished(view, result, data, false);
        },
        waiting);
}

std::expected<void, std::string> DesktopHost::capture_png(const std::filesystem::path& file) {
    // Reads the window back from the X server: WebKit's own snapshot path does not finish under
    // Xvfb.
    GdkWindow* window =
        impl_->window == nullptr ? nullptr : gtk_widget_get_window(GTK_WIDGET(impl_->window));
    // Before show() the window has no GdkWindow, so shot stays null and the result is
    // NO_WINDOW_TEXT.
    GdkPixbuf* shot = window == nullptr
                          ? nullptr
                          : gdk_pixbuf_get_from_window(window, 0, 0, gdk_window_get_width(window),
                                                       gdk_window_get_height(window));
    GError* error = nullptr;
    std::expected<void, std::string> saved;
    // A failed save sets error, so the toolkit's text wins; NO_WINDOW_TEXT is used only when
    // nothing was captured.
    if (shot == nullptr || !gdk_pixbuf_save(shot, file.c_str(), "png", &error, nullptr)) {
        saved = std::unexpected(std::string(error != nullptr ? error->message : NO_WINDOW_TEXT));
    }
    if (error != nullptr) g_error_free(error);
    if (shot != nullptr) g_object_unref(shot);
    return saved;
}
#endif

void DesktopHost::run() {
    // After window_destroyed there is nothing to run for.
    if (impl_->window == nullptr) return;
    // A signal takes the close path after the page's last storage writes landed; a second one
    // does not wait.
    const auto on_signal = +[](gpointer data) -> gboolean {
        auto& host = *static_cast<DesktopHost*>(data);
        if (host.impl_->closing) {
            host.quit();
        } else {
            host.impl_->closing = true;
            Impl::flush_storage(host, [&host] { host.quit(); });
        }
        // CONTINUE keeps each handler installed, so a second signal during the flush quits at
        // once.
        return G_SOURCE_CONTINUE;
    };
    const guint sources[] = {g_unix_signal_add(SIGINT, on_signal, this),
                             g_unix_signal_add(SIGTERM, on_signal, this),
                             g_unix_signal_add(SIGHUP, on_signal, this)};
    // running_ lets quit() call gtk_main_quit only while the loop is running, so a quit before or
    // after run() does nothing.
    running_ = true;
    gtk_main();
    running_ = false;
    // The signal sources are removed once the loop ends.
    for (guint id : sources) g_source_remove(id);
}

void DesktopHost::quit() {
    if (running_) gtk_main_quit();
}

std::expected<void, std::string> DesktopHost::emit(std::string_view event,
                                                   std::string payload_json) {
    // Events carry page 0, so they go to whichever page is current at delivery. push fails once
    // the queue is closed, after the window is gone or in the destructor.
    if (!queue_->push({event_item(event, payload_json), 0})) {
        return std::unexpected(std::string("the window is closed"));
    }
    return {};
}

std::expected<void, std::string> DesktopHost::emit_replaceable(std::string_view event,
                                                               std::string payload_json,
                                                               std::string key) {
    // The key is the item's third field; the queue merges items that share it.
    if (!queue_->push({event_item(event, payload_json), 0, std::move(key)})) {
        return std::unexpected(std::string("the window is closed"));
    }
    return {};
}

void Impl::window_destroyed(DesktopHost& host) {
    // Clearing both makes deliver, load, show, close, run, capture_png and the destructor skip the
    // dead widgets.
    host.impl_->window = nullptr;
    host.impl_->view = nullptr;
    host.queue_->close();
    host.quit();
}

void Impl::next_page(DesktopHost& host) {
    // The increment returns the new value. The generation starts at 1, so the first load's commit
    // makes it 2 and drops every body stored under 1.
    const std::uint64_t page = ++host.page_generation_;
    host.bodies_->drop_before(page);
    if (host.options_.on_page) host.options_.on_page(page);
}

void Impl::first_frame(DesktopHost& host) {
    if (host.options_.on_first_frame) host.options_.on_first_frame();
}

void Impl::loaded(DesktopHost& host) {
    const char* uri =
        host.impl_->view == nullptr ? nullptr : webkit_web_view_get_uri(host.impl_->view);
    // on_loaded is reported only when the finished page is our own app page.
    if (uri != nullptr && std::string_view(uri).starts_with(APP_PAGE_PREFIX) &&
        host.options_.on_loaded) {
        host.options_.on_loaded();
    }
}

std::shared_ptr<const std::string> Impl::take_reply_body(DesktopHost& host, std::string_view uri) {
    return host.bodies_->take(uri);
}

bool Impl::accept(DesktopHost& host, std::string_view token, std::string_view uri) {
    return accept_bridge_message(host.token_, token, uri);
}

SchemeResponse Impl::serve(DesktopHost& host, std::string_view uri) {
    // Without a serve callback every request gets 404, text/plain and an empty body.
    if (!host.options_.serve) return {404, {{"Content-Type", "text/plain"}}, {}};
    return host.options_.serve(uri);
}

}  // namespace velmo::desktop
