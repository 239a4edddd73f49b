// Handing files and folders to the desktop: opening a file with the application the user chose
// for its type, and showing a file or folder in the file manager. The areas see this interface
// only; the GIO implementation lives in platform/desktop (make_desktop_opener) and is managed as a
// shared state at start-up, and tests put a fake in its place.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace velmo::platform {

class DesktopOpener {
  public:
    virtual ~DesktopOpener() = default;

    // Starts the default application for the file at the absolute `path` (given as a file URI,
    // no shell involved) and returns without waiting for it; nothing it starts is left as a
    // zombie. Fails with the launcher's cause text. Any thread; blocking.
    virtual std::expected<void, std::string> open_default(const std::filesystem::path& path) = 0;

    // Shows the absolute `path` in the file manager: a file selected in its folder, a folder
    // opened (`is_folder`). When no file manager answers, the folder (for a file, its parent)
    // opens through the default application. Fails with the cause text. Any thread; blocking,
    // bounded.
    virtual std::expected<void, std::string> reveal(const std::filesystem::path& path,
                                                    bool is_folder) = 0;
};

}  // namespace velmo::platform
