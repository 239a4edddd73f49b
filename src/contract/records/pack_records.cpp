/*
 * Builds the pack summary from a manifest, renders the import record as text, and reads the
 * built-in development pack's manifest from files embedded in the program. The typed read parses
 * whatever text the embedded lookup returns.
 */
#include "contract/records/pack_records.hpp"

#include "lib/assets/embedded_files.hpp"

namespace velmo::contract {

// Copies every manifest member except `schema` and `skillFolders`. The digest is moved in.
SkillPackDetails skill_pack_details(const SkillPackManifest& manifest, std::string lock_sha256) {
    SkillPackDetails details;
    details.id = manifest.id;
    details.name = manifest.name;
    details.version = manifest.version;
    details.description = manifest.description;
    details.sourceRevision = manifest.sourceRevision;
    details.dependencies = manifest.dependencies;
    details.executables = manifest.executables;
    details.capabilities = manifest.capabilities;
    details.lockSha256 = std::move(lock_sha256);
    return details;
}

std::string skill_import_provenance_text(const SkillImportProvenance& provenance) {
    return to_indented_json(provenance);
}

// If the path is not found among the embedded files, `value_or` returns an empty view instead of
// failing here. The read below then gets that empty text.
std::string_view builtin_development_pack_manifest() {
    // The file under packs/ is the one source of these bytes; the build carries it unchanged.
    return assets::find_embedded_file(velmo_development_quality_pack_files(),
                                      BUILTIN_DEVELOPMENT_PACK_MANIFEST_PATH)
        .value_or(std::string_view{});
}

Result<BuiltinSkillPackManifest> read_builtin_development_pack_manifest() {
    return read_json_text<BuiltinSkillPackManifest>(builtin_development_pack_manifest());
}

}  // namespace velmo::contract
