// Folder steps shared by the import, the update and the rollback (internal to the area):
// exclusive creation remembered by inode, removal of only what this process made, the
// no-replace rename by path and the creation of a scope's skills folder.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "platform/fd.hpp"
#include "skills/skills.hpp"

namespace velmo::skills {

// A failure with the text `text`.
inline std::unexpected<std::string> failure(std::string_view text) {
    return std::unexpected(std::string(text));
}

struct OpenCreatedFolder {
    CreatedFolder folder;
    platform::UniqueFd fd;
};

// Creates `path` with one exclusive mkdirat in its (existing) parent and opens it without
// following links. A folder that appears in between is never merged into. Failure: the
// system's text. Caller's thread.
Result<OpenCreatedFolder> create_folder_exclusively(const std::filesystem::path& path);
// create_folder_exclusively with the parent given open: the folder named `path`'s last
// component is made in `parent_fd`; `path` is only remembered. Caller's thread.
Result<OpenCreatedFolder> create_folder_exclusively_at(int parent_fd,
                                                       const std::filesystem::path& path);

// A name `prefix` + unique_suffix() in the folder `parent` that nothing holds yet, created with
// create_folder_exclusively (an existing name is retried with a new suffix). Caller's thread.
Result<OpenCreatedFolder> create_unique_folder(const std::filesystem::path& parent,
                                               std::string_view prefix);

// The first name `prefix` + unique_suffix() that nothing holds in `parent` (lstat); only a name.
std::filesystem::path unused_name(const std::filesystem::path& parent, std::string_view prefix);

// Removes `folder` with its content when the item at its path is still that folder (device and
// inode); anything else there is left alone. Failures are ignored. Caller's thread.
void remove_created_folder(const CreatedFolder& folder);

// Whether the item at `path` is the folder `folder` identifies (lstat).
bool is_same_folder(const std::filesystem::path& path, const CreatedFolder& folder);

// renameat2(RENAME_NOREPLACE) of one path to another. Failure: the system's text.
Result<void> move_no_replace(const std::filesystem::path& from, const std::filesystem::path& to);

// import_one_skill with the destination made by `make_destination` (an exclusively created,
// open folder) once the source has been scanned and its digest checked.
Result<ImportedSkill> import_new_skill(
    const std::filesystem::path& source_folder, const std::filesystem::path& source_root,
    const std::function<Result<OpenCreatedFolder>()>& make_destination,
    std::string_view source_name, const std::optional<std::string>& expected_sha256,
    const std::optional<SkillPackDetails>& pack);

// The 8 bytes of `value`, most significant first (the length prefix of the digests).
std::string u64_big_endian(std::uint64_t value);

// Whether two digest texts are equal once ASCII letters are lower-cased (same length required).
bool same_hex_ignoring_case(std::string_view a, std::string_view b);

// Creates `folder` with its missing parents. Below `project_dir` (the project scope) through
// scope::open_levels_beneath from the project folder: a link leading out of the project, even one
// swapped in after the containment check, fails and nothing is made through it. Failure: the
// system's text.
Result<void> make_folder_levels(const std::filesystem::path& folder,
                                const std::optional<std::filesystem::path>& project_dir);

}  // namespace velmo::skills
