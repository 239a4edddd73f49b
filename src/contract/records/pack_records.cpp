#include "contract/records/pack_records.hpp"

namespace velmo::contract {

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

const std::string_view BUILTIN_DEVELOPMENT_PACK_MANIFEST = R"({
  "schema": 1,
  "id": "velmo-development-quality",
  "version": "1.0.0",
  "name": "Desenvolvimento com qualidade",
  "description": "Guias seletivos para orientar auditoria de repositório, implementação e uso de contexto de IA.",
  "inspiredBy": [
    "18-repo-auditor",
    "47-pattern-conformity",
    "03-backend-api",
    "04-frontend-integration",
    "05-qa-testing",
    "06-security-review",
    "11-reviewer",
    "49-context-budget"
  ],
  "skillFolders": [
    "velmo-development-quality"
  ],
  "dependencies": [],
  "executables": [],
  "requiresNewSession": true
}
)";

Result<BuiltinSkillPackManifest> read_builtin_development_pack_manifest() {
    return read_json_text<BuiltinSkillPackManifest>(BUILTIN_DEVELOPMENT_PACK_MANIFEST);
}

}  // namespace velmo::contract
