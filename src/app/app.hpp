// Start-up of the desktop application: states, setup step, window, event loop, and the exit path.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lib/command_table.hpp"

namespace velmo::app {

// Fixed texts of start-up failures (each followed by ": " or the description as given).
inline constexpr std::string_view SETUP_FAILED_PREFIX = "Failed to setup app: ";
inline constexpr std::string_view SETUP_HOOK_PREFIX = "error encountered during setup hook: ";
inline constexpr std::string_view BUILD_FAILED_TEXT = "falha ao construir o Ruvo Roruvo";
inline constexpr std::string_view CONTEXT_THREAD_FAILED_TEXT =
    "unable to create thread with 8MiB stack";
inline constexpr int STARTUP_FAILURE_STATUS = 101;
inline constexpr std::size_t CONTEXT_THREAD_STACK = 0x800000;

// Work the close path runs before the process ends: stopping agent trees, provider logins.
// Hooks run once each, in the order they were added, on the main thread after the event loop
// ended; a hook that throws does not stop the others. add() from any thread.
class ShutdownHooks {
  public:
    void add(std::string name, std::function<void()> hook);
    void run_all();

  private:
    std::mutex mutex_;
    std::vector<std::pair<std::string, std::function<void()>>> hooks_;
    bool ran_ = false;
};

// The process-wide registry the close path runs.
ShutdownHooks& shutdown_hooks();

}  // namespace velmo::app

namespace velmo {
class AppContext;
class DroppedFileGrants;
}  // namespace velmo

namespace velmo::ruvo {
class RuvoProcessState;
}  // namespace velmo::ruvo

namespace velmo::app {

// Registers the shared states made before the setup step, in start-up order (agent runtimes,
// dropped-file grants, usage, provider logins, Builder rounds), and adds to `hooks` what the
// close path must stop (agent trees, provider logins, then Builder rounds). Returns the states the
// window's callbacks use. Fails with the agent runtime's text. Start-up, main thread.
struct SharedStates {
    std::shared_ptr<ruvo::RuvoProcessState> ruvo;
    std::shared_ptr<DroppedFileGrants> grants;  // the drop listener records into them
};
std::expected<SharedStates, std::string> manage_shared_states(AppContext& app,
                                                              ShutdownHooks& hooks);

// Every built area's command list, in registration order (the build's generator of the page's
// command module reads the same rows). Any thread.
std::span<const std::span<const CommandSpec>> area_command_lists();

// manage_shared_states, then the command table of every built area, so that the application and
// the headless test driver register the very same states and commands. Fails with the agent
// runtime's text or the table's text for a repeated name. Start-up, main thread.
std::expected<SharedStates, std::string> register_application(AppContext& app,
                                                              ShutdownHooks& hooks);

// Parses the command line, starts the application and runs it until the window closes or a
// SIGINT, SIGTERM or SIGHUP arrives; then runs the shutdown hooks and ends the process with
// status 0. Start-up failures end it with status 101 after their text on standard error.
// Never returns. Main thread, called once from main.
[[noreturn]] void run(int argc, char** argv);

}  // namespace velmo::app
