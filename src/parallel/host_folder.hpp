// Within the area: the host folder's creation, shared by the script installation, the receipt
// writer and the cancel command.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace velmo::parallel {

// Creates `host_dir` with mode 0700 (its missing parents as usual) and checks that what stands
// there is a folder, not a link or a file. Fails with the system's text. Any thread.
std::expected<void, std::string> make_host_folder(const std::filesystem::path& host_dir);

}  // namespace velmo::parallel
