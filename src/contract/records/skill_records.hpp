/*
 * Declares each skill command's request and reply as a plain struct paired with a json_record
 * overload, which the contract engine selects through std::type_identity to learn the JSON key,
 * kind and position of every member. Nested records, such as SkillChangeSummary inside a candidate
 * and SkillPackDetails inside previews and installed skills, are read and written through their
 * own overloads. A preview reply reports per-folder digests that an import request later sends
 * back, so a preview is expected before the matching import.
 */
#pragma once

// JSON shapes of the seven skill commands: six requests read from the
// argument `request` and the compact replies. The pack summary
// `SkillPackDetails` lives with the pack documents.
//
// Fields in the declared order below, the element order of the array form;
// optional fields absent or null give no value and are written as null; a
// map field may be absent (empty) but not null. Plain values: any thread, no
// locks.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "contract/json.hpp"
#include "contract/records/pack_records.hpp"

namespace velmo::contract {

// ---------------------------------------------------------------- requests

// `list_ruvo_skills`: the shape of `ListMcpServersRequest` under its own name.
struct ListRuvoSkillsRequest {
    std::optional<std::string> binary;
    std::optional<std::string> projectPath;
};
// The engine picks this overload through the std::type_identity tag; the first text names the
// record, each field's text is its JSON key, and the argument order fixes the array form.
constexpr auto json_record(std::type_identity<ListRuvoSkillsRequest>) {
    using R = ListRuvoSkillsRequest;
    // Array form: [binary, projectPath], so [null, "/work/app"] sets only the project path.
    return record<R>("ListRuvoSkillsRequest", optional_field("binary", &R::binary),
                     optional_field("projectPath", &R::projectPath));
}

// `preview_skill_import`. No `scope` means "user".
struct SkillImportPreviewRequest {
    std::string sourcePath;
    std::optional<std::string> binary;
    // Stored without a default: an absent scope stays nullopt here, and the "user" reading is left
    // to the code that handles the request.
    std::optional<std::string> scope;
    std::optional<std::string> projectPath;
};
constexpr auto json_record(std::type_identity<SkillImportPreviewRequest>) {
    using R = SkillImportPreviewRequest;
    // sourcePath is the only required member, so {"sourcePath": "/tmp/pack"} is a whole request
    // with the other three empty.
    return record<R>("SkillImportPreviewRequest", required_field("sourcePath", &R::sourcePath),
                     optional_field("binary", &R::binary), optional_field("scope", &R::scope),
                     optional_field("projectPath", &R::projectPath));
}

// `import_skills`. The digests the preview reported, by folder name; the
// import refuses to go on when the source no longer matches them. The last
// three fields may be left off the array form.
struct ImportSkillsRequest {
    std::string sourcePath;
    std::optional<std::string> binary;
    std::optional<std::string> scope;
    std::optional<std::string> projectPath;
    std::vector<std::string> folderNames;
    // Folder name to digest, as the preview reported; defaulted, so omitting it reads as an empty
    // map, while null is refused for maps.
    std::map<std::string, std::string> expectedSha256;
    // A single digest rather than a map; as a defaulted optional it may be absent, null or left
    // off the array form, each giving no value.
    std::optional<std::string> expectedPackLockSha256;
    // Defaulted like expectedSha256: an empty map when omitted.
    std::map<std::string, std::string> expectedInstalledSha256;
};
constexpr auto json_record(std::type_identity<ImportSkillsRequest>) {
    using R = ImportSkillsRequest;
    // Because the last three fields are defaulted, a five-element array may stop after
    // folderNames: ["/tmp/pack", null, "user", null, ["a", "b"]] asks for folders a and b with
    // both maps empty and no pack-lock digest.
    return record<R>("ImportSkillsRequest", required_field("sourcePath", &R::sourcePath),
                     optional_field("binary", &R::binary), optional_field("scope", &R::scope),
                     optional_field("projectPath", &R::projectPath),
                     required_field("folderNames", &R::folderNames),
                     defaulted_field("expectedSha256", &R::expectedSha256),
                     defaulted_optional_field("expectedPackLockSha256", &R::expectedPackLockSha256),
                     defaulted_field("expectedInstalledSha256", &R::expectedInstalledSha256));
}

// `install_builtin_development_skill`.
struct InstallBuiltinDevelopmentSkillRequest {
    std::optional<std::string> binary;
    // Required here, unlike the optional scope of the preview and import requests, so a caller
    // must name one explicitly.
    std::string scope;
    std::optional<std::string> projectPath;
};
constexpr auto json_record(std::type_identity<InstallBuiltinDevelopmentSkillRequest>) {
    using R = InstallBuiltinDevelopmentSkillRequest;
    return record<R>("InstallBuiltinDevelopmentSkillRequest", optional_field("binary", &R::binary),
                     required_field("scope", &R::scope),
                     optional_field("projectPath", &R::projectPath));
}

// `rollback_ruvo_skill`.
struct RollbackRuvoSkillRequest {
    std::optional<std::string> binary;
    std::string scope;
    std::optional<std::string> projectPath;
    // The one skill folder to roll back; required, as is scope, while binary and projectPath may
    // be omitted.
    std::string folderName;
};
constexpr auto json_record(std::type_identity<RollbackRuvoSkillRequest>) {
    using R = RollbackRuvoSkillRequest;
    return record<R>("RollbackRuvoSkillRequest", optional_field("binary", &R::binary),
                     required_field("scope", &R::scope),
                     optional_field("projectPath", &R::projectPath),
                     required_field("folderName", &R::folderName));
}

// `set_ruvo_skill_enabled`; note the declared order (scope after folderName).
struct SetRuvoSkillEnabledRequest {
    std::optional<std::string> binary;
    std::optional<std::string> projectPath;
    std::string folderName;
    std::string scope;
    bool enabled = false;
};
constexpr auto json_record(std::type_identity<SetRuvoSkillEnabledRequest>) {
    using R = SetRuvoSkillEnabledRequest;
    // The array form follows the declared order: [null, null, "my-skill", "user", true] enables
    // my-skill in the user scope; swapping the third and fourth elements would read "user" as the
    // folder name.
    return record<R>("SetRuvoSkillEnabledRequest", optional_field("binary", &R::binary),
                     optional_field("projectPath", &R::projectPath),
                     required_field("folderName", &R::folderName),
                     required_field("scope", &R::scope), required_field("enabled", &R::enabled));
}

// ---------------------------------------------------------------- replies

// What an update of an installed skill would change.
struct SkillChangeSummary {
    // Unsigned 64-bit counts, so a negative count cannot be represented in them.
    std::uint64_t addedCount = 0;
    std::uint64_t changedCount = 0;
    std::uint64_t removedCount = 0;
    // Nothing in this record ties the length of files to the three counts; each is stored as
    // given.
    std::vector<std::string> files;
};
constexpr auto json_record(std::type_identity<SkillChangeSummary>) {
    using R = SkillChangeSummary;
    return record<R>("SkillChangeSummary", required_field("addedCount", &R::addedCount),
                     required_field("changedCount", &R::changedCount),
                     required_field("removedCount", &R::removedCount),
                     required_field("files", &R::files));
}

// `updateStatus` values of a candidate.
inline constexpr std::string_view SKILL_STATUS_NEW = "new";
inline constexpr std::string_view SKILL_STATUS_CURRENT = "current";
inline constexpr std::string_view SKILL_STATUS_UPDATE_AVAILABLE = "update-available";
inline constexpr std::string_view SKILL_STATUS_LOCAL_CHANGES = "local-changes";
inline constexpr std::string_view SKILL_STATUS_UNVERIFIED = "unverified";
inline constexpr std::string_view SKILL_STATUS_DIFFERENT_PACK = "different-pack";
inline constexpr std::string_view SKILL_STATUS_LEGACY = "legacy";
inline constexpr std::string_view SKILL_STATUS_UNMANAGED = "unmanaged";

// One skill folder found in an import source.
struct SkillImportCandidate {
    std::string name;
    std::string description;
    // Key under which this candidate's digest goes into ImportSkillsRequest::expectedSha256, and
    // the name listed in its folderNames.
    std::string folderName;
    bool compatible = false;
    bool alreadyInstalled = false;
    // Held as a plain string, so the reader accepts any text; the eight SKILL_STATUS_ constants
    // above list the values, but nothing in the record enforces them.
    std::string updateStatus;
    std::optional<std::string> installedVersion;
    std::optional<std::string> expectedInstalledSha256;
    std::optional<std::string> warning;
    std::optional<std::string> sha256;
    // Nested record read and written through SkillChangeSummary's own json_record; null means no
    // summary.
    std::optional<SkillChangeSummary> changeSummary;
    std::vector<std::string> licenseFiles;
    // Required like licenseFiles, so both lists must be present in the JSON.
    std::vector<std::string> sourceLicenseFiles;
};
constexpr auto json_record(std::type_identity<SkillImportCandidate>) {
    using R = SkillImportCandidate;
    return record<R>("SkillImportCandidate", required_field("name", &R::name),
                     required_field("description", &R::description),
                     required_field("folderName", &R::folderName),
                     required_field("compatible", &R::compatible),
                     required_field("alreadyInstalled", &R::alreadyInstalled),
                     required_field("updateStatus", &R::updateStatus),
                     optional_field("installedVersion", &R::installedVersion),
                     optional_field("expectedInstalledSha256", &R::expectedInstalledSha256),
                     optional_field("warning", &R::warning), optional_field("sha256", &R::sha256),
                     optional_field("changeSummary", &R::changeSummary),
                     required_field("licenseFiles", &R::licenseFiles),
                     required_field("sourceLicenseFiles", &R::sourceLicenseFiles));
}

// Reply of `preview_skill_import`.
struct SkillImportPreview {
    std::string sourcePath;
    std::string targetPath;
    // SkillPackDetails comes from pack_records.hpp, which is why that header is included.
    std::optional<SkillPackDetails> pack;
    std::vector<SkillImportCandidate> candidates;
};
constexpr auto json_record(std::type_identity<SkillImportPreview>) {
    using R = SkillImportPreview;
    // Array form: [sourcePath, targetPath, pack, candidates], with pack given as null when there
    // is none.
    return record<R>("SkillImportPreview", required_field("sourcePath", &R::sourcePath),
                     required_field("targetPath", &R::targetPath), optional_field("pack", &R::pack),
                     required_field("candidates", &R::candidates));
}

// Reply of `import_skills`.
struct ImportSkillsResult {
    std::vector<std::string> imported;
    std::vector<std::string> updated;
    std::vector<std::string> skipped;
    std::string targetPath;
};
constexpr auto json_record(std::type_identity<ImportSkillsResult>) {
    using R = ImportSkillsResult;
    // The three name lists come first and targetPath last, which is also the element order of the
    // array form.
    return record<R>("ImportSkillsResult", required_field("imported", &R::imported),
                     required_field("updated", &R::updated), required_field("skipped", &R::skipped),
                     required_field("targetPath", &R::targetPath));
}

// One installed skill; `list_ruvo_skills` answers a JSON array of these.
struct InstalledSkill {
    std::string name;
    std::string description;
    std::string folderName;
    std::string scope;
    std::string path;
    bool enabled = false;
    bool imported = false;
    std::optional<std::string> importSource;
    std::optional<std::string> sha256;
    std::vector<std::string> licenseFiles;
    // Same nested SkillPackDetails type as in SkillImportPreview, so both replies describe a pack
    // the same way.
    std::optional<SkillPackDetails> pack;
    // rollbackAvailable and rollbackVersion are separate members; the record does not require a
    // version when a rollback is available.
    bool rollbackAvailable = false;
    std::optional<std::string> rollbackVersion;
};
constexpr auto json_record(std::type_identity<InstalledSkill>) {
    using R = InstalledSkill;
    // Thirteen members, so the array form of one installed skill has thirteen elements in this
    // order; list_ruvo_skills wraps such records in a JSON array.
    return record<R>(
        "InstalledSkill", required_field("name", &R::name),
        required_field("description", &R::description),
        required_field("folderName", &R::folderName), required_field("scope", &R::scope),
        required_field("path", &R::path), required_field("enabled", &R::enabled),
        required_field("imported", &R::imported), optional_field("importSource", &R::importSource),
        optional_field("sha256", &R::sha256), required_field("licenseFiles", &R::licenseFiles),
        optional_field("pack", &R::pack),
        required_field("rollbackAvailable", &R::rollbackAvailable),
        optional_field("rollbackVersion", &R::rollbackVersion));
}

// Reply of `rollback_ruvo_skill`.
struct SkillRollbackResult {
    std::string folderName;
    // Optional, so the reply may name the folder without any version.
    std::optional<std::string> version;
};
constexpr auto json_record(std::type_identity<SkillRollbackResult>) {
    using R = SkillRollbackResult;
    return record<R>("SkillRollbackResult", required_field("folderName", &R::folderName),
                     optional_field("version", &R::version));
}

// Reply of `prepare_builtin_brivo_skill_pack`.
struct PreparedSkillPack {
    std::string sourcePath;
    std::string packName;
};
constexpr auto json_record(std::type_identity<PreparedSkillPack>) {
    using R = PreparedSkillPack;
    return record<R>("PreparedSkillPack", required_field("sourcePath", &R::sourcePath),
                     required_field("packName", &R::packName));
}

// Reply of `install_builtin_development_skill`.
struct BuiltinSkillInstallResult {
    std::string packName;
    std::string skillFolder;
    std::string scope;
    std::string skillPath;
    // installed and alreadyInstalled are independent booleans; nothing in this record stops both,
    // or neither, from being true.
    bool installed = false;
    bool alreadyInstalled = false;
    bool requiresNewSession = false;
};
constexpr auto json_record(std::type_identity<BuiltinSkillInstallResult>) {
    using R = BuiltinSkillInstallResult;
    // All seven members are required, so a written reply carries every path and flag.
    return record<R>("BuiltinSkillInstallResult", required_field("packName", &R::packName),
                     required_field("skillFolder", &R::skillFolder),
                     required_field("scope", &R::scope), required_field("skillPath", &R::skillPath),
                     required_field("installed", &R::installed),
                     required_field("alreadyInstalled", &R::alreadyInstalled),
                     required_field("requiresNewSession", &R::requiresNewSession));
}

}  // namespace velmo::contract
