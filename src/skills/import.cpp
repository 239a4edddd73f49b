// The import of chosen skills: the bounded copy, one new skill with its source documents and
// provenance, and the whole selection, which lands whole or is undone through one journal.
#include <fcntl.h>

#include <algorithm>
#include <chrono>
#include <functional>

#include "lib/path_helpers.hpp"
#include "platform/filesystem.hpp"
#include "skills/skill_folders.hpp"
#include "skills/skills.hpp"
#include "text/unicode.hpp"

namespace velmo::skills {

namespace fs = std::filesystem;
using platform::FileKind;

namespace {

// Both limits are strict: a total exactly at MAX_SKILL_BYTES or MAX_SKILL_FILES still passes.
// Callers add the next file to the counters before asking, so the file that would cross a limit is
// refused before it is created.
bool over_limits(const CopyCounters& counters) {
    return counters.bytes > MAX_SKILL_BYTES || counters.files > MAX_SKILL_FILES;
}

// Copies one regular file that the listing already reported, writing it into the destination
// folder under the same name. Any failure returns its text at once. A file left half written is
// not removed here; import_new_skill removes the whole destination when the copy fails.
Result<void> copy_one_file(int source_fd, int destination_fd, const platform::DirEntry& entry) {
    auto content = read_listed_file(source_fd, entry);
    if (!content) return std::unexpected(std::move(content.error()));
    // Permission bits only: set-id and sticky bits never reach the skills folder.
    const mode_t mode = content->mode & 0777;
    auto created = platform::create_file_at(destination_fd, entry.name, mode);
    if (!created) return std::unexpected(text::fill(COPY_FILE_FAILED_TEXT, created.error().text));
    auto written = platform::write_all_fd(created->get(), content->bytes);
    if (!written) return std::unexpected(text::fill(COPY_FILE_FAILED_TEXT, written.error().text));
    return {};
}

// A clock set before the epoch would give a negative count. That count is clamped to 0 because the
// provenance field is unsigned.
std::uint64_t unix_seconds_now() {
    auto since = std::chrono::system_clock::now().time_since_epoch();
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since).count();
    return seconds < 0 ? 0 : static_cast<std::uint64_t>(seconds);
}

// Shares the counters with copy_skill_tree, so the size and file limits cover the copied tree and
// these documents together. Each document is counted before it is created, then read back through
// the same folder descriptor and compared byte for byte.
Result<void> write_source_documents(int destination_fd, const std::vector<SourceDocument>& docs,
                                    CopyCounters& counters) {
    for (const auto& doc : docs) {
        counters.bytes = add_sizes(counters.bytes, doc.content.size());
        counters.files += 1;
        if (over_limits(counters)) return std::unexpected(std::string(IMPORT_DOCUMENT_LIMITS_TEXT));
        auto created = platform::create_file_at(destination_fd, doc.name, 0644);
        if (!created)
            return std::unexpected(text::fill(IMPORT_DOCUMENT_CREATE_TEXT, created.error().text));
        auto written = platform::write_all_fd(created->get(), doc.content);
        if (!written)
            return std::unexpected(text::fill(IMPORT_DOCUMENT_WRITE_TEXT, written.error().text));
        // The read allows one byte more than was written. A 10-byte document is read with a limit
        // of 11, so a file that has grown since the write shows as truncated and is refused, not
        // silently cut.
        auto back =
            platform::read_regular_file_at(destination_fd, doc.name, doc.content.size() + 1, false);
        if (!back)
            return std::unexpected(text::fill(IMPORT_DOCUMENT_VERIFY_TEXT, back.error().text));
        if (back->truncated || back->bytes != doc.content)
            return std::unexpected(std::string(IMPORT_DOCUMENT_CHANGED_TEXT));
    }
    return {};
}

// The body of import_one_skill once the destination exists and is open.
Result<std::string> fill_new_skill(int destination_fd, const fs::path& source_folder,
                                   const SkillTreeScan& source_scan,
                                   const std::vector<SourceDocument>& documents,
                                   const std::string& import_sha256, std::string_view source_name,
                                   const std::optional<SkillPackDetails>& pack) {
    auto source_fd = platform::open_dir(source_folder);
    if (!source_fd)
        return std::unexpected(text::fill(TREE_FOLDER_UNREADABLE_TEXT, source_fd.error().text));
    CopyCounters counters;
    // The copy starts at depth 0 with fresh counters, so the top-level provenance file of the
    // source is skipped there.
    if (auto copied = copy_skill_tree(source_fd->get(), destination_fd, 0, counters); !copied)
        return std::unexpected(std::move(copied.error()));
    platform::fault_point("skills:copied");
    // The copy is hashed again and compared with the source scan taken before the destination
    // existed. A source that changed between that scan and the copy fails here instead of being
    // installed under the old digest.
    auto copy_scan = scan_skill_tree_at(destination_fd);
    if (!copy_scan) return std::unexpected(std::move(copy_scan.error()));
    if (copy_scan->treeSha256 != source_scan.treeSha256)
        return std::unexpected(std::string(IMPORT_COPY_CHANGED_TEXT));
    // The documents are added only after the tree comparison, so that comparison covers just the
    // copied skill. The same counters carry on, so documents and tree share one budget.
    if (auto written = write_source_documents(destination_fd, documents, counters); !written)
        return std::unexpected(std::move(written.error()));
    // Read and written through the descriptor the folder was made with, never its path again.
    auto installed = scan_skill_tree_at(destination_fd);
    if (!installed) return std::unexpected(std::move(installed.error()));
    // installedTreeSha256 comes from the scan taken after the documents were written, so it
    // describes the folder as installed. sha256 is the import digest that callers compare with
    // expectedSha256.
    SkillImportProvenance provenance;
    provenance.schema = 2;
    provenance.sha256 = import_sha256;
    provenance.sourceName = std::string(source_name);
    provenance.importedAtUnix = unix_seconds_now();
    provenance.licenseFiles = combine_license_files(source_scan.licenseFiles, documents);
    provenance.pack = pack;
    provenance.installedTreeSha256 = installed->treeSha256;
    if (auto wrote = write_skill_provenance_at(destination_fd, provenance); !wrote)
        return std::unexpected(std::move(wrote.error()));
    return import_sha256;
}

// One step of a call, undone in reverse order when the call fails.
struct JournalEntry {
    // Each entry the shown code records sets only one of the two members: a folder this call
    // created, or an update that replaced an installed skill.
    std::optional<CreatedFolder> created;
    std::optional<UpdateRecord> updated;
};

// Walks the journal from the newest step to the oldest, removing created folders and restoring
// updated skills. This leaves the skills folder as it was before the call.
void undo(const std::vector<JournalEntry>& journal) {
    for (auto it = journal.rbegin(); it != journal.rend(); ++it) {
        if (it->created) remove_created_folder(*it->created);
        if (it->updated) restore_after_failed_update(*it->updated);
    }
}

// The source name: the repository folder's name, else the source root's; DEFAULT_SOURCE_NAME
// when it has none or it is not UTF-8.
std::string derive_source_name(const fs::path& source_root) {
    // For example, a canonical root of /home/u/packs/tools with no repository found gives "tools".
    // The root "/" has an empty file name and falls back to DEFAULT_SOURCE_NAME.
    fs::path naming = find_skill_repository(source_root, source_root).value_or(source_root);
    std::string last = naming.filename().native();
    if (last.empty() || !text::is_valid_utf8(last)) return std::string(DEFAULT_SOURCE_NAME);
    return last;
}

struct SourceState {
    std::vector<SourceSkill> skills;
    std::optional<ManifestRead> manifest;
    std::optional<SkillPackDetails> pack;
};

// Scans the source for skills, reads the pack manifest against the names found, and checks the
// pack size. The first failing step's text is returned unchanged. import_skill_selection calls
// this once before planning and again after all writes, to compare the pack lock.
Result<SourceState> read_source(const fs::path& source_root) {
    SourceState state;
    auto skills = scan_skill_source(source_root);
    if (!skills) return std::unexpected(std::move(skills.error()));
    state.skills = std::move(*skills);
    std::vector<std::string> names;
    for (const auto& skill : state.skills) names.push_back(skill.name);
    auto manifest = read_skill_pack_manifest(source_root, names);
    if (!manifest) return std::unexpected(std::move(manifest.error()));
    state.manifest = std::move(*manifest);
    auto pack = check_pack_size(source_root, state.manifest, state.skills);
    if (!pack) return std::unexpected(std::move(pack.error()));
    state.pack = std::move(*pack);
    return state;
}

// requested is the name as the caller gave it (possibly "."), and it keys the expected-hash maps.
// target is the folder name inside the skills folder. source_folder is where the copy is taken
// from.
struct PlannedSkill {
    std::string requested;
    std::string target;
    fs::path source_folder;
};

// Returns a copy of the value, or nullopt when the key is absent. An absent key in
// expectedInstalledSha256 is what makes an existing skill be skipped.
std::optional<std::string> entry_of(const std::map<std::string, std::string>& map,
                                    const std::string& key) {
    auto found = map.find(key);
    if (found == map.end()) return std::nullopt;
    return found->second;
}

}  // namespace

// Recursive copy between two open descriptors, so no path is looked up again once the top folders
// are open. A single link, special item, over-deep folder or limit breach refuses the whole copy.
// Whatever was already copied stays for the caller to remove.
Result<void> copy_skill_tree(int source_fd, int destination_fd, int depth, CopyCounters& counters) {
    if (depth > MAX_SKILL_DEPTH) return std::unexpected(std::string(TREE_TOO_DEEP_TEXT));
    auto entries = platform::list_dir(source_fd, true);
    if (!entries)
        return std::unexpected(text::fill(TREE_FOLDER_UNREADABLE_TEXT, entries.error().text));
    for (const auto& entry : *entries) {
        // Only at the top level: the source's provenance file is never copied, because
        // fill_new_skill writes a new one for the installed skill.
        if (depth == 0 && entry.name == PROVENANCE_FILE) continue;
        switch (entry.kind) {
            case FileKind::SYMLINK:
                return std::unexpected(std::string(TREE_LINK_TEXT));
            case FileKind::OTHER:
                return std::unexpected(
                    text::fill(TREE_FILE_UNREADABLE_TEXT, TREE_SPECIAL_ITEM_TEXT));
            case FileKind::FOLDER: {
                // The depth is checked before the subfolder is opened or made. A folder at
                // MAX_SKILL_DEPTH therefore fails without leaving an empty copy behind.
                if (depth + 1 > MAX_SKILL_DEPTH)
                    return std::unexpected(std::string(TREE_TOO_DEEP_TEXT));
                auto sub_source = platform::open_dir_at(source_fd, entry.name, false);
                if (!sub_source)
                    return std::unexpected(
                        text::fill(TREE_FOLDER_UNREADABLE_TEXT, sub_source.error().text));
                // The opened folder must have the same inode and device as the listed entry. If
                // the entry was swapped for a link or another folder between the listing and the
                // open, the copy refuses with the link text.
                auto status = platform::status_of(sub_source->get());
                if (!status || status->inode != entry.inode || status->device != entry.device)
                    return std::unexpected(std::string(TREE_LINK_TEXT));
                if (auto made = platform::make_dir_at(destination_fd, entry.name); !made)
                    return std::unexpected(text::fill(COPY_FOLDER_FAILED_TEXT, made.error().text));
                auto sub_destination = platform::open_dir_at(destination_fd, entry.name, false);
                if (!sub_destination)
                    return std::unexpected(
                        text::fill(COPY_FOLDER_FAILED_TEXT, sub_destination.error().text));
                auto copied =
                    copy_skill_tree(sub_source->get(), sub_destination->get(), depth + 1, counters);
                if (!copied) return copied;
                break;
            }
            case FileKind::FILE: {
                counters.bytes = add_sizes(counters.bytes, entry.size);
                counters.files += 1;
                if (over_limits(counters)) return std::unexpected(std::string(TREE_LIMITS_TEXT));
                // This size check applies to a file named SKILL.md at any depth, not only at the
                // top.
                if (entry.name == SKILL_FILE && entry.size > MAX_SKILL_MD_BYTES)
                    return std::unexpected(std::string(SKILL_MD_TOO_LARGE_TEXT));
                if (auto copied = copy_one_file(source_fd, destination_fd, entry); !copied)
                    return copied;
                break;
            }
        }
    }
    return {};
}

// Builds one new skill in a folder supplied by make_destination. The tree is scanned, the source
// documents are collected, and the import digest is computed from the tree hash and the documents.
// It is then checked against expected_sha256 (hex case ignored) before anything is created, so a
// changed source creates nothing.
Result<ImportedSkill> import_new_skill(
    const fs::path& source_folder, const fs::path& source_root,
    const std::function<Result<OpenCreatedFolder>()>& make_destination,
    std::string_view source_name, const std::optional<std::string>& expected_sha256,
    const std::optional<SkillPackDetails>& pack) {
    auto scan = scan_skill_tree(source_folder);
    if (!scan) return std::unexpected(std::move(scan.error()));
    auto documents = collect_source_documents(source_folder, source_root, scan->licenseFiles);
    std::string import_sha256 = skill_import_digest(scan->treeSha256, documents);
    if (expected_sha256 && !same_hex_ignoring_case(*expected_sha256, import_sha256))
        return std::unexpected(std::string(IMPORT_SKILL_CHANGED_TEXT));

    platform::fault_point("skills:destination");
    auto created = make_destination();
    if (!created) return std::unexpected(text::fill(COPY_FOLDER_FAILED_TEXT, created.error()));
    auto filled = fill_new_skill(created->fd.get(), source_folder, *scan, documents, import_sha256,
                                 source_name, pack);
    if (!filled) {
        // The destination's descriptor is closed before the folder is removed, so no descriptor
        // from this call stays open on it.
        created->fd.reset();
        remove_created_folder(created->folder);
        return std::unexpected(std::move(filled.error()));
    }
    return ImportedSkill{std::move(*filled), created->folder};
}

Result<ImportedSkill> import_one_skill(int skills_fd, const fs::path& source_folder,
                                       const fs::path& source_root, const fs::path& destination,
                                       std::string_view source_name,
                                       const std::optional<std::string>& expected_sha256,
                                       const std::optional<SkillPackDetails>& pack) {
    // Built whole in a staging folder and renamed into place, as an update is, so a process
    // killed halfway never leaves a partial skill without provenance where skills are listed.
    // The staging folder sits one level down in a ".stage-" holder of the skills folder itself:
    // never a skill to the listing (no skill file at its top), and on the skills folder's own
    // file system, so the rename works wherever that folder is mounted. Holder, copy and rename
    // go through the skills folder's descriptor, never its path.
    const fs::path skills_dir = destination.parent_path();
    // The final folder name is used twice: for the skill folder inside the staging holder, and as
    // the rename target in the skills folder. Both places keep the same name.
    const std::string name = destination.filename().native();
    std::optional<CreatedFolder> holder;
    platform::UniqueFd holder_fd;
    // Up to 17 attempts (attempt 0 to 16). A retry happens only when creation failed and the
    // candidate name now exists; any other failure is returned at once.
    auto make_holder = [&]() -> Result<OpenCreatedFolder> {
        for (int attempt = 0;; ++attempt) {
            const fs::path candidate = unused_name(skills_dir, ".stage-");
            auto created = create_folder_exclusively_at(skills_fd, candidate);
            if (created) return created;
            // Another process took the name between the check and the mkdirat: take a new one.
            const bool taken =
                platform::status_at(skills_fd, candidate.filename().native(), false).has_value();
            if (!taken || attempt >= 16) return created;
        }
    };
    // The callback records the holder before creating the skill folder inside it. The fail lambda
    // below can then remove the holder even when import_new_skill has already removed the inner
    // folder.
    auto built = import_new_skill(
        source_folder, source_root,
        [&]() -> Result<OpenCreatedFolder> {
            auto made = make_holder();
            if (!made) return std::unexpected(std::move(made.error()));
            holder = made->folder;
            holder_fd = std::move(made->fd);
            return create_folder_exclusively_at(holder_fd.get(), made->folder.path / name);
        },
        source_name, expected_sha256, pack);
    auto fail = [&](std::string message) -> Result<ImportedSkill> {
        if (holder) remove_created_folder(*holder);
        return std::unexpected(std::move(message));
    };
    if (!built) return fail(std::move(built.error()));
    platform::fault_point("skills:import-move");
    // No replace: if a skill of this name appeared while staging, the rename fails rather than
    // overwriting it, and the staged copy is removed with its holder.
    if (auto moved = platform::rename_no_replace_at(holder_fd.get(), name, skills_fd, name); !moved)
        return fail(text::fill(COPY_FOLDER_FAILED_TEXT, moved.error().text));
    // After the move the holder is empty and is removed. The returned device and inode are those
    // of the staged folder, which the rename keeps, under its new path.
    remove_created_folder(*holder);
    return ImportedSkill{std::move(built->sha256),
                         CreatedFolder{destination, built->folder.device, built->folder.inode}};
}

// All inputs are checked and every requested name is planned before anything is written, so those
// failures need no undo. After that, each skill is imported, updated or skipped in order, and the
// journal lets any later failure undo all earlier steps.
Result<ImportSkillsResult> import_skill_selection(const ruvo::RuvoSystem& system,
                                                  const ImportSkillsRequest& request) {
    if (request.folderNames.empty())
        return std::unexpected(std::string(IMPORT_NOTHING_CHOSEN_TEXT));
    auto source_root = platform::canonical_path(expand_user_path(request.sourcePath, system.env));
    if (!source_root)
        return std::unexpected(text::fill(PREVIEW_SOURCE_INVALID_TEXT, source_root.error()));
    auto root_status = platform::status_at(AT_FDCWD, source_root->native(), true);
    if (!root_status || root_status->kind != FileKind::FOLDER)
        return std::unexpected(std::string(IMPORT_SOURCE_MISSING_TEXT));
    auto source = read_source(*source_root);
    if (!source) return std::unexpected(std::move(source.error()));

    // The three checks cover every case where the pack and the request disagree. A lock hash
    // without a pack fails as gone. A pack without a lock hash asks for confirmation. A differing
    // lock hash (hex case ignored) fails as changed.
    const bool has_pack = source->pack.has_value();
    if (!has_pack && request.expectedPackLockSha256)
        return std::unexpected(std::string(IMPORT_MANIFEST_GONE_TEXT));
    if (has_pack && !request.expectedPackLockSha256)
        return std::unexpected(std::string(IMPORT_CONFIRM_PACK_TEXT));
    if (has_pack &&
        !same_hex_ignoring_case(*request.expectedPackLockSha256, source->pack->lockSha256))
        return std::unexpected(std::string(IMPORT_PACK_CHANGED_TEXT));

    // Without a scope the user scope is used. This first folder check passes no skill name; each
    // target is checked again in the loop below.
    auto scope = resolve_scope(system, request.scope.value_or(std::string(scope::USER)),
                               request.projectPath, request.binary);
    if (!scope) return std::unexpected(std::move(scope.error()));
    if (auto local = require_local_project_folders(*scope); !local)
        return std::unexpected(std::move(local.error()));
    // New skills are made through this descriptor: in the project scope it was reached level by
    // level beneath the project folder, so nothing lands outside it whatever moves meanwhile.
    auto skills_fd = scope::open_scope_folder(scope->agent, "", true);
    if (!skills_fd) {
        if (scope->project_dir && scope::leads_out(skills_fd.error()))
            return std::unexpected(std::string(PROJECT_SKILLS_UNSAFE_TEXT));
        return std::unexpected(text::fill(IMPORT_TARGET_FAILED_TEXT, skills_fd.error().text));
    }
    const fs::path& skills_dir = scope->skills_dir;

    std::vector<PlannedSkill> plan;
    for (const auto& name : request.folderNames) {
        if (has_pack) {
            const auto& declared = source->manifest->manifest.skillFolders;
            if (std::find(declared.begin(), declared.end(), name) == declared.end())
                return std::unexpected(text::fill(IMPORT_NOT_IN_PACK_TEXT, name));
        }
        auto candidate = std::find_if(source->skills.begin(), source->skills.end(),
                                      [&](const SourceSkill& s) { return s.name == name; });
        if (candidate == source->skills.end())
            return std::unexpected(text::fill(IMPORT_NOT_IN_SOURCE_TEXT, name));
        std::string target;
        // "." means the source root itself is the skill. Its installed name is derived, and a
        // derived name that breaks the folder-name rule asks for a rename instead of naming it.
        if (name == ".") {
            target = skill_target_folder_name(*candidate, *source_root);
            if (!is_valid_skill_folder_name(target))
                return std::unexpected(std::string(IMPORT_RENAME_SOURCE_TEXT));
        } else {
            if (!is_valid_skill_folder_name(name))
                return std::unexpected(text::fill(IMPORT_UNSAFE_NAME_TEXT, name));
            target = name;
        }
        plan.push_back({name, std::move(target), candidate->folder});
    }

    const std::string source_name = derive_source_name(*source_root);
    ImportSkillsResult result;
    result.targetPath = text::to_valid_utf8(skills_dir.native());
    std::vector<JournalEntry> journal;
    auto fail = [&](std::string message) -> Result<ImportSkillsResult> {
        undo(journal);
        return std::unexpected(std::move(message));
    };
    for (const auto& planned : plan) {
        if (auto local = require_local_project_folders(*scope, planned.target); !local)
            return fail(text::fill(IMPORT_INTERRUPTED_TEXT, planned.requested, local.error()));
        const fs::path destination = skills_dir / planned.target;
        // The destination is examined without following links. A missing item leads to an import,
        // an unreadable one stops the whole call, and an existing item is updated only when the
        // request gives its expected installed hash.
        auto status = platform::status_at(AT_FDCWD, destination.native(), false);
        if (!status && !status.error().missing())
            return fail(
                text::fill(IMPORT_INTERRUPTED_TEXT, planned.requested,
                           text::fill(UPDATE_INSTALLED_UNREADABLE_TEXT, status.error().text)));
        const auto expected = entry_of(request.expectedSha256, planned.requested);
        if (!status) {
            auto imported = import_one_skill(skills_fd->get(), planned.source_folder, *source_root,
                                             destination, source_name, expected, source->pack);
            if (!imported)
                return fail(
                    text::fill(IMPORT_INTERRUPTED_TEXT, planned.requested, imported.error()));
            journal.push_back({imported->folder, std::nullopt});
            result.imported.push_back(planned.target);
            continue;
        }
        auto expected_installed = entry_of(request.expectedInstalledSha256, planned.requested);
        // An existing skill with no expected installed hash is left untouched and reported as
        // skipped, not as an error.
        if (!expected_installed) {
            result.skipped.push_back(planned.target);
            continue;
        }
        auto updated = update_installed_skill(
            planned.source_folder, *source_root, *scope, destination, source_name, expected,
            request.expectedPackLockSha256, *expected_installed, source->pack);
        if (!updated)
            return fail(text::fill(UPDATE_INTERRUPTED_TEXT, planned.requested, updated.error()));
        journal.push_back({std::nullopt, std::move(*updated)});
        result.updated.push_back(planned.target);
    }

    platform::fault_point("skills:before-recheck");
    // The source is read again after all writes. When there is no pack, both locks are nullopt; a
    // pack that appears, disappears or changes its lock undoes every step of the call.
    auto again = read_source(*source_root);
    if (!again) return fail(text::fill(IMPORT_RECHECK_FAILED_TEXT, again.error()));
    const std::optional<std::string> lock_before =
        has_pack ? std::optional(source->pack->lockSha256) : std::nullopt;
    const std::optional<std::string> lock_after =
        again->pack ? std::optional(again->pack->lockSha256) : std::nullopt;
    if (lock_before != lock_after) return fail(std::string(IMPORT_PACK_CHANGED_DURING_TEXT));

    // Older copies are discarded only after the recheck has passed. Until then, undo may still
    // need them to restore the skills that were updated.
    for (const auto& entry : journal)
        if (entry.updated) discard_older_copy(*entry.updated);
    return result;
}

}  // namespace velmo::skills
