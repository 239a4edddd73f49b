// main -> run: the start-up order, its failure texts, the event loop and the close path.
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <thread>

#include "app/app.hpp"
#include "app/test_hooks.hpp"
#include "background/blocking_pool.hpp"
#include "catalog/commands.hpp"
#include "dropped_files/commands.hpp"
#include "lib/app_context.hpp"
#include "lib/assets/assets.hpp"
#include "lib/dispatch.hpp"
#include "platform/app_paths.hpp"
#include "platform/clock.hpp"
#include "platform/desktop/desktop.hpp"
#include "platform/desktop/opener.hpp"
#include "platform/environment.hpp"
#include "platform/process_record.hpp"
#include "ruvo/commands.hpp"

namespace velmo::app {

namespace {

[[noreturn]] void stop(std::string_view text) {
    std::fprintf(stderr, "%.*s\n", static_cast<int>(text.size()), text.data());
    std::fflush(stderr);
    std::fflush(stdout);
    ::_exit(STARTUP_FAILURE_STATUS);
}

// Events reach the page through the window once it exists.
class WindowEvents final : public EventEmitter {
  public:
    std::expected<void, std::string> emit(std::string_view event,
                                          std::string payload_json) override {
        desktop::DesktopHost* host = host_.load();
        if (host == nullptr) return std::unexpected(std::string("the window is not open"));
        return host->emit(event, std::move(payload_json));
    }
    std::expected<void, std::string> emit_replaceable(std::string_view event,
                                                      std::string payload_json,
                                                      std::string key) override {
        desktop::DesktopHost* host = host_.load();
        if (host == nullptr) return std::unexpected(std::string("the window is not open"));
        return host->emit_replaceable(event, std::move(payload_json), std::move(key));
    }
    void attach(desktop::DesktopHost* host) { host_.store(host); }

  private:
    std::atomic<desktop::DesktopHost*> host_{nullptr};
};

desktop::SchemeResponse serve_embedded(std::string_view url) {
    assets::Response r = assets::serve(url);
    return {r.status, std::move(r.headers), std::move(r.body)};
}

struct Folders {
    std::filesystem::path data;
    std::filesystem::path cache;
};

// The window's configuration, built on its own thread with a large stack (the embedded table
// and policy are assembled there). Fails with the thread's creation error.
std::expected<desktop::HostOptions, std::string> build_context(const Folders& folders,
                                                               bool automation) {
    struct Job {
        const Folders* folders;
        bool automation;
        desktop::HostOptions options;
    } job{&folders, automation, {}};
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, CONTEXT_THREAD_STACK);
    pthread_t thread;
    const int error = pthread_create(
        &thread, &attr,
        [](void* data) -> void* {
            pthread_setname_np(pthread_self(), "context-create");
            auto& j = *static_cast<Job*>(data);
            j.options.data_dir = j.folders->data;
            j.options.cache_dir = j.folders->cache;
            j.options.automation = j.automation;
            j.options.serve = serve_embedded;
            (void)assets::embedded_table();
            (void)assets::base_content_security_policy();
            return nullptr;
        },
        &job);
    pthread_attr_destroy(&attr);
    if (error != 0) return std::unexpected(std::string(std::strerror(error)));
    pthread_join(thread, nullptr);
    return std::move(job.options);
}

}  // namespace

[[noreturn]] void run(int argc, char** argv) {
    bool automation = false;
    for (int i = 1; i < argc; ++i) {
        if (std::string_view(argv[i]) == "--automation") automation = true;
    }
    // A closed pipe must fail a write, not end the process.
    std::signal(SIGPIPE, SIG_IGN);
    static const platform::Environment environment = platform::Environment::from_process();

    // Host services (navigation guard, dialogs, opener) belong to the window built below.
    static BlockingPool pool;
    static WindowEvents events;
    static AppContext app(pool, events, environment, platform::system_clock());

    // Shared states, in start-up order, and the command table.
    auto states = register_application(app, shutdown_hooks());
    if (!states) stop(std::string(BUILD_FAILED_TEXT) + ": " + states.error());
    // Project files reach default applications and the file manager through this opener.
    app.manage(desktop::make_desktop_opener());

    auto paths = platform::AppPaths::from_environment(environment);
    if (!paths) stop(std::string(BUILD_FAILED_TEXT) + ": " + paths.error());
    Folders folders{paths->roaming_data_dir, paths->cache_dir};
    if (auto dir = environment.get(catalog::DATA_DIR_VARIABLE); dir && !dir->empty()) {
        folders.data = *dir;
    }
    // What a run ended without its close path left running ends now, before anything starts.
    (void)platform::take_over_process_record(folders.data / "processes");

    auto options = build_context(folders, automation);
    if (!options) stop(std::string(CONTEXT_THREAD_FAILED_TEXT) + ": " + options.error());

    if (auto toolkit = desktop::DesktopHost::init_toolkit(argc, argv); !toolkit) {
        stop(std::string(BUILD_FAILED_TEXT) + ": " + toolkit.error());
    }

    // The setup step: the catalogue must open before the page can send a command. It opens on a
    // thread of its own while the window is made and WebKit starts its processes and navigates
    // (the page's requests wait for run()); its failure is still the one told first.
    std::optional<decltype(catalog::open_shared_catalog_state(environment))> opened;
    std::thread opening([&opened] { opened = catalog::open_shared_catalog_state(environment); });

    options->invoke = [](std::string name, std::string args, desktop::Reply reply) {
        const std::uint64_t page = reply.page();
        dispatch_ipc_command(
            app, name, std::move(args),
            Responder{[reply](std::string json) { reply.resolve(std::move(json)); },
                      [reply](std::string text) { reply.reject(std::move(text)); }},
            page);
    };
    // A reloaded or replaced page leaves nothing running: its agents end as at the close.
    options->on_page = [registry = ruvo::ruvo_registry(*states->ruvo)](std::uint64_t page) {
        (void)pool.submit([registry, page] { ruvo::end_ruvo_pages_before(*registry, page); });
    };
    options->on_drop = [grants = states->grants](const std::vector<std::string>& dropped) {
        std::vector<std::filesystem::path> list(dropped.begin(), dropped.end());
        record_dropped_file_grants(*grants, list);
    };
    static std::unique_ptr<desktop::DesktopHost> host;
    install_test_hooks(*options, app, environment, [] { return host.get(); });

    auto created = desktop::DesktopHost::create(std::move(*options));
    if (created) (*created)->load();
    opening.join();
    if (!*opened) {
        stop(std::string(SETUP_FAILED_PREFIX) + std::string(SETUP_HOOK_PREFIX) + opened->error());
    } else {
        // A large catalogue's text index is built on the pool, between other operations.
        auto stop_build = catalog::manage_catalog_state(
            app, std::move(**opened),
            [](std::function<void()> job) { return pool.submit(std::move(job)).has_value(); });
        if (stop_build) shutdown_hooks().add("message index build", std::move(stop_build));
    }
    if (!created) stop(std::string(SETUP_FAILED_PREFIX) + created.error());
    host = std::move(*created);
    events.attach(host.get());
    host->show();
    host->run();

    // The close path: window closed or SIGINT / SIGTERM / SIGHUP.
    events.attach(nullptr);
    shutdown_hooks().run_all();
    std::fflush(stdout);
    std::fflush(stderr);
    ::_exit(0);
}

}  // namespace velmo::app
