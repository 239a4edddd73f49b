// The desktop window: one GtkWindow with one WebKitWebView showing the embedded front end at
// velmo://localhost/, the command bridge, host services, navigation guard and drag-and-drop.
//
// GTK, GDK and WebKit stay behind this interface: callers never see the window or the view.
//
// Threads: init_toolkit(), create(), load(), show(), close() and run() on the GTK main thread;
// emit() and Reply from any thread. Everything the page hears goes through one main-thread queue in
// order (see bridge.hpp for the protocol).
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/desktop/bridge.hpp"
#include "platform/desktop/host_services.hpp"
#include "platform/desktop/navigation.hpp"

namespace velmo::desktop {

inline constexpr int DEFAULT_WIDTH = 1440;
inline constexpr int DEFAULT_HEIGHT = 900;
inline constexpr int MIN_WIDTH = 760;
inline constexpr int MIN_HEIGHT = 560;
inline constexpr std::string_view APP_START_URL = "velmo://localhost/";
// The window's and the view's colour until the page paints: the front end's dark background
// (`--bg` in frontend/src/styles.css), so no white frame shows while the page loads.
inline constexpr std::string_view WINDOW_BACKGROUND = "#0e0f10";

// Failure texts of init_toolkit() and capture_png().
inline constexpr std::string_view NO_DISPLAY_TEXT = "cannot open the display";
inline constexpr std::string_view NO_WINDOW_TEXT = "no window to capture";

class MainQueue;

// Answers one invocation from the page, exactly once (later calls do nothing). Copyable;
// resolve/reject from any thread.
class Reply {
  public:
    Reply() = default;
    void resolve(std::string reply_json) const;
    void reject(std::string error_text) const;
#if VELMO_TEST_HOOKS
    // resolve() by the road every reply took before large ones were fetched: inline in the
    // batch whatever its size (the delivery benchmark's comparison). Test builds only.
    void resolve_inline(std::string reply_json) const;
#endif
    // The page generation of the page that invoked (0 for an empty Reply).
    std::uint64_t page() const noexcept;

  private:
    friend class DesktopHost;
    struct State;
    explicit Reply(std::shared_ptr<State> state) : state_(std::move(state)) {}
    std::shared_ptr<State> state_;
};

struct SchemeResponse {
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    std::vector<std::uint8_t> body;
};

struct DragPosition {
    double x = 0;
    double y = 0;
};

struct HostOptions {
    std::filesystem::path data_dir;   // the web view keeps its storage in <data_dir>/webview
    std::filesystem::path cache_dir;  // and its cache in <cache_dir>/webview
    bool automation = false;          // let WebKitWebDriver drive the window
    bool test_hooks = false;          // console to stdout, policy-violation recorder
    // Answers every request of velmo://localhost. Main thread.
    std::function<SchemeResponse(std::string_view url)> serve;
    // Every invocation whose name is not "plugin:…". Main thread; must not block.
    std::function<void(std::string name, std::string args_json, Reply reply)> invoke;
    // Files released over the window, before the page hears of the drop. Main thread.
    std::function<void(const std::vector<std::string>& paths)> on_drop;
    // Our page finished loading. Main thread.
    std::function<void()> on_loaded;
    // Test builds: the first frame showing the page's rendered root was painted (see
    // first_frame.hpp). Main thread.
    std::function<void()> on_first_frame;
    // Test builds: the first frame showing the session's real state was painted. Main thread.
    std::function<void()> on_real_state;
    // A new page was committed in the view (the first load, a reload or another page) and is
    // now page generation `page`: replies and events of every earlier page are dropped, and
    // what those pages started should end. Main thread; must not block.
    std::function<void(std::uint64_t page)> on_page;
    // Extra "plugin:" services for test builds: return true when handled. Main thread.
    std::function<bool(std::string_view name, const std::string& args_json, Reply reply)>
        test_service;
};

class DesktopHost {
  public:
    // Starts the toolkit, taking its own options out of the command line. Fails with
    // NO_DISPLAY_TEXT when no display can be opened. The main thread, once, before create().
    static std::expected<void, std::string> init_toolkit(int& argc, char**& argv);

    // Builds the web context (storage folders made with mode 0700), the window and the view,
    // hidden and without loading anything. Fails with a description when a folder cannot be
    // made or the scheme cannot be registered. Main thread, after init_toolkit().
    static std::expected<std::unique_ptr<DesktopHost>, std::string> create(HostOptions options);
    ~DesktopHost();
    DesktopHost(const DesktopHost&) = delete;
    DesktopHost& operator=(const DesktopHost&) = delete;

    // Starts loading the front end, shown or not: the web process starts while the caller ends
    // its own set-up, and nothing the page asks is handled before run(). Main thread.
    void load();
    // Centres and shows the window. Main thread.
    void show();

    // Closes the window as its close button does (so run() ends through the close path);
    // nothing once it is gone. Main thread.
    void close();

#if VELMO_TEST_HOOKS
    // Writes what the window shows now as a PNG file. Fails with NO_WINDOW_TEXT before the
    // window is shown or after it is gone, or with the toolkit's text when the file cannot be
    // written. Main thread; test builds only.
    std::expected<void, std::string> capture_png(const std::filesystem::path& file);

    // Sets `window.__velmoBenchValue` in our page's own world to the value of the compact JSON
    // `json`, by `road`: "literal" (one script whose source holds the text, the argument of the
    // page's `__velmoBenchTake`, which the benchmark defines) or "native" (a
    // function call whose argument is the value itself, built here as a GVariant); the
    // delivery benchmark times both against the host's roads. `done` gets nothing once the
    // page has run it, or the engine's text. Main thread; test builds only.
    void bench_deliver(std::string_view road, std::string_view json,
                       std::function<void(std::optional<std::string> failure)> done);
#endif

    // Runs the GTK loop until the window is closed or quit() is called. Main thread.
    void run();

    // Ends run() (window close, SIGINT, SIGTERM, SIGHUP take this path). Main thread.
    void quit();

    // Queues `event` with its compact JSON payload for the page. Fails once the window is gone.
    // Any thread; never blocks on the main thread.
    std::expected<void, std::string> emit(std::string_view event, std::string payload_json);
    // As emit, for a state that a later one under the same non-empty `key` replaces whole: the
    // queue keeps only the latest of a key among items with nothing else between them, and
    // holds such items up to UPDATE_HOLD (main_queue.hpp) unless something else comes first.
    std::expected<void, std::string> emit_replaceable(std::string_view event,
                                                      std::string payload_json, std::string key);

    // The same path a real drop takes (grants first, then the page event). Main thread.
    void handle_drop(const std::vector<std::string>& paths, DragPosition position);
    void handle_drag_event(std::string_view kind, const std::vector<std::string>& paths,
                           DragPosition position);

    // Implementation details reachable from GTK callbacks.
    struct Impl;

  private:
    explicit DesktopHost(HostOptions options);

    HostOptions options_;
    std::string token_;
    std::string channel_;
    std::shared_ptr<MainQueue> queue_;
    std::shared_ptr<ReplyBodies> bodies_ = std::make_shared<ReplyBodies>();
    std::atomic<std::uint64_t> page_generation_{1};
    std::unique_ptr<Impl> impl_;
    bool running_ = false;

    friend class Reply;
};

}  // namespace velmo::desktop
