// The desktop opener on GIO: default applications through GLib's launcher and the file manager
// through org.freedesktop.FileManager1 on the session bus. Needs no GTK and no running main loop.
#pragma once

#include <chrono>
#include <memory>

#include "platform/desktop_opener.hpp"

namespace velmo::desktop {

// How long the file manager may take to answer before the folder is opened instead.
inline constexpr std::chrono::milliseconds FILE_MANAGER_TIME_LIMIT{5'000};

// The opener that start-up manages as the shared platform::DesktopOpener. Any thread.
std::shared_ptr<platform::DesktopOpener> make_desktop_opener();

}  // namespace velmo::desktop
