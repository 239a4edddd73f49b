// The built-in Brivo pack, handed over as an ordinary pack folder in a private cache: the
// carried table is written once, verified byte for byte on every later call and reused, and never
// deleted or repaired. The cache sits in the user's own cache folder, checked to be private at
// every level, so no other user of the machine can create it first or swap its files.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>

#include "platform/app_paths.hpp"
#include "platform/uuid.hpp"
#include "skills/skill_folders.hpp"
#include "text/system_error.hpp"
#include "text/unicode.hpp"

namespace velmo::skills {

namespace fs = std::filesystem;
using platform::FileKind;

namespace {

// Deep enough for any table path; a cache nested deeper than this does not verify.
constexpr std::size_t MAX_CACHE_DEPTH = 32;

// The path's components when it is relative and each is a plain name. Only the normal form is
// accepted (no empty or "." components), so two table paths never name one file.
std::optional<std::vector<std::string>> plain_components(std::string_view path) {
    std::vector<std::string> parts;
    if (path.empty() || path.front() == '/') return std::nullopt;
    std::size_t start = 0;
    while (true) {
        const std::size_t end = path.find('/', start);
        const std::string_view part = path.substr(start, end - start);
        if (part.empty() || part == "." || part == ".." || part.find('\0') != part.npos)
            return std::nullopt;
        parts.emplace_back(part);
        if (end == std::string_view::npos) return parts;
        start = end + 1;
    }
}

// Owned by this user and writable by no one else.
bool private_to_user(const struct stat& info) {
    return info.st_uid == ::geteuid() && (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

bool private_folder(int fd) {
    struct stat info {};
    return ::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode) && private_to_user(info);
}

// A folder that passed the pack validation in this process, for this table. A later call whose
// folder verifies byte for byte against the same table would validate identically (the checks
// read only those bytes and the folder names), so its result is reused: the full walk re-reads
// the pack's licence documents for every skill and costs several times the verification.
struct ValidatedFolder {
    fs::path folder;
    const assets::EmbeddedFile* table = nullptr;
    std::size_t table_size = 0;
    std::string pack_name;
};
std::mutex validated_mutex;
std::optional<ValidatedFolder> validated;

// The table is static data: its checked map is built once per table and kept.
struct CheckedTable {
    const assets::EmbeddedFile* table = nullptr;
    std::size_t table_size = 0;
    std::shared_ptr<const BrivoPackMap> map;
};
std::mutex checked_mutex;
std::optional<CheckedTable> checked;

Result<std::shared_ptr<const BrivoPackMap>> carried_map(
    std::span<const assets::EmbeddedFile> files) {
    std::lock_guard lock(checked_mutex);
    if (checked && checked->table == files.data() && checked->table_size == files.size())
        return checked->map;
    auto map = brivo_pack_map(files);
    if (!map) return std::unexpected(std::move(map.error()));
    checked = CheckedTable{files.data(), files.size(),
                           std::make_shared<const BrivoPackMap>(std::move(*map))};
    return checked->map;
}

// Whether the open regular file holds exactly `content`: at most content size + 1 bytes are read,
// into one buffer per thread (a reuse compares every file of the pack on every call).
bool same_content(int fd, std::string_view content) {
    thread_local std::string buffer;
    buffer.resize(content.size() + 1);
    std::size_t have = 0;
    while (have < buffer.size()) {
        const ssize_t n = ::read(fd, buffer.data() + have, buffer.size() - have);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        // A short read of a regular file ends at its end; a last read confirms it.
        if (n == 0) break;
        have += static_cast<std::size_t>(n);
    }
    return have == content.size() && std::string_view(buffer.data(), have) == content;
}

std::string child_path(const std::string& prefix, std::string_view name) {
    return prefix + std::string(name);
}

}  // namespace

Result<BrivoPackMap> brivo_pack_map(std::span<const assets::EmbeddedFile> files) {
    BrivoPackMap map;
    std::uint64_t total = 0;
    for (const auto& file : files) {
        if (!plain_components(file.path)) return failure(BRIVO_INVALID_PATH_TEXT);
        total = add_sizes(total, file.bytes.size());
        if (!map.emplace(std::string(file.path), file.bytes).second)
            return failure(BRIVO_DUPLICATE_TEXT);
    }
    if (total > MAX_PACK_BYTES) return failure(PACK_TOO_LARGE_TEXT);
    for (std::string_view required :
         {PACK_MANIFEST_FILE, std::string_view("LICENSE"), std::string_view("NOTICE")}) {
        if (!map.contains(std::string(required))) return failure(BRIVO_REQUIRED_FILES_TEXT);
    }
    return map;
}

std::string brivo_pack_digest(const BrivoPackMap& map) {
    platform::Sha256 hash;
    for (const auto& [path, content] : map) {
        hash.update(u64_big_endian(path.size()));
        hash.update(path);
        hash.update(u64_big_endian(content.size()));
        hash.update(content);
    }
    return platform::to_hex(hash.finish());
}

Result<void> prepare_brivo_pack_cache_dir(const fs::path& folder) {
    auto item = platform::status_at(AT_FDCWD, folder.native());
    if (!item && !item.error().missing())
        return std::unexpected(text::fill(BRIVO_CACHE_INSPECT_TEXT, item.error().text));
    bool created = false;
    if (!item) {
        // Another instance may make it at the same moment: then it is checked like any
        // existing folder.
        auto made = platform::make_dir_at(AT_FDCWD, folder.native(), 0700);
        if (!made && made.error().code != EEXIST)
            return std::unexpected(text::fill(BRIVO_CACHE_PREPARE_TEXT, made.error().text));
        created = made.has_value();
        auto now = platform::status_at(AT_FDCWD, folder.native());
        if (!now) return std::unexpected(text::fill(BRIVO_CACHE_VALIDATE_TEXT, now.error().text));
        if (now->kind != FileKind::FOLDER)
            return failure(created ? BRIVO_CACHE_NOT_FOLDER_TEXT : BRIVO_CACHE_UNSAFE_TEXT);
    } else if (item->kind != FileKind::FOLDER) {
        return failure(BRIVO_CACHE_UNSAFE_TEXT);
    }
    // Checked on the opened folder, so what is checked is what was opened.
    auto fd = platform::open_dir_at(AT_FDCWD, folder.native());
    if (!fd) return failure(BRIVO_CACHE_UNSAFE_TEXT);
    // The mode is set explicitly on a folder made here: the umask may have left it wider.
    if (created && ::fchmod(fd->get(), 0700) != 0)
        return std::unexpected(
            text::fill(BRIVO_CACHE_PREPARE_TEXT, text::system_error_text(errno)));
    if (!private_folder(fd->get())) return failure(BRIVO_CACHE_UNSAFE_TEXT);
    return {};
}

Result<std::size_t> read_brivo_pack_cache(int dir_fd, const std::string& prefix, dev_t device,
                                          const BrivoPackMap& map) {
    if (static_cast<std::size_t>(std::count(prefix.begin(), prefix.end(), '/')) > MAX_CACHE_DEPTH)
        return failure("too deep");
    auto entries = platform::list_dir(dir_fd);
    if (!entries) return std::unexpected(entries.error().text);
    std::size_t matched = 0;
    for (const auto& entry : *entries) {
        const std::string path = child_path(prefix, entry.name);
        if (entry.kind == FileKind::FOLDER) {
            auto sub = platform::open_dir_at(dir_fd, entry.name);
            if (!sub) return std::unexpected(path + ": " + sub.error().text);
            struct stat info {};
            if (::fstat(sub->get(), &info) != 0 || info.st_dev != device || !private_to_user(info))
                return failure(path + ": não é uma pasta privada deste sistema de arquivos");
            auto below = read_brivo_pack_cache(sub->get(), path + "/", device, map);
            if (!below) return below;
            matched += *below;
            continue;
        }
        // Links, FIFOs, sockets and devices never match; a FIFO is never opened.
        if (entry.kind != FileKind::FILE) return failure(path + ": not a file or folder");
        const auto expected = map.find(path);
        if (expected == map.end()) return failure(path + ": not in the pack");
        auto opened = platform::open_regular_file_at(dir_fd, entry.name);
        if (!opened) return std::unexpected(path + ": " + opened.error().text);
        if (opened->info.st_dev != device) return failure(path + ": on another device");
        if (static_cast<std::uint64_t>(opened->info.st_size) != expected->second.size())
            return failure(path + ": differs");
        if (!same_content(opened->fd.get(), expected->second)) return failure(path + ": differs");
        ++matched;
    }
    return matched;
}

bool verify_brivo_pack_cache(const fs::path& folder, const BrivoPackMap& map) {
    auto fd = platform::open_dir_at(AT_FDCWD, folder.native());
    if (!fd) return false;
    struct stat info {};
    if (::fstat(fd->get(), &info) != 0 || !S_ISDIR(info.st_mode) || !private_to_user(info))
        return false;
    auto matched = read_brivo_pack_cache(fd->get(), "", info.st_dev, map);
    return matched && *matched == map.size();
}

Result<void> write_brivo_pack_files(int staging_fd, const fs::path& staging,
                                    const BrivoPackMap& map) {
    for (const auto& [path, content] : map) {
        auto parts = plain_components(path);
        if (!parts) return failure(BRIVO_INVALID_PATH_TEXT);
        const std::string name = parts->back();
        parts->pop_back();
        auto parent = platform::open_or_make_dirs_at(staging_fd, *parts, 0700);
        if (!parent) return std::unexpected(text::fill(BRIVO_MKDIR_TEXT, parent.error().text));
        auto file = platform::create_file_at(parent->get(), name, 0644);
        if (!file) return std::unexpected(text::fill(BRIVO_CREATE_TEXT, file.error().text));
        if (auto written = platform::write_all_fd(file->get(), content); !written)
            return std::unexpected(text::fill(BRIVO_WRITE_TEXT, written.error().text));
    }
    if (!verify_brivo_pack_cache(staging, map)) return failure(BRIVO_WRITTEN_MISMATCH_TEXT);
    return {};
}

Result<PreparedSkillPack> prepare_brivo_skill_pack(const fs::path& cache_base,
                                                   std::span<const assets::EmbeddedFile> files) {
    // The cache base's own parents (~/.cache on a fresh account) are ordinary folders.
    if (std::error_code ec; cache_base.has_parent_path())
        fs::create_directories(cache_base.parent_path(), ec);
    if (auto base = prepare_brivo_pack_cache_dir(cache_base); !base)
        return std::unexpected(std::move(base.error()));
    auto carried = carried_map(files);
    if (!carried) return std::unexpected(std::move(carried.error()));
    const BrivoPackMap& map = **carried;
    const fs::path packs = cache_base / BRIVO_PACKS_FOLDER;
    if (auto made = prepare_brivo_pack_cache_dir(packs); !made)
        return std::unexpected(std::move(made.error()));

    const std::string cache_name(BRIVO_CACHE_FOLDER);
    std::optional<fs::path> folder;
    std::string target;
    bool reused = false;
    if (verify_brivo_pack_cache(packs / cache_name, map)) {
        folder = packs / cache_name;
        reused = true;
    } else if (auto cache = platform::status_at(AT_FDCWD, (packs / cache_name).native());
               !cache && cache.error().missing()) {
        target = cache_name;
    } else if (!cache) {
        return std::unexpected(text::fill(BRIVO_CACHE_INSPECT_TEXT, cache.error().text));
    } else {
        // Something else holds the cache folder's name: it stays, the alternative is used.
        const std::string alternative = cache_name + "-" + brivo_pack_digest(map).substr(0, 16);
        auto alt = platform::status_at(AT_FDCWD, (packs / alternative).native());
        if (!alt && !alt.error().missing())
            return std::unexpected(text::fill(BRIVO_ALTERNATIVE_INSPECT_TEXT, alt.error().text));
        if (!alt) {
            target = alternative;
        } else if (verify_brivo_pack_cache(packs / alternative, map)) {
            folder = packs / alternative;
            reused = true;
        } else {
            return failure(BRIVO_ALTERNATIVE_INCONSISTENT_TEXT);
        }
    }

    if (!folder) {
        auto packs_fd = platform::open_dir_at(AT_FDCWD, packs.native());
        if (!packs_fd)
            return std::unexpected(text::fill(BRIVO_STAGING_TEXT, packs_fd.error().text));
        const int dir = packs_fd->get();
        const std::string staging =
            "." + cache_name + std::string(BRIVO_STAGING_INFIX) + platform::uuid_v4();
        if (auto made = platform::make_dir_at(dir, staging, 0700); !made)
            return std::unexpected(text::fill(BRIVO_STAGING_TEXT, made.error().text));
        {
            auto staging_fd = platform::open_dir_at(dir, staging);
            if (!staging_fd) {
                (void)platform::remove_tree_at(dir, staging);
                return std::unexpected(text::fill(BRIVO_STAGING_TEXT, staging_fd.error().text));
            }
            if (::fchmod(staging_fd->get(), 0700) != 0) {
                const std::string cause = text::system_error_text(errno);
                (void)platform::remove_tree_at(dir, staging);
                return std::unexpected(text::fill(BRIVO_STAGING_TEXT, cause));
            }
            if (auto written = write_brivo_pack_files(staging_fd->get(), packs / staging, map);
                !written) {
                (void)platform::remove_tree_at(dir, staging);
                return std::unexpected(std::move(written.error()));
            }
        }
        platform::fault_point("skills:brivo-publish");
        if (auto moved = platform::rename_no_replace_at(dir, staging, dir, target); !moved) {
            (void)platform::remove_tree_at(dir, staging);
            // Another instance published the same files first: use its folder.
            if (!verify_brivo_pack_cache(packs / target, map))
                return std::unexpected(text::fill(BRIVO_PUBLISH_TEXT, moved.error().text));
        }
        folder = packs / target;
    }

    const std::string source_path = text::to_valid_utf8(folder->native());
    if (reused) {
        std::lock_guard lock(validated_mutex);
        if (validated && validated->folder == *folder && validated->table == files.data() &&
            validated->table_size == files.size())
            return PreparedSkillPack{source_path, validated->pack_name};
    }

    auto skills = scan_skill_source(*folder);
    if (!skills) return std::unexpected(std::move(skills.error()));
    std::vector<std::string> names;
    for (const auto& skill : *skills) names.push_back(skill.name);
    auto manifest = read_skill_pack_manifest(*folder, names);
    if (!manifest) return std::unexpected(std::move(manifest.error()));
    if (!*manifest) return failure(BRIVO_MANIFEST_MISSING_TEXT);
    auto details = check_pack_size(*folder, *manifest, *skills);
    if (!details) return std::unexpected(std::move(details.error()));
    if (!*details) return failure(BRIVO_VALIDATE_TEXT);
    if ((*details)->id != BRIVO_PACK_ID || (*details)->version != BRIVO_PACK_VERSION)
        return failure(BRIVO_IDENTITY_TEXT);
    {
        std::lock_guard lock(validated_mutex);
        validated = ValidatedFolder{*folder, files.data(), files.size(), (*details)->name};
    }
    return PreparedSkillPack{source_path, (*details)->name};
}

Result<PreparedSkillPack> prepare_builtin_brivo_pack(const platform::Environment& environment) {
    auto paths = platform::AppPaths::from_environment(environment);
    if (!paths) return std::unexpected(text::fill(BRIVO_CACHE_PREPARE_TEXT, paths.error()));
    return prepare_brivo_skill_pack(paths->cache_dir, velmo_brivo_pack_files());
}

}  // namespace velmo::skills
