// The skill tree walk and the digests built on it: tree digest, per-file digests, source
// documents, import digest and pack lock. The byte formats are described in skills.hpp.
#include <fcntl.h>

#include <algorithm>
#include <array>

#include "lib/path_helpers.hpp"
#include "platform/filesystem.hpp"
#include "platform/sha256.hpp"
#include "skills/skill_folders.hpp"
#include "skills/skills.hpp"
#include "text/unicode.hpp"

namespace velmo::skills {

namespace fs = std::filesystem;
using platform::DirEntry;
using platform::FileKind;

// Writes the lowest byte into out[7] and shifts right, so the most significant byte ends up first:
// 0x0102 gives six zero bytes, then 0x01, then 0x02. The walk and the import digest use these
// eight bytes as a length prefix, which keeps one file's content from running into the next
// record.
std::string u64_big_endian(std::uint64_t value) {
    std::string out(8, '\0');
    for (int i = 7; i >= 0; --i) {
        out[static_cast<std::size_t>(i)] = static_cast<char>(value & 0xFF);
        value >>= 8;
    }
    return out;
}

namespace {

// Only 'A' to 'Z' change. Bytes of 0x80 and above stay as they are, so UTF-8 names keep their
// bytes and only their ASCII letters are folded.
std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// "license" and "copying" count with any suffix ("LICENSE-MIT", "copying.txt"). "notice" counts
// only alone or before a dot, so "noticeboard.md" is not collected.
bool is_license_or_notice_name(std::string_view name) {
    std::string lower = ascii_lower(name);
    return lower.starts_with("license") || lower.starts_with("copying") ||
           lower.starts_with("notice.") || lower == "notice";
}

// One entry of a listing as the walk hashes it: `name` is what the digest sees, `disk_name`
// what is opened (they differ only for a disabled SKILL.md standing in for SKILL.md).
struct WalkEntry {
    // The listing record as read: its name is the one opened on disk, and its kind, size, device
    // and inode are what later reads are checked against.
    DirEntry entry;
    // The name that sorting, the relative path and the digest use. It equals entry.name except for
    // the mapped disabled file.
    std::string name;
};

// At depth 0 a disabled SKILL.md counts as SKILL.md when no regular SKILL.md is there, so
// disabling a skill does not turn it into a locally changed one.
void map_disabled_skill_file(std::vector<WalkEntry>& entries) {
    // Matches only regular files, so a folder or link named SKILL.md is not enough to keep the
    // disabled file under its own name.
    auto regular_named = [&](std::string_view name) {
        return std::find_if(entries.begin(), entries.end(), [&](const WalkEntry& e) {
            return e.entry.name == name && e.entry.kind == FileKind::FILE;
        });
    };
    // When a regular SKILL.md exists, a disabled file next to it keeps its own name and is hashed
    // as an ordinary extra file.
    if (regular_named(SKILL_FILE) != entries.end()) return;
    auto disabled = regular_named(DISABLED_SKILL_FILE);
    if (disabled == entries.end()) return;
    // A non-regular SKILL.md (a folder, a link) keeps its own entry and fails the walk later.
    disabled->name = std::string(SKILL_FILE);
}

}  // namespace

// The expected kind, device and inode are handed to the open, so a file swapped after listing
// fails to open. A read that reports truncated found more bytes than the listing showed, and that
// also counts as changed since listed.
Result<ListedFile> read_listed_file(int folder_fd, const DirEntry& entry) {
    platform::FileStatus listed;
    listed.kind = FileKind::FILE;
    listed.device = entry.device;
    listed.inode = entry.inode;
    auto opened = platform::open_regular_file_at(folder_fd, entry.name, false, &listed);
    if (!opened) return std::unexpected(text::fill(TREE_FILE_UNREADABLE_TEXT, opened.error().text));
    auto read = platform::read_fd_bounded(opened->fd.get(), entry.size);
    if (!read) return std::unexpected(text::fill(TREE_FILE_UNREADABLE_TEXT, read.error()));
    if (read->truncated)
        return std::unexpected(
            text::fill(TREE_FILE_UNREADABLE_TEXT, platform::CHANGED_SINCE_LISTED_TEXT));
    return ListedFile{std::move(read->bytes), opened->info.st_mode};
}

namespace {

// The counters grow from the listed size before any byte is read. A tree over the limits therefore
// fails without its files being loaded, and the 257th file fails even if it is empty.
Result<void> hash_file(int folder_fd, const WalkEntry& item, const std::string& relative,
                       SkillTreeWalk& walk) {
    const DirEntry& entry = item.entry;
    walk.total_bytes = add_sizes(walk.total_bytes, entry.size);
    walk.file_count += 1;
    if (walk.total_bytes > MAX_SKILL_BYTES || walk.file_count > MAX_SKILL_FILES)
        return failure(TREE_LIMITS_TEXT);
    // Checked on the hashed name, so a disabled file standing in for SKILL.md at depth 0 gets the
    // same size limit.
    if (item.name == SKILL_FILE && entry.size > MAX_SKILL_MD_BYTES)
        return failure(SKILL_MD_TOO_LARGE_TEXT);

    // Lets tests change a file between its listing and its read.
    platform::fault_point("skills:walk-file");
    // Bounded by the listed size, so the limits above also bound what is held in memory.
    auto read = read_listed_file(folder_fd, entry);
    if (!read) return std::unexpected(std::move(read.error()));
    // The buffer is reused from file to file, so only one file's content is held at a time.
    walk.buffer = std::move(read->bytes);

    // Keyed by the relative path built from the hashed name, so the per-file map agrees with the
    // tree digest on a disabled SKILL.md.
    walk.files.emplace(relative, platform::sha256_hex(walk.buffer));
    walk.tree.update(std::string_view("file\0", 5));
    walk.tree.update(relative);
    walk.tree.update(std::string_view("\0", 1));
    walk.tree.update(u64_big_endian(walk.buffer.size()));
    walk.tree.update(walk.buffer);
    // The match uses the last component but stores the full relative path, so a LICENSE inside a
    // subfolder is listed too.
    if (is_license_or_notice_name(item.name)) walk.license_files.push_back(relative);
    return {};
}

// The folder record goes into the hash before the depth check and before any open. The subfolder's
// entries follow, so a folder always precedes its content in the digest.
Result<void> hash_folder(int folder_fd, const WalkEntry& item, const std::string& relative,
                         int depth, SkillTreeWalk& walk) {
    walk.tree.update(std::string_view("directory\0", 10));
    walk.tree.update(relative);
    walk.tree.update(std::string_view("\0", 1));
    // Checked before the folder is opened, so even an empty folder too deep fails.
    if (depth + 1 > MAX_SKILL_DEPTH) return failure(TREE_TOO_DEEP_TEXT);
    auto sub = platform::open_dir_at(folder_fd, item.entry.name, false);
    if (!sub) {
        // Swapped for a link since it was listed.
        if (sub.error().code == ELOOP) return failure(TREE_LINK_TEXT);
        return std::unexpected(text::fill(TREE_FOLDER_UNREADABLE_TEXT, sub.error().text));
    }
    auto status = platform::status_of(sub->get());
    if (!status)
        return std::unexpected(text::fill(TREE_FOLDER_UNREADABLE_TEXT, status.error().text));
    // The opened folder must be the inode and device the listing saw. Otherwise it was replaced
    // between listing and opening.
    if (status->inode != item.entry.inode || status->device != item.entry.device)
        return std::unexpected(
            text::fill(TREE_FOLDER_UNREADABLE_TEXT, platform::CHANGED_SINCE_LISTED_TEXT));
    // A mount point (a bind mount keeps the device id) is the Linux form of a junction.
    auto mount = platform::mount_id_of(sub->get());
    if (!mount) return std::unexpected(text::fill(TREE_FOLDER_UNREADABLE_TEXT, mount.error().text));
    // A different device or mount id than the skill folder's is reported as a link, so the walk
    // stays on one mount.
    if (status->device != walk.device || *mount != walk.mount) return failure(TREE_LINK_TEXT);
    return walk_skill_tree(sub->get(), relative, depth + 1, walk);
}

}  // namespace

Result<void> walk_skill_tree(int folder_fd, std::string_view relative, int depth,
                             SkillTreeWalk& walk) {
    // Also covers callers that start the walk at a depth above the limit.
    if (depth > MAX_SKILL_DEPTH) return failure(TREE_TOO_DEEP_TEXT);
    auto listed = platform::list_dir(folder_fd, true);
    if (!listed) return std::unexpected(text::fill(TREE_FILE_UNREADABLE_TEXT, listed.error().text));

    std::vector<WalkEntry> entries;
    entries.reserve(listed->size());
    for (auto& entry : *listed) {
        // The name is copied before the entry is moved into the WalkEntry, because reading it from
        // the moved-from entry would give an unspecified value.
        std::string name = entry.name;
        entries.push_back(WalkEntry{std::move(entry), std::move(name)});
    }
    if (depth == 0) map_disabled_skill_file(entries);
    std::sort(entries.begin(), entries.end(),
              [](const WalkEntry& a, const WalkEntry& b) { return a.name < b.name; });

    for (const WalkEntry& item : entries) {
        // Only the top-level provenance file is skipped, and before the link check, so even a link
        // of that name there is ignored. A provenance file deeper down is hashed.
        if (depth == 0 && item.name == PROVENANCE_FILE) continue;
        if (item.entry.kind == FileKind::SYMLINK) return failure(TREE_LINK_TEXT);
        // A lossy conversion would give two names one path: a rename could pass unseen.
        if (!text::is_valid_utf8(item.name)) return failure(TREE_NAME_NOT_UTF8_TEXT);
        if (item.entry.kind == FileKind::OTHER) return failure(TREE_SPECIAL_ITEM_TEXT);
        // At depth 0 relative is empty, so top-level paths carry no leading "/".
        std::string path = relative.empty() ? item.name : std::string(relative) + "/" + item.name;
        if (item.entry.kind == FileKind::FILE) {
            // Folders get the device and mount check in hash_folder, while a file is only compared
            // by device here.
            if (item.entry.device != walk.device) return failure(TREE_LINK_TEXT);
            if (auto hashed = hash_file(folder_fd, item, path, walk); !hashed) return hashed;
        } else if (auto hashed = hash_folder(folder_fd, item, path, depth, walk); !hashed) {
            return hashed;
        }
    }
    return {};
}

// The root's device and mount id are recorded before the walk, since every file and subfolder is
// compared with them.
Result<SkillTreeScan> scan_skill_tree_at(int folder_fd) {
    SkillTreeWalk walk;
    auto status = platform::status_of(folder_fd);
    if (!status)
        return std::unexpected(text::fill(TREE_FOLDER_UNREADABLE_TEXT, status.error().text));
    auto mount = platform::mount_id_of(folder_fd);
    if (!mount) return std::unexpected(text::fill(TREE_FOLDER_UNREADABLE_TEXT, mount.error().text));
    walk.device = status->device;
    walk.mount = *mount;
    if (auto walked = walk_skill_tree(folder_fd, "", 0, walk); !walked)
        return std::unexpected(std::move(walked.error()));
    SkillTreeScan scan;
    scan.treeSha256 = platform::to_hex(walk.tree.finish());
    // Walk order is not byte order of full paths: "x/LICENSE" is walked before "x.d/LICENSE"
    // because "x" sorts before "x.d". Yet "." (0x2E) sorts before "/" (0x2F), so the sort puts
    // "x.d/LICENSE" first.
    std::sort(walk.license_files.begin(), walk.license_files.end());
    scan.licenseFiles = std::move(walk.license_files);
    scan.totalBytes = walk.total_bytes;
    scan.files = std::move(walk.files);
    return scan;
}

Result<SkillTreeScan> scan_skill_tree(const fs::path& folder) {
    // AT_FDCWD makes a relative path resolve against the current working folder. ELOOP below means
    // the last component is a link.
    auto dir = platform::open_dir_at(AT_FDCWD, folder.native(), false);
    if (!dir) {
        if (dir.error().code == ELOOP) return failure(TREE_LINK_TEXT);
        return std::unexpected(text::fill(TREE_FOLDER_UNREADABLE_TEXT, dir.error().text));
    }
    return scan_skill_tree_at(dir->get());
}

// Drops the per-file map and the byte total, keeping only what a provenance comparison needs.
Result<InstalledTreeDigest> installed_tree_digest(const fs::path& folder) {
    auto scan = scan_skill_tree(folder);
    if (!scan) return std::unexpected(std::move(scan.error()));
    return InstalledTreeDigest{std::move(scan->treeSha256), std::move(scan->licenseFiles)};
}

std::optional<fs::path> find_skill_repository(const fs::path& skill_folder,
                                              const fs::path& source_root) {
    std::optional<fs::path> candidate;
    fs::path folder = skill_folder;
    // Climbs at most MAX_REPOSITORY_SEARCH_FOLDERS folders. It stops early when parent_path gives
    // an empty path (a relative path's top) or the same path (the root "/").
    for (int looked = 0; looked < MAX_REPOSITORY_SEARCH_FOLDERS; ++looked) {
        auto git = platform::status_at(AT_FDCWD, (folder / ".git").native(), false);
        // A ".git" that is a link has neither kind, so it does not mark a repository.
        if (git && (git->kind == FileKind::FOLDER || git->kind == FileKind::FILE)) {
            candidate = folder;
            break;
        }
        fs::path parent = folder.parent_path();
        if (parent.empty() || parent == folder) break;
        folder = std::move(parent);
    }
    if (!candidate) return std::nullopt;
    if (source_root == *candidate) return candidate;
    if (!is_path_within(source_root, *candidate)) return std::nullopt;
    // Only the components between the repository and source_root are checked. Repository /r with
    // source /r/Skills/x gives "Skills" and "x", and "skills" matches. /r/docs gives none.
    for (const auto& part : source_root.lexically_relative(*candidate))
        if (ascii_lower(part.native()) == "skills") return candidate;
    return std::nullopt;
}

namespace {

// Exact lower-case names, stricter than is_license_or_notice_name: "LICENSE-MIT" is a file of the
// skill's own but never a source document.
constexpr std::array<std::string_view, 9> DOCUMENT_NAMES = {"license", "license.md", "license.txt",
                                                            "copying", "copying.md", "copying.txt",
                                                            "notice",  "notice.md",  "notice.txt"};

}  // namespace

std::vector<SourceDocument> collect_source_documents(
    const fs::path& skill_folder, const fs::path& source_root,
    const std::vector<std::string>& own_license_files) {
    std::vector<SourceDocument> documents;
    fs::path document_folder;
    if (auto repository = find_skill_repository(skill_folder, source_root)) {
        document_folder = std::move(*repository);
    } else {
        // Without a repository, documents come from source_root only when it is a pack (its
        // manifest is a regular file) and skill_folder lies within it. Otherwise the result is
        // empty.
        auto root = platform::open_dir(source_root);
        if (!root || !platform::is_regular_file_at(root->get(), PACK_MANIFEST_FILE) ||
            !is_path_within(skill_folder, source_root))
            return documents;
        document_folder = source_root;
    }
    std::vector<std::string> excluded;
    // Only top-level own files are compared, lower-cased, so a skill's "License.md" keeps the
    // repository's "LICENSE.md" out.
    for (const auto& path : own_license_files)
        if (path.find('/') == std::string::npos) excluded.push_back(ascii_lower(path));

    auto dir = platform::open_dir(document_folder);
    if (!dir) return documents;
    auto entries = platform::list_dir(dir->get(), true);
    if (!entries) return documents;
    // Sorting here gives the byte order of names that skill_import_digest needs, without a later
    // sort.
    std::sort(entries->begin(), entries->end(),
              [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
    for (const auto& entry : *entries) {
        if (!text::is_valid_utf8(entry.name)) continue;
        std::string lower = ascii_lower(entry.name);
        if (std::find(DOCUMENT_NAMES.begin(), DOCUMENT_NAMES.end(), lower) == DOCUMENT_NAMES.end())
            continue;
        if (std::find(excluded.begin(), excluded.end(), lower) != excluded.end()) continue;
        // The listed size rejects large files before reading. The bounded read and the truncated
        // flag also drop a file that grew after listing.
        if (entry.kind != FileKind::FILE || entry.size > MAX_SOURCE_DOCUMENT_BYTES) continue;
        auto read = platform::read_regular_file_at(dir->get(), entry.name,
                                                   MAX_SOURCE_DOCUMENT_BYTES, false);
        if (!read || read->truncated) continue;
        documents.push_back(SourceDocument{entry.name, std::move(read->bytes)});
    }
    return documents;
}

std::string skill_import_digest(std::string_view tree_sha256,
                                const std::vector<SourceDocument>& documents) {
    // Without documents the import digest equals the tree digest, so a plain skill's two digests
    // match.
    if (documents.empty()) return std::string(tree_sha256);
    platform::Sha256 hash;
    hash.update(SKILL_IMPORT_LABEL);
    hash.update(std::string_view("\0", 1));
    hash.update(tree_sha256);
    for (const auto& document : documents) {
        // 17 bytes: a zero byte, the 15 letters of "source-document", and a zero byte.
        hash.update(std::string_view("\0source-document\0", 17));
        hash.update(document.name);
        hash.update(std::string_view("\0", 1));
        hash.update(u64_big_endian(document.content.size()));
        hash.update(document.content);
    }
    return platform::to_hex(hash.finish());
}

std::vector<std::string> combine_license_files(const std::vector<std::string>& own_license_files,
                                               const std::vector<SourceDocument>& documents) {
    std::vector<std::string> combined = own_license_files;
    for (const auto& document : documents) combined.push_back(document.name);
    std::sort(combined.begin(), combined.end());
    // unique removes only neighbouring equal entries, so the sort before it is what removes every
    // duplicate. The comparison is exact bytes, not case-insensitive.
    combined.erase(std::unique(combined.begin(), combined.end()), combined.end());
    return combined;
}

// An empty list gives false. One matching path is enough.
bool is_license_file_name(const std::vector<std::string>& paths) {
    return std::any_of(paths.begin(), paths.end(), [](const std::string& path) {
        std::size_t slash = path.find_last_of("/\\");
        std::string_view name = slash == std::string::npos
                                    ? std::string_view(path)
                                    : std::string_view(path).substr(slash + 1);
        if (!text::is_valid_utf8(name)) return false;
        std::string lower = ascii_lower(name);
        return lower.starts_with("license") || lower.starts_with("copying");
    });
}

Result<std::optional<SkillPackDetails>> compute_pack_lock(
    const std::optional<ManifestRead>& manifest, const std::vector<PackLockEntry>& entries) {
    if (!manifest) return std::optional<SkillPackDetails>();
    const auto& folders = manifest->manifest.skillFolders;
    // The count check plus finding each declared folder rejects a missing folder. find_if takes
    // the first entry for a name.
    if (entries.size() != folders.size()) return failure(PACK_LOCK_FAILED_TEXT);
    for (const auto& folder : folders) {
        auto found = std::find_if(entries.begin(), entries.end(),
                                  [&](const PackLockEntry& e) { return e.folder == folder; });
        if (found == entries.end() || !is_hex_sha256(found->sha256))
            return failure(PACK_LOCK_FAILED_TEXT);
    }
    // stable_sort keeps the given order of entries with equal folder names, so the hashed sequence
    // stays fixed for a given input.
    std::vector<PackLockEntry> sorted = entries;
    std::stable_sort(
        sorted.begin(), sorted.end(),
        [](const PackLockEntry& a, const PackLockEntry& b) { return a.folder < b.folder; });
    platform::Sha256 hash;
    hash.update(SKILL_PACK_LOCK_LABEL);
    hash.update(std::string_view("\0", 1));
    hash.update(manifest->sha256);
    for (const auto& entry : sorted) {
        hash.update(std::string_view("\0", 1));
        hash.update(entry.folder);
        hash.update(std::string_view("\0", 1));
        // The digest text is hashed as given, so the same digest in upper-case hex gives a
        // different lock.
        hash.update(entry.sha256);
    }
    SkillPackDetails details =
        contract::skill_pack_details(manifest->manifest, platform::to_hex(hash.finish()));
    // Only these three fields are trimmed. The lock and the other details stay as the manifest
    // wrote them.
    for (std::string* field : {&details.name, &details.version, &details.description})
        *field = std::string(text::trim_white_space(*field));
    return std::optional<SkillPackDetails>(std::move(details));
}

Result<std::optional<SkillPackDetails>> check_pack_size(
    const fs::path& source_root, const std::optional<ManifestRead>& manifest,
    const std::vector<SourceSkill>& source_skills) {
    if (!manifest) return std::optional<SkillPackDetails>();
    // The total runs across all declared folders and is checked after each skill, so the first
    // skill that pushes it over the limit ends the check. add_sizes is used so the sum does not
    // wrap.
    std::uint64_t total = 0;
    std::vector<PackLockEntry> entries;
    for (const auto& folder : manifest->manifest.skillFolders) {
        auto skill = std::find_if(source_skills.begin(), source_skills.end(),
                                  [&](const SourceSkill& s) { return s.name == folder; });
        if (skill == source_skills.end())
            return std::unexpected(text::fill(PACK_SKILL_GONE_TEXT, folder));
        auto scan = scan_skill_tree(skill->folder);
        if (!scan) return std::unexpected(std::move(scan.error()));
        auto documents = collect_source_documents(skill->folder, source_root, scan->licenseFiles);
        total = add_sizes(total, scan->totalBytes);
        for (const auto& document : documents) total = add_sizes(total, document.content.size());
        if (total > MAX_PACK_BYTES) return failure(PACK_TOO_LARGE_TEXT);
        // Each entry carries the import digest, so changing a source document changes the pack
        // lock even when no skill file changed.
        entries.push_back(PackLockEntry{folder, skill_import_digest(scan->treeSha256, documents)});
    }
    return compute_pack_lock(manifest, entries);
}

}  // namespace velmo::skills
