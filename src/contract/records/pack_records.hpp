#pragma once

// Skill pack documents: the pack manifest `velmo-skill-pack.json`, the
// import record `.velmo-skill-import.json` inside each imported skill folder,
// the manifest of the built-in development-quality pack, and the pack
// summary `SkillPackDetails` that replies and the import record carry.
//
// Each document is read whole with `read_json_text<T>` (one object or its
// array form, white space around it only; a byte-order mark is an error);
// unknown members are skipped. Plain values: any thread, no locks.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "contract/json.hpp"

namespace velmo::contract {

// `velmo-skill-pack.json`, written by a pack's author. The skills subsystem
// accepts only `schema` 1. The three declared lists are informative only.
struct SkillPackManifest {
    std::uint32_t schema = 0;
    std::string id;
    std::string name;
    std::string version;
    std::string description;
    std::optional<std::string> sourceRevision;
    std::vector<std::string> skillFolders;
    std::vector<std::string> dependencies;
    std::vector<std::string> executables;
    std::vector<std::string> capabilities;
};
constexpr auto json_record(std::type_identity<SkillPackManifest>) {
    using R = SkillPackManifest;
    return record<R>("SkillPackManifest", required_field("schema", &R::schema),
                     required_field("id", &R::id), required_field("name", &R::name),
                     required_field("version", &R::version),
                     defaulted_field("description", &R::description),
                     defaulted_optional_field("sourceRevision", &R::sourceRevision),
                     required_field("skillFolders", &R::skillFolders),
                     defaulted_field("dependencies", &R::dependencies),
                     defaulted_field("executables", &R::executables),
                     defaulted_field("capabilities", &R::capabilities));
}

// A pack's manifest summary plus its lock digest; no defaults when read back.
struct SkillPackDetails {
    std::string id;
    std::string name;
    std::string version;
    std::string description;
    std::optional<std::string> sourceRevision;
    std::vector<std::string> dependencies;
    std::vector<std::string> executables;
    std::vector<std::string> capabilities;
    std::string lockSha256;
};
constexpr auto json_record(std::type_identity<SkillPackDetails>) {
    using R = SkillPackDetails;
    return record<R>("SkillPackDetails", required_field("id", &R::id),
                     required_field("name", &R::name), required_field("version", &R::version),
                     required_field("description", &R::description),
                     optional_field("sourceRevision", &R::sourceRevision),
                     required_field("dependencies", &R::dependencies),
                     required_field("executables", &R::executables),
                     required_field("capabilities", &R::capabilities),
                     required_field("lockSha256", &R::lockSha256));
}

// The summary of `manifest` with the pack's lock digest. Never fails.
SkillPackDetails skill_pack_details(const SkillPackManifest& manifest, std::string lock_sha256);

// The format the system writes into new import records.
inline constexpr std::uint32_t SKILL_IMPORT_SCHEMA = 2;

// `.velmo-skill-import.json`. Format 1 (older imports) may lack
// `installedTreeSha256`.
struct SkillImportProvenance {
    std::uint32_t schema = SKILL_IMPORT_SCHEMA;
    std::string sha256;
    std::string sourceName;
    std::uint64_t importedAtUnix = 0;  // whole seconds
    std::vector<std::string> licenseFiles;
    std::optional<SkillPackDetails> pack;
    std::optional<std::string> installedTreeSha256;
};
constexpr auto json_record(std::type_identity<SkillImportProvenance>) {
    using R = SkillImportProvenance;
    return record<R>("SkillImportProvenance", required_field("schema", &R::schema),
                     required_field("sha256", &R::sha256),
                     required_field("sourceName", &R::sourceName),
                     required_field("importedAtUnix", &R::importedAtUnix),
                     required_field("licenseFiles", &R::licenseFiles),
                     defaulted_optional_field("pack", &R::pack),
                     defaulted_optional_field("installedTreeSha256", &R::installedTreeSha256));
}

// The import record's file text: indented by two spaces, members in declared
// order, no line feed after the closing brace. Never fails; any thread.
std::string skill_import_provenance_text(const SkillImportProvenance& provenance);

// The manifest of the built-in development-quality pack; every member is
// required in both forms.
struct BuiltinSkillPackManifest {
    std::uint32_t schema = 0;
    std::string id;
    std::string version;
    std::string name;
    std::vector<std::string> skillFolders;
    std::vector<std::string> dependencies;
    std::vector<std::string> executables;
    bool requiresNewSession = false;
};
constexpr auto json_record(std::type_identity<BuiltinSkillPackManifest>) {
    using R = BuiltinSkillPackManifest;
    return record<R>("BuiltinSkillPackManifest", required_field("schema", &R::schema),
                     required_field("id", &R::id), required_field("version", &R::version),
                     required_field("name", &R::name),
                     required_field("skillFolders", &R::skillFolders),
                     required_field("dependencies", &R::dependencies),
                     required_field("executables", &R::executables),
                     required_field("requiresNewSession", &R::requiresNewSession));
}

// The built-in pack's manifest document exactly as the program carries it
// (packs/velmo-development-quality/velmo-skill-pack.json: indented by two
// spaces, each list on one line, final line feed). Its `description` and
// `inspiredBy` are not record members and are skipped when read. Any thread.
inline constexpr std::string_view BUILTIN_DEVELOPMENT_PACK_MANIFEST_PATH = "velmo-skill-pack.json";
std::string_view builtin_development_pack_manifest();

// Reads builtin_development_pack_manifest(). Failure: the reader's text (only
// if the carried document were broken). Any thread.
Result<BuiltinSkillPackManifest> read_builtin_development_pack_manifest();

}  // namespace velmo::contract
