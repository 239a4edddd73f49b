// The pack manifest velmo-skill-pack.json: read strictly, within its size bound, and checked
// rule by rule in a fixed order so that each breach gives its own text.
#include <fcntl.h>

#include <set>

#include "contract/json.hpp"
#include "lib/path_helpers.hpp"
#include "platform/filesystem.hpp"
#include "platform/sha256.hpp"
#include "skills/skills.hpp"
#include "text/unicode.hpp"

namespace velmo::skills {

using platform::FileKind;

namespace {

// A text that must not be blank, with a byte limit counted before trimming.
bool is_valid_label(std::string_view text, std::size_t max_bytes) {
    // The byte limit applies to the raw text, surrounding spaces included: with a limit of 80, "
    // 1.0  " counts 7 bytes. Blank text or any control character also fails.
    return text.size() <= max_bytes && !text::trim_white_space(text).empty() &&
           !text::has_control_character(text);
}

// Two texts are the same when their full Unicode lower-case forms are equal, that is when
// neither sorts before the other.
struct CaseInsensitiveLess {
    // std::set treats two keys as one when neither is less than the other, so "Docs" and "docs"
    // cannot both be inserted.
    bool operator()(std::string_view a, std::string_view b) const {
        return compare_names_case_insensitive(a, b);
    }
};
using CaseInsensitiveSet = std::set<std::string, CaseInsensitiveLess>;

// Every identity breach gives the same text. The description may be empty but is bounded and free
// of control characters, and sourceRevision is checked only when present, with its own text.
Result<void> check_identity(const SkillPackManifest& m) {
    bool valid = m.id.size() <= MAX_PACK_ID_BYTES && is_valid_skill_folder_name(m.id) &&
                 is_valid_label(m.name, MAX_PACK_NAME_BYTES) &&
                 is_valid_label(m.version, MAX_PACK_VERSION_BYTES) &&
                 m.description.size() <= MAX_PACK_DESCRIPTION_BYTES &&
                 !text::has_control_character(m.description);
    if (!valid) return std::unexpected(std::string(MANIFEST_IDENTITY_TEXT));
    if (m.sourceRevision && !is_valid_label(*m.sourceRevision, MAX_SOURCE_REVISION_BYTES))
        return std::unexpected(std::string(MANIFEST_SOURCE_REVISION_TEXT));
    return {};
}

// Declared folders are checked in manifest order and the first breach is reported: a bad name or a
// case-insensitive duplicate is caught before a missing folder. Presence is an exact byte match,
// so a declared "Docs" does not match a source folder "docs".
Result<void> check_skill_folders(const SkillPackManifest& m,
                                 const std::vector<std::string>& source_skill_folders) {
    if (m.skillFolders.empty() || m.skillFolders.size() > MAX_PACK_SKILL_FOLDERS)
        return std::unexpected(std::string(MANIFEST_FOLDER_COUNT_TEXT));
    // The set holds views into source_skill_folders, which outlives it.
    std::set<std::string_view> source(source_skill_folders.begin(), source_skill_folders.end());
    CaseInsensitiveSet seen;
    for (const auto& folder : m.skillFolders) {
        if (!is_valid_skill_folder_name(folder) || !seen.insert(folder).second)
            return std::unexpected(std::string(MANIFEST_FOLDER_INVALID_TEXT));
        if (!source.contains(folder))
            return std::unexpected(text::fill(MANIFEST_FOLDER_NOT_FOUND_TEXT, folder));
    }
    return {};
}

}  // namespace

// Items are trimmed before every check, so " lint " and "Lint" count as duplicates. The item byte
// limit applies to the trimmed text, unlike in is_valid_label.
Result<void> validate_manifest_list(std::string_view key, const std::vector<std::string>& items) {
    if (items.size() > MAX_MANIFEST_LIST_ITEMS)
        return std::unexpected(text::fill(MANIFEST_LIST_TOO_LONG_TEXT, std::string(key)));
    CaseInsensitiveSet seen;
    for (const auto& item : items) {
        std::string_view trimmed = text::trim_white_space(item);
        if (trimmed.empty() || trimmed.size() > MAX_MANIFEST_ITEM_BYTES ||
            text::has_control_character(trimmed) || !seen.emplace(trimmed).second)
            return std::unexpected(text::fill(MANIFEST_LIST_ITEM_TEXT, std::string(key)));
    }
    return {};
}

// A missing manifest means no pack: the result is an empty optional, not a failure. Every other
// problem fails, with each step run before the next: status, kind, stated size, open, bounded
// read, JSON, schema, identity, folders, then the lists.
Result<std::optional<ManifestRead>> read_skill_pack_manifest(
    const std::filesystem::path& pack_root, const std::vector<std::string>& source_skill_folders) {
    auto root = platform::open_dir(pack_root);
    if (!root) return std::unexpected(text::fill(MANIFEST_INSPECT_FAILED_TEXT, root.error().text));
    auto status = platform::status_at(root->get(), PACK_MANIFEST_FILE, false);
    if (!status) {
        if (status.error().missing()) return std::optional<ManifestRead>();
        return std::unexpected(text::fill(MANIFEST_INSPECT_FAILED_TEXT, status.error().text));
    }
    // A folder, a link, a FIFO, a socket or a device is refused without being opened.
    if (status->kind != FileKind::FILE)
        return std::unexpected(std::string(MANIFEST_NOT_PLAIN_TEXT));
    if (status->size > MAX_MANIFEST_BYTES)
        return std::unexpected(std::string(MANIFEST_TOO_LARGE_TEXT));
    auto opened = platform::open_regular_file_at(root->get(), PACK_MANIFEST_FILE, false, &*status);
    if (!opened) return std::unexpected(text::fill(MANIFEST_READ_FAILED_TEXT, opened.error().text));
    auto bytes = platform::read_fd_bounded(opened->fd.get(), MAX_MANIFEST_BYTES);
    if (!bytes) return std::unexpected(text::fill(MANIFEST_READ_FAILED_TEXT, bytes.error()));
    // This catches a file that grew past the bound after its status was taken.
    if (bytes->truncated) return std::unexpected(std::string(MANIFEST_TOO_LARGE_TEXT));

    auto manifest = contract::read_json_text<SkillPackManifest>(bytes->bytes);
    if (!manifest) return std::unexpected(text::fill(MANIFEST_INVALID_JSON_TEXT, manifest.error()));
    if (manifest->schema != 1) return std::unexpected(std::string(MANIFEST_SCHEMA_TEXT));
    if (auto identity = check_identity(*manifest); !identity)
        return std::unexpected(std::move(identity.error()));
    if (auto folders = check_skill_folders(*manifest, source_skill_folders); !folders)
        return std::unexpected(std::move(folders.error()));
    // Pointers avoid copying each list. The lists are checked in this order, and the first failure
    // is returned with its key in the text.
    for (auto [key, items] : {std::pair{"dependencies", &manifest->dependencies},
                              std::pair{"executables", &manifest->executables},
                              std::pair{"capabilities", &manifest->capabilities}}) {
        if (auto valid = validate_manifest_list(key, *items); !valid)
            return std::unexpected(std::move(valid.error()));
    }
    // The digest covers the exact bytes read, so any edit to the file, even in spacing, changes
    // it.
    return ManifestRead{std::move(*manifest), platform::sha256_hex(bytes->bytes)};
}

}  // namespace velmo::skills
