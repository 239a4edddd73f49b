// The import preview: which skills a chosen folder holds, what importing each would install, how
// that relates to what is installed under the same name, and the pack lock. It only reads.
#include <fcntl.h>

#include <algorithm>

#include "lib/path_helpers.hpp"
#include "platform/filesystem.hpp"
#include "platform/sha256.hpp"
#include "skills/skills.hpp"
#include "text/unicode.hpp"

namespace velmo::skills {

namespace fs = std::filesystem;
using platform::FileKind;

namespace {}  // namespace

// Builds the import preview without changing anything on disk. preview_skill_source resolves the
// chosen folder and the target skills folder, lists the skills with scan_skill_source and reads an
// optional pack manifest. It then builds one candidate per skill with build_skill_candidate. Each
// candidate's status comes from skill_update_status, which checks the installed folder's
// provenance record and re-hashes its tree against the incoming digest and pack. When an update is
// available, summarize_skill_changes diffs the installed and incoming file maps. For a pack, every
// declared skill needs a digest and the total must stay under MAX_PACK_BYTES before
// compute_pack_lock runs.
SkillUpdateStatus skill_update_status(const fs::path& installed_folder,
                                      const std::optional<std::string>& pack_id,
                                      const std::optional<std::string>& pack_version,
                                      const std::optional<std::string>& import_sha256) {
    SkillUpdateStatus result;
    auto status = platform::status_at(AT_FDCWD, installed_folder.native(), false);
    // A missing folder means a fresh install (NEW). Any other failure to look at it leaves the
    // state unknown, so it is UNVERIFIED rather than NEW.
    if (!status) {
        result.updateStatus = status.error().missing() ? contract::SKILL_STATUS_NEW
                                                       : contract::SKILL_STATUS_UNVERIFIED;
        return result;
    }
    // Something exists under the name from here on. It stays UNMANAGED unless it is a folder
    // holding a provenance record that reads as valid.
    result.updateStatus = contract::SKILL_STATUS_UNMANAGED;
    if (status->kind != FileKind::FOLDER) return result;
    auto provenance = read_skill_provenance(installed_folder);
    if (!provenance) return result;
    // installedVersion is set before the LEGACY and DIFFERENT_PACK exits below, so those outcomes
    // still carry the installed pack version.
    if (provenance->pack) result.installedVersion = provenance->pack->version;
    // Without the recorded installed tree digest, local edits cannot be detected, so such records
    // are reported as LEGACY.
    if (provenance->schema != 2 || !provenance->installedTreeSha256) {
        result.updateStatus = contract::SKILL_STATUS_LEGACY;
        return result;
    }
    // An update only counts for the same pack. No incoming pack id, a record without a pack, or
    // another pack id all give DIFFERENT_PACK.
    if (!pack_id || !provenance->pack || provenance->pack->id != *pack_id) {
        result.updateStatus = contract::SKILL_STATUS_DIFFERENT_PACK;
        return result;
    }
    // Re-hashing the installed tree shows edits made since the install. A hashing failure gives
    // UNVERIFIED rather than a guess.
    auto digest = installed_tree_digest(installed_folder);
    if (!digest) {
        result.updateStatus = contract::SKILL_STATUS_UNVERIFIED;
        return result;
    }
    if (digest->treeSha256 != *provenance->installedTreeSha256) {
        result.updateStatus = contract::SKILL_STATUS_LOCAL_CHANGES;
        return result;
    }
    // expectedInstalledSha256 is only filled once the tree is known to match its record.
    result.expectedInstalledSha256 = std::move(digest->treeSha256);
    // Both the import digest and the pack version must equal the recorded ones. For example, the
    // same digest with a changed manifest version gives UPDATE_AVAILABLE. provenance->pack is
    // non-null here because of the check above.
    bool current = import_sha256 && *import_sha256 == provenance->sha256 && pack_version &&
                   *pack_version == provenance->pack->version;
    result.updateStatus =
        current ? contract::SKILL_STATUS_CURRENT : contract::SKILL_STATUS_UPDATE_AVAILABLE;
    return result;
}

// Paths only in incoming count as added, paths only in installed count as removed, and paths in
// both with different values count as changed. Example: installed {a:1, b:2} and incoming {b:3,
// c:4} give a removed, b changed and c added.
SkillChangeSummary summarize_skill_changes(
    const std::map<std::string, std::string>& installed_files,
    const std::map<std::string, std::string>& incoming_files) {
    SkillChangeSummary summary;
    auto line = [&](std::string_view marker, const std::string& path) {
        // The counters keep counting past the cap; only the list of marked lines stops at
        // MAX_CHANGE_SUMMARY_LINES.
        if (summary.files.size() < MAX_CHANGE_SUMMARY_LINES)
            summary.files.push_back(std::string(marker) + path);
    };
    // Both maps are in byte order: one merge pass visits every key once, in order.
    auto installed = installed_files.begin();
    auto incoming = incoming_files.begin();
    while (installed != installed_files.end() || incoming != incoming_files.end()) {
        // The incoming key is taken when installed is used up or the incoming key sorts first. The
        // next branch is the mirror case, and equal keys fall to the last branch.
        if (installed == installed_files.end() ||
            (incoming != incoming_files.end() && incoming->first < installed->first)) {
            ++summary.addedCount;
            line(CHANGE_ADDED_MARKER, incoming->first);
            ++incoming;
        } else if (incoming == incoming_files.end() || installed->first < incoming->first) {
            ++summary.removedCount;
            line(CHANGE_REMOVED_MARKER, installed->first);
            ++installed;
        } else {
            if (installed->second != incoming->second) {
                ++summary.changedCount;
                line(CHANGE_CHANGED_MARKER, installed->first);
            }
            ++installed;
            ++incoming;
        }
    }
    return summary;
}

// If the root itself holds SKILL_FILE, it is one skill named "." and its subfolders are not looked
// at. Otherwise each direct subfolder holding SKILL_FILE is a skill, and subfolders that fail to
// open are skipped without an error.
Result<std::vector<SourceSkill>> scan_skill_source(const fs::path& source_root) {
    auto root = platform::open_dir(source_root);
    if (!root) return std::unexpected(text::fill(SOURCE_LIST_FAILED_TEXT, root.error().text));
    std::vector<SourceSkill> skills;
    if (platform::is_regular_file_at(root->get(), SKILL_FILE)) {
        skills.push_back(SourceSkill{".", source_root});
        return skills;
    }
    auto entries = platform::list_dir(root->get());
    if (!entries)
        return std::unexpected(text::fill(SOURCE_ENTRY_FAILED_TEXT, entries.error().text));
    for (const auto& entry : *entries) {
        if (entry.kind != FileKind::FOLDER) continue;
        auto sub = platform::open_dir_at(root->get(), entry.name, false);
        if (!sub || !platform::is_regular_file_at(sub->get(), SKILL_FILE)) continue;
        // The name is made valid UTF-8 for display and matching, while the folder path keeps the
        // raw entry bytes.
        skills.push_back(SourceSkill{text::to_valid_utf8(entry.name), source_root / entry.name});
    }
    // stable_sort keeps listing order for names that compare equal when case is ignored.
    std::stable_sort(skills.begin(), skills.end(), [](const SourceSkill& a, const SourceSkill& b) {
        return compare_names_case_insensitive(a.name, b.name);
    });
    return skills;
}

// In the single-skill "." case the install name is the source root's last component. If that is
// not valid UTF-8, the result is empty, which is_valid_skill_folder_name rejects.
std::string skill_target_folder_name(const SourceSkill& skill, const fs::path& source_root) {
    if (skill.name != ".") return skill.name;
    std::string last = source_root.filename().native();
    return text::is_valid_utf8(last) ? last : std::string();
}

BuiltCandidate build_skill_candidate(const SourceSkill& skill, const fs::path& source_root,
                                     const fs::path& target_folder,
                                     const std::optional<ManifestRead>& manifest) {
    BuiltCandidate built;
    SkillImportCandidate& c = built.candidate;
    c.folderName = skill.name;
    const std::string target_name = skill_target_folder_name(skill, source_root);
    const bool valid_name = is_valid_skill_folder_name(target_name);

    // compatible only becomes true once SKILL_FILE reads and the target name is valid. A failed
    // tree scan clears it again.
    bool compatible = false;
    if (auto text = read_skill_md(skill.name, skill.folder); !text) {
        // When SKILL_FILE cannot be read, the folder name is shown as the name and the read error
        // becomes the warning.
        c.name = skill.name;
        c.warning = std::move(text.error());
    } else {
        c.name = std::move(text->name);
        c.description = std::move(text->description);
        compatible = valid_name;
        if (!valid_name) c.warning = std::string(UNSUPPORTED_FOLDER_NAME_TEXT);
    }

    auto scan = scan_skill_tree(skill.folder);
    std::map<std::string, std::string> incoming_files;
    if (!scan) {
        // A scan error replaces any earlier warning, because without the scan there is no digest,
        // size or file list.
        c.warning = std::move(scan.error());
        compatible = false;
    } else {
        auto documents = collect_source_documents(skill.folder, source_root, scan->licenseFiles);
        // The import digest covers both the tree digest and the collected documents, so a change
        // to either changes c.sha256.
        c.sha256 = skill_import_digest(scan->treeSha256, documents);
        built.size = scan->totalBytes;
        for (const auto& document : documents) {
            built.size = add_sizes(built.size, document.content.size());
            c.sourceLicenseFiles.push_back(document.name);
        }
        // The missing-license warning only goes on a compatible candidate with no other warning,
        // so it never hides a more serious one.
        if (compatible && !c.warning &&
            !is_license_file_name(combine_license_files(scan->licenseFiles, documents)))
            c.warning = std::string(NO_LICENSE_TEXT);
        c.licenseFiles = scan->licenseFiles;
        incoming_files = std::move(scan->files);
        // The import places the documents in the skill's top folder under their names.
        for (const auto& document : documents)
            incoming_files[document.name] = platform::sha256_hex(document.content);
    }
    c.compatible = compatible;

    // Without a valid target name there is no installed path to compare against, so the status is
    // UNMANAGED.
    if (valid_name) {
        std::optional<std::string> pack_id;
        std::optional<std::string> pack_version;
        if (manifest) {
            pack_id = manifest->manifest.id;
            pack_version = manifest->manifest.version;
        }
        const fs::path installed = target_folder / target_name;
        SkillUpdateStatus status = skill_update_status(installed, pack_id, pack_version, c.sha256);
        c.updateStatus = std::string(status.updateStatus);
        c.installedVersion = std::move(status.installedVersion);
        c.expectedInstalledSha256 = std::move(status.expectedInstalledSha256);
        // The change list needs UPDATE_AVAILABLE and a successful incoming scan. If the installed
        // tree cannot be scanned, the summary is left out and no error is raised.
        if (status.updateStatus == contract::SKILL_STATUS_UPDATE_AVAILABLE && scan) {
            if (auto installed_scan = scan_skill_tree(installed))
                c.changeSummary = summarize_skill_changes(installed_scan->files, incoming_files);
        }
    } else {
        c.updateStatus = std::string(contract::SKILL_STATUS_UNMANAGED);
    }
    // Every status other than NEW counts as already installed, including UNVERIFIED and UNMANAGED.
    c.alreadyInstalled = c.updateStatus != contract::SKILL_STATUS_NEW;
    return built;
}

Result<SkillImportPreview> preview_skill_source(const ruvo::RuvoSystem& system,
                                                const SkillImportPreviewRequest& request) {
    // The path is expanded and made canonical first, so later reads and the reported sourcePath
    // use the resolved folder.
    fs::path expanded = expand_user_path(request.sourcePath, system.env);
    auto source_root = platform::canonical_path(expanded);
    if (!source_root)
        return std::unexpected(text::fill(PREVIEW_SOURCE_INVALID_TEXT, source_root.error()));
    auto root_status = platform::status_at(AT_FDCWD, source_root->native(), true);
    if (!root_status || root_status->kind != FileKind::FOLDER)
        return std::unexpected(std::string(PREVIEW_SOURCE_NOT_FOLDER_TEXT));
    // The scope defaults to the user scope when the request names none.
    auto target = skills_dir_for_scope(system, request.scope.value_or(std::string(scope::USER)),
                                       request.projectPath, request.binary);
    if (!target) return std::unexpected(std::move(target.error()));
    auto skills = scan_skill_source(*source_root);
    if (!skills) return std::unexpected(std::move(skills.error()));
    std::vector<std::string> names;
    for (const auto& skill : *skills) names.push_back(skill.name);
    // The manifest result is an optional inside a Result. An error aborts the preview, while an
    // empty value means a plain folder rather than a pack.
    auto manifest = read_skill_pack_manifest(*source_root, names);
    if (!manifest) return std::unexpected(std::move(manifest.error()));

    std::vector<BuiltCandidate> built;
    // For a pack, only declared folders become candidates, in declared order. Otherwise every
    // found skill does, in sorted order.
    if (*manifest) {
        // The manifest reader made sure each declared folder is a source skill.
        for (const auto& folder : (*manifest)->manifest.skillFolders) {
            auto skill = std::find_if(skills->begin(), skills->end(),
                                      [&](const SourceSkill& s) { return s.name == folder; });
            if (skill != skills->end())
                built.push_back(build_skill_candidate(*skill, *source_root, *target, *manifest));
        }
    } else {
        for (const auto& skill : *skills)
            built.push_back(build_skill_candidate(skill, *source_root, *target, *manifest));
    }

    // Every declared skill must have an import digest. One that failed to scan fails the whole
    // preview instead of producing a partial lock.
    std::vector<PackLockEntry> entries;
    if (*manifest) {
        const auto& declared = (*manifest)->manifest.skillFolders;
        for (const auto& folder : declared) {
            auto found = std::find_if(built.begin(), built.end(), [&](const BuiltCandidate& b) {
                return b.candidate.folderName == folder;
            });
            if (found == built.end() || !found->candidate.sha256)
                return std::unexpected(text::fill(PACK_SKILL_UNVERIFIED_TEXT, folder));
            entries.push_back(PackLockEntry{folder, *found->candidate.sha256});
        }
        // Only declared candidates count toward MAX_PACK_BYTES.
        std::uint64_t total = 0;
        for (const auto& b : built)
            if (std::find(declared.begin(), declared.end(), b.candidate.folderName) !=
                declared.end())
                total = add_sizes(total, b.size);
        if (total > MAX_PACK_BYTES) return std::unexpected(std::string(PACK_TOO_LARGE_TEXT));
    }
    // Without a manifest, compute_pack_lock receives an empty entry list.
    auto pack = compute_pack_lock(*manifest, entries);
    if (!pack) return std::unexpected(std::move(pack.error()));

    SkillImportPreview preview;
    preview.sourcePath = path_text(*source_root);
    preview.targetPath = path_text(*target);
    preview.pack = std::move(*pack);
    // Candidates are moved out only after every step that can fail has passed.
    for (auto& b : built) preview.candidates.push_back(std::move(b.candidate));
    return preview;
}

}  // namespace velmo::skills
