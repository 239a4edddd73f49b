// Hooks that exist only in test builds (-DVELMO_TEST_HOOKS=ON): console output, extra host
// services that let end-to-end tests emit events from the pool, feed the drop handler, count the
// commands the back end received and close the window, and a shutdown marker. In other builds
// install_test_hooks() does nothing.
#pragma once

#include <functional>

#include "lib/app_context.hpp"
#include "platform/desktop/desktop.hpp"
#include "platform/environment.hpp"

namespace velmo::app {

// Main thread, before the window is created. `host` gives the window once it exists.
void install_test_hooks(desktop::HostOptions& options, AppContext& app,
                        const platform::Environment& environment,
                        std::function<desktop::DesktopHost*()> host);

}  // namespace velmo::app
