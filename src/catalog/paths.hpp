// The stored form of project folders.
#pragma once

#include <expected>
#include <string>

namespace velmo::catalog {

// The display text of a stored or canonical folder path.
std::string catalog_display_path(const std::string& path);

// The stored folder text of the existing folder `folder`: its canonical path (absolute, links
// resolved) in display form. Failure: the system's description of the failed call.
std::expected<std::string, std::string> canonical_folder_text(const std::string& folder);

// True when `folder` names an existing directory (links followed); relative texts are taken
// against the process's current folder.
bool folder_exists(const std::string& folder);

}  // namespace velmo::catalog
