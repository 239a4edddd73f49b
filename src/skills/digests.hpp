// Skills inside the area: the pack manifest and the provenance file, the tree walk and its
// digests, and the installed status.
#pragma once

#include "skills/folders.hpp"

namespace velmo::skills {

// ---------------------------------------------------------------- pack manifest

struct ManifestRead {
    SkillPackManifest manifest;
    std::string sha256;  // lower-case hex of the file's bytes as read
};

// velmo-skill-pack.json at `pack_root`, checked against the source's skill folder names: none
// when the file does not exist. A link, folder, FIFO, socket or device is never opened.
// Failure: the MANIFEST_* texts, in the order of their checks.
Result<std::optional<ManifestRead>> read_skill_pack_manifest(
    const std::filesystem::path& pack_root, const std::vector<std::string>& source_skill_folders);

// The list rule of `dependencies`, `executables` and `capabilities`: at most 128 items, each
// 1-256 bytes after trimming, no control character, no two equal after trimming and Unicode
// lower-casing. Failure: MANIFEST_LIST_TOO_LONG_TEXT or MANIFEST_LIST_ITEM_TEXT naming `key`.
Result<void> validate_manifest_list(std::string_view key, const std::vector<std::string>& items);

// ---------------------------------------------------------------- provenance

// Writes PROVENANCE_FILE into `skill_folder` (two-space indent, no final line feed) through an
// exclusively created temporary file renamed without replacing. An existing item of that name,
// also one that appears before the rename, is never replaced. Failure: PROVENANCE_EXISTS_TEXT,
// PROVENANCE_WRITE_FAILED_TEXT, PROVENANCE_RENAME_FAILED_TEXT; no temporary file stays.
Result<void> write_skill_provenance(const std::filesystem::path& skill_folder,
                                    const SkillImportProvenance& provenance);
// write_skill_provenance into the open skill folder `skill_fd`.
Result<void> write_skill_provenance_at(int skill_fd, const SkillImportProvenance& provenance);

// The valid provenance of `folder`, or none: a missing file, a link, a special file, more than
// 4 MiB, bad JSON or a record breaking the validity rule (schema 1: 64-hex sha256; schema 2:
// also a 64-hex installedTreeSha256) all read as none. Never fails.
std::optional<SkillImportProvenance> read_skill_provenance(const std::filesystem::path& folder);

// Whether `text` is exactly 64 hexadecimal digits, either case. Any thread.
bool is_hex_sha256(std::string_view text);

// ---------------------------------------------------------------- tree walk and digests
//
// Byte formats. Every digest is SHA-256 as 64 lower-case hex digits. The formats below are
// stored in provenance files and handed back by the front end: they never change.
// - Tree digest: for each entry of the skill folder, depth first, entries of one folder in byte
//   order of their names, the folder record before its content:
//     file:   "file" 00 <relative path> 00 <u64 big-endian length> <content>
//     folder: "directory" 00 <relative path> 00
//   Relative paths are the names below the skill folder joined with "/" (a "\" is a name byte).
//   At depth 0 PROVENANCE_FILE is skipped, and a regular SKILL.md.ruvo-disabled standing alone
//   (no regular SKILL.md) counts as SKILL.md, so disabling a skill keeps its digest.
// - Import digest: the tree digest when there are no source documents, else the SHA-256 of
//   SKILL_IMPORT_LABEL 00 <tree digest as 64 ASCII hex> and, per document in name order,
//   00 "source-document" 00 <name> 00 <u64 big-endian length> <content>.
// - Pack lock: SHA-256 of SKILL_PACK_LOCK_LABEL 00 <manifest digest as 64 ASCII hex> and, per
//   entry sorted by folder name (bytes), 00 <folder name> 00 <digest text as given>.

// The walk's running state: the counters (which start at zero for every scan and bound it), the
// tree hash and what the walk collects. `device` and `mount` are the skill folder's: the walk
// never crosses into another file system or mount.
struct SkillTreeWalk {
    platform::Sha256 tree;
    std::uint64_t total_bytes = 0;  // sizes as listed, saturating
    std::uint64_t file_count = 0;
    std::vector<std::string> license_files;    // relative paths, in walk order
    std::map<std::string, std::string> files;  // relative path -> hex SHA-256 of the content
    dev_t device = 0;
    std::uint64_t mount = 0;
    std::string buffer;  // reused for each file's content
};

// Walks the open folder `folder_fd`, whose relative path is `relative` (empty for the skill
// folder itself) at `depth` (0 for the skill folder), feeding `walk`. Entries are listed with
// their statuses (lstat) and handled in byte order of their names; each file is opened without
// following links, must still be the listed inode and is read bounded by its listed size.
// Failure: TREE_TOO_DEEP_TEXT (depth above 20), TREE_FOLDER_UNREADABLE_TEXT (a folder cannot be
// opened), TREE_FILE_UNREADABLE_TEXT (a listing cannot be read, a file cannot be read, changed
// since listed or holds more than listed), TREE_LINK_TEXT (a symbolic link, or a folder on
// another device or mount), TREE_NAME_NOT_UTF8_TEXT, TREE_SPECIAL_ITEM_TEXT (FIFO, socket,
// device), TREE_LIMITS_TEXT (more than 20,971,520 bytes or 256 files), SKILL_MD_TOO_LARGE_TEXT
// (a file named SKILL.md, at any depth, above 1 MiB). The first problem ends the walk. Caller's
// thread; no lock of its own.
Result<void> walk_skill_tree(int folder_fd, std::string_view relative, int depth,
                             SkillTreeWalk& walk);

// A file a listing saw (with statuses), read whole: opened without following links, it must
// still be the listed device and inode and hold no more than the listed size. Failure:
// TREE_FILE_UNREADABLE_TEXT. Caller's thread.
struct ListedFile {
    std::string bytes;
    mode_t mode = 0;  // st_mode of the opened file
};
Result<ListedFile> read_listed_file(int folder_fd, const platform::DirEntry& entry);

struct SkillTreeScan {
    std::string treeSha256;
    std::vector<std::string> licenseFiles;  // relative paths, byte order
    std::uint64_t totalBytes = 0;
    std::map<std::string, std::string> files;
};

// The scan of the skill folder at `folder` (opened without following a link at its last
// component) or of the open folder `folder_fd`: walk_skill_tree from depth 0. Failure: the
// walk's texts; TREE_FOLDER_UNREADABLE_TEXT when the folder cannot be opened. Caller's thread.
Result<SkillTreeScan> scan_skill_tree(const std::filesystem::path& folder);
Result<SkillTreeScan> scan_skill_tree_at(int folder_fd);

struct InstalledTreeDigest {
    std::string treeSha256;
    std::vector<std::string> licenseFiles;
};
// scan_skill_tree reduced to what installed copies, staging copies and kept versions are
// checked against (the provenance's installedTreeSha256). Failure: scan_skill_tree's texts.
Result<InstalledTreeDigest> installed_tree_digest(const std::filesystem::path& folder);

// The repository the source at `source_root` belongs to: among `skill_folder` and its parents
// (at most 12 folders) the first holding a ".git" file or folder (a link does not count, none is
// followed); kept when it is `source_root` itself or when `source_root` lies below it with a
// path component "skills" (ASCII case-insensitive) in between. Never fails. Caller's thread.
std::optional<std::filesystem::path> find_skill_repository(
    const std::filesystem::path& skill_folder, const std::filesystem::path& source_root);

// A licence or notice file of the source, copied into the top folder of each imported skill.
struct SourceDocument {
    std::string name;  // as written on disk
    std::string content;
};

// The source documents of one skill: from the repository folder (find_skill_repository), else
// from `source_root` when it holds PACK_MANIFEST_FILE as a regular file and the skill lies at or
// below it. Regular files only (lstat, opened without following links, a FIFO never blocks),
// named LICENSE, COPYING or NOTICE with no extension, ".md" or ".txt" (ASCII case-insensitive,
// valid UTF-8), at most 1 MiB (read bounded), and not already among the top-level names of
// `own_license_files` (case-insensitive). Sorted by name (bytes). Never fails: a problem leaves a
// document out. Caller's thread.
std::vector<SourceDocument> collect_source_documents(
    const std::filesystem::path& skill_folder, const std::filesystem::path& source_root,
    const std::vector<std::string>& own_license_files);

// The import digest of a tree digest and the skill's documents (format above). Any thread.
std::string skill_import_digest(std::string_view tree_sha256,
                                const std::vector<SourceDocument>& documents);

// The skill's own licence paths and the documents' names, sorted by bytes, duplicates removed.
// Any thread.
std::vector<std::string> combine_license_files(const std::vector<std::string>& own_license_files,
                                               const std::vector<SourceDocument>& documents);

// Whether one path's last component (after the last "/" or "\") is valid UTF-8 and, ASCII
// lower-cased, begins with "license" or "copying" (a NOTICE alone does not count). Any thread.
bool is_license_file_name(const std::vector<std::string>& paths);

// A pack lock entry: a declared folder name and its import digest.
struct PackLockEntry {
    std::string folder;
    std::string sha256;
};

// The pack details with the lock (format above) of `manifest`, none without a manifest. Name,
// version and description are trimmed of Unicode White_Space; the rest is as written. Failure:
// PACK_LOCK_FAILED_TEXT unless there is exactly one entry per declared folder, each with 64 hex
// digits (either case; hashed as given). Any thread.
Result<std::optional<SkillPackDetails>> compute_pack_lock(
    const std::optional<ManifestRead>& manifest, const std::vector<PackLockEntry>& entries);

// A skill of an import source: its folder name ("." when the chosen folder is itself a skill;
// shown as valid UTF-8) and its folder.
struct SourceSkill {
    std::string name;
    std::filesystem::path folder;
};

// The pack lock computed straight from the source: for each declared folder in manifest order,
// scan_skill_tree and collect_source_documents of the source skill of exactly that name, the sum
// of tree sizes and document sizes kept at most 104,857,600 bytes. None without a manifest.
// Failure: PACK_SKILL_GONE_TEXT, the scan's text, PACK_TOO_LARGE_TEXT, compute_pack_lock's
// text. Caller's thread.
Result<std::optional<SkillPackDetails>> check_pack_size(
    const std::filesystem::path& source_root, const std::optional<ManifestRead>& manifest,
    const std::vector<SourceSkill>& source_skills);

// ---------------------------------------------------------------- installed status

struct SkillUpdateStatus {
    std::string_view updateStatus;  // one of contract::SKILL_STATUS_*
    std::optional<std::string> installedVersion;
    std::optional<std::string> expectedInstalledSha256;
};

// What lies at `installed_folder` compared with an incoming skill; the first rule that applies:
// nothing there (lstat ENOENT) "new"; any other lstat error "unverified"; not a folder or a link
// "unmanaged"; no valid provenance "unmanaged"; schema other than 2 or no installed digest
// "legacy"; no `pack_id`, no recorded pack or another id (bytes) "different-pack"; the installed
// tree cannot be scanned "unverified"; its digest differs from the recorded one (bytes)
// "local-changes"; `import_sha256` and `pack_version` (untrimmed) equal to the recorded ones
// (bytes) "current"; else "update-available". From "legacy" on `installedVersion` is the recorded
// pack's version; `expectedInstalledSha256` (the digest computed now) only for "current" and
// "update-available". Never fails. Caller's thread.
SkillUpdateStatus skill_update_status(const std::filesystem::path& installed_folder,
                                      const std::optional<std::string>& pack_id,
                                      const std::optional<std::string>& pack_version,
                                      const std::optional<std::string>& import_sha256);

// What replacing `installed_files` by `incoming_files` (relative path -> hex digest) changes:
// every key counted, lines (CHANGE_*_MARKER + path) in byte order of the paths, at most eight.
// Any thread.
SkillChangeSummary summarize_skill_changes(
    const std::map<std::string, std::string>& installed_files,
    const std::map<std::string, std::string>& incoming_files);

}  // namespace velmo::skills
