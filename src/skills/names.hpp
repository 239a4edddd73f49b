// Skills inside the area: the names and limits of skill folders, packs and provenance files,
// and the Portuguese failure texts of every skill operation ("{}" stands for the system's
// error text).
#pragma once

#include <sys/types.h>

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "contract/records/pack_records.hpp"
#include "contract/records/skill_records.hpp"
#include "contract/result.hpp"
#include "lib/assets/embedded_files.hpp"
#include "lib/command_table.hpp"
#include "platform/filesystem.hpp"
#include "platform/sha256.hpp"
#include "ruvo/discovery.hpp"
#include "scope/scope.hpp"
#include "skills/commands.hpp"

namespace velmo {
class CommandTable;
}

namespace velmo::skills {

using contract::Result;

using contract::InstalledSkill;
using contract::ListRuvoSkillsRequest;
using contract::SetRuvoSkillEnabledRequest;
using contract::SkillChangeSummary;
using contract::SkillImportCandidate;
using contract::SkillImportPreview;
using contract::SkillImportPreviewRequest;
using contract::SkillImportProvenance;
using contract::SkillPackDetails;
using contract::SkillPackManifest;

// ---------------------------------------------------------------- names and limits

inline constexpr std::string_view SKILL_FILE = "SKILL.md";
// A skill is disabled by having its SKILL.md under this name: listings read this file when
// SKILL.md is not a regular file and report the skill as not enabled.
inline constexpr std::string_view DISABLED_SKILL_FILE = "SKILL.md.ruvo-disabled";
// This file lives inside an installed skill folder. Listings read it to mark a skill as imported,
// and copy_skill_tree skips it at the top level of the source.
inline constexpr std::string_view PROVENANCE_FILE = ".velmo-skill-import.json";
// Prefix of the provenance's temporary file; a random UUID follows, so a file a skill ships
// under the plain ".tmp" name is never taken over.
inline constexpr std::string_view PROVENANCE_TEMP_PREFIX = ".velmo-skill-import.json.tmp-";
// Looked for at the root of the chosen source folder; when it is absent, the manifest reader
// returns no pack instead of failing.
inline constexpr std::string_view PACK_MANIFEST_FILE = "velmo-skill-pack.json";
inline constexpr std::string_view BACKUP_FOLDER = ".velmo-skill-backups";

// 1 MiB (2^20 bytes), matching the 1 MB in SKILL_MD_TOO_LARGE_TEXT; both the stated size and the
// bytes actually read are held to it.
inline constexpr std::uint64_t MAX_SKILL_MD_BYTES = 1'048'576;
// Descriptions longer than this are cut back to the last whole UTF-8 character that ends at or
// before this byte.
inline constexpr std::size_t MAX_DESCRIPTION_BYTES = 500;
// 256 KiB (262,144 bytes), the figure in MANIFEST_TOO_LARGE_TEXT; the manifest's stated size and
// the bytes read are both held to it.
inline constexpr std::uint64_t MAX_MANIFEST_BYTES = 262'144;
// 4 MiB (4,194,304 bytes), written as a product so the figure reads plainly.
inline constexpr std::uint64_t MAX_PROVENANCE_BYTES = 4u * 1024u * 1024u;
// Identity limits of the manifest, counted in bytes of the raw text before any trimming; the id
// must also be a valid skill folder name.
inline constexpr std::size_t MAX_PACK_ID_BYTES = 80;
inline constexpr std::size_t MAX_PACK_NAME_BYTES = 120;
inline constexpr std::size_t MAX_PACK_VERSION_BYTES = 80;
inline constexpr std::size_t MAX_PACK_DESCRIPTION_BYTES = 1'000;
inline constexpr std::size_t MAX_SOURCE_REVISION_BYTES = 160;
// Upper bound on the manifest's declared skill folders; MANIFEST_FOLDER_COUNT_TEXT spells out the
// same range of 1 to 200.
inline constexpr std::size_t MAX_PACK_SKILL_FOLDERS = 200;
// Each of the dependencies, executables and capabilities lists may hold up to 128 items of at most
// 256 bytes after trimming.
inline constexpr std::size_t MAX_MANIFEST_LIST_ITEMS = 128;
inline constexpr std::size_t MAX_MANIFEST_ITEM_BYTES = 256;
inline constexpr int MAX_SKILL_DEPTH = 20;
// 20 MiB (20,971,520 bytes) and 256 files, the figures written into TREE_LIMITS_TEXT and
// IMPORT_DOCUMENT_LIMITS_TEXT; changing a limit here means changing those texts too.
inline constexpr std::uint64_t MAX_SKILL_BYTES = 20'971'520;
inline constexpr std::uint64_t MAX_SKILL_FILES = 256;
inline constexpr std::uint64_t MAX_SOURCE_DOCUMENT_BYTES = 1'048'576;
// 100 MiB (104,857,600 bytes), the figure in PACK_TOO_LARGE_TEXT.
inline constexpr std::uint64_t MAX_PACK_BYTES = 104'857'600;
// Folders looked at, the skill folder first, when searching the repository a source belongs to.
inline constexpr int MAX_REPOSITORY_SEARCH_FOLDERS = 12;

// Sizes add up saturating at 2^64 - 1, so a huge sparse file cannot wrap a total below a limit.
inline std::uint64_t add_sizes(std::uint64_t a, std::uint64_t b) {
    // If a exceeds the room left above b, the sum would wrap, so the maximum is returned instead.
    // With a = 2^64 - 6 and b = 10 the result is 2^64 - 1, while 3 and 4 give 7; b = 0 never
    // saturates.
    return a > UINT64_MAX - b ? UINT64_MAX : a + b;
}

// Domain labels of the import digest and the pack lock. Every stored provenance file and every
// lock a preview handed out depends on them: they never change.
inline constexpr std::string_view SKILL_IMPORT_LABEL = "velmo-skill-import-v1";
inline constexpr std::string_view SKILL_PACK_LOCK_LABEL = "velmo-skill-pack-lock-v1";

// ---------------------------------------------------------------- failure texts

inline constexpr std::string_view PROJECT_REQUIRED_TEXT =
    scope::area_text<scope::PROJECT_REQUIRED, "gerenciar as skills dele">;
// Scope texts are built by scope::area_text from shared templates plus this area's words; the
// project invalid and missing texts are reused unchanged.
inline constexpr std::string_view PROJECT_INVALID_TEXT = scope::PROJECT_INVALID_TEXT;
inline constexpr std::string_view PROJECT_MISSING_TEXT = scope::PROJECT_MISSING_TEXT;
inline constexpr std::string_view INVALID_SCOPE_TEXT =
    scope::area_text<scope::INVALID_SCOPE, "skills">;
inline constexpr std::string_view PROJECT_SKILLS_UNSAFE_TEXT =
    scope::area_text<scope::PROJECT_UNSAFE, "de skills">;
// Bundles the project texts, the invalid-scope text and the unsafe-project text that scope
// resolution uses for skills.
inline constexpr scope::ScopeTexts SKILL_SCOPE_TEXTS{
    scope::scope_project_texts(PROJECT_REQUIRED_TEXT), INVALID_SCOPE_TEXT,
    PROJECT_SKILLS_UNSAFE_TEXT};
// A project's skills folder, below the project folder.
inline constexpr std::string_view PROJECT_SKILLS_FOLDER = ".ruvo/skills";
// Texts with "{}" are filled by text::fill with the underlying error; texts without a placeholder
// are used as they stand.
inline constexpr std::string_view LIST_FAILED_TEXT = "não foi possível listar skills do Ruvo: {}";
inline constexpr std::string_view ENTRY_FAILED_TEXT = "não foi possível ler uma skill do Ruvo: {}";
inline constexpr std::string_view SKILL_MD_UNREADABLE_TEXT = "não foi possível ler SKILL.md: {}";
inline constexpr std::string_view SKILL_MD_TOO_LARGE_TEXT = "SKILL.md ultrapassa o limite de 1 MB";
// Filled with a reason: either an error text from the bounded read, or a fixed sentence when the
// bytes are not valid UTF-8.
inline constexpr std::string_view SKILL_MD_NOT_UTF8_TEXT = "SKILL.md não é texto UTF-8 válido: {}";

// Texts for naming, finding, enabling and disabling one installed skill; INVALID_FOLDER_NAME_TEXT
// is also a rollback failure.
inline constexpr std::string_view INVALID_FOLDER_NAME_TEXT = "nome de pasta de skill inválido";
inline constexpr std::string_view SKILL_FOLDER_MISSING_TEXT = "pasta de skill não encontrada";
inline constexpr std::string_view DISABLED_FILE_MISSING_TEXT =
    "arquivo de skill desativado não encontrado";
inline constexpr std::string_view ENABLE_FAILED_TEXT = "não foi possível reativar a skill: {}";
inline constexpr std::string_view DISABLED_FILE_EXISTS_TEXT =
    "já existe um arquivo de skill desativado; confira a pasta manualmente";
inline constexpr std::string_view DISABLE_FAILED_TEXT = "não foi possível desativar a skill: {}";

// Manifest texts, in the order read_skill_pack_manifest can produce them; the identity, folder and
// list texts each name one class of breach.
inline constexpr std::string_view MANIFEST_INSPECT_FAILED_TEXT =
    "não foi possível inspecionar o manifesto do pack: {}";
inline constexpr std::string_view MANIFEST_NOT_PLAIN_TEXT =
    "o manifesto do pack precisa ser um arquivo local simples";
inline constexpr std::string_view MANIFEST_TOO_LARGE_TEXT =
    "o manifesto do pack excede o limite de 256 KB";
inline constexpr std::string_view MANIFEST_READ_FAILED_TEXT =
    "não foi possível ler o manifesto do pack: {}";
inline constexpr std::string_view MANIFEST_INVALID_JSON_TEXT =
    "o manifesto velmo-skill-pack.json é inválido: {}";
// Only schema 1 is read; any other value stops the read before the identity checks.
inline constexpr std::string_view MANIFEST_SCHEMA_TEXT =
    "versão de manifesto de skills não suportada; esperava schema 1";
inline constexpr std::string_view MANIFEST_IDENTITY_TEXT =
    "o manifesto do pack tem id, nome, versão ou descrição inválidos";
inline constexpr std::string_view MANIFEST_SOURCE_REVISION_TEXT =
    "sourceRevision no manifesto do pack é inválido";
inline constexpr std::string_view MANIFEST_FOLDER_COUNT_TEXT =
    "o manifesto precisa declarar de 1 a 200 pastas de skills";
// Covers both a name that breaks the folder-name rule and a case-insensitive repeat of an earlier
// name.
inline constexpr std::string_view MANIFEST_FOLDER_INVALID_TEXT =
    "o manifesto contém uma pasta de skill inválida ou duplicada";
// Filled with the first declared folder that no source skill folder matches exactly.
inline constexpr std::string_view MANIFEST_FOLDER_NOT_FOUND_TEXT =
    "o manifesto declara a skill “{}”, mas SKILL.md não foi encontrado";
// Both list texts are filled with the list's key: dependencies, executables or capabilities.
inline constexpr std::string_view MANIFEST_LIST_TOO_LONG_TEXT =
    "o manifesto de skills excede 128 itens em {}";
inline constexpr std::string_view MANIFEST_LIST_ITEM_TEXT =
    "o manifesto de skills contém um item inválido ou duplicado em {}";

inline constexpr std::string_view PROVENANCE_EXISTS_TEXT =
    "já existe um manifesto de importação; a skill foi preservada";
inline constexpr std::string_view PROVENANCE_WRITE_FAILED_TEXT =
    "não foi possível registrar a origem da skill: {}";
inline constexpr std::string_view PROVENANCE_RENAME_FAILED_TEXT =
    "não foi possível finalizar o registro da skill: {}";

// copy_skill_tree reports these failures when copying a skill tree; the limits text carries the
// MAX_SKILL_BYTES and MAX_SKILL_FILES figures.
inline constexpr std::string_view TREE_TOO_DEEP_TEXT =
    "a skill ultrapassa a profundidade máxima de pastas";
inline constexpr std::string_view TREE_FOLDER_UNREADABLE_TEXT =
    "não foi possível ler uma pasta da skill: {}";
inline constexpr std::string_view TREE_FILE_UNREADABLE_TEXT =
    "não foi possível ler um arquivo da skill: {}";
inline constexpr std::string_view TREE_LINK_TEXT =
    "skills com links simbólicos precisam ser revisadas manualmente";
inline constexpr std::string_view TREE_LIMITS_TEXT =
    "a skill excede os limites seguros de importação (20 MB e 256 arquivos)";
inline constexpr std::string_view TREE_NAME_NOT_UTF8_TEXT =
    "a skill contém um nome de arquivo que não é texto UTF-8 válido";
inline constexpr std::string_view TREE_SPECIAL_ITEM_TEXT =
    "a skill contém um item que não é arquivo nem pasta";
// PACK_LOCK_FAILED_TEXT and PACK_TOO_LARGE_TEXT are failures of the pack step in
// preview_skill_source.
inline constexpr std::string_view PACK_LOCK_FAILED_TEXT =
    "não foi possível calcular o lock de todas as skills declaradas";
inline constexpr std::string_view PACK_SKILL_GONE_TEXT = "a skill “{}” não está mais na origem";
inline constexpr std::string_view PACK_TOO_LARGE_TEXT =
    "o pack excede o limite seguro de 100 MB; divida-o em packs menores";

// Failures of preview_skill_source and scan_skill_source; PACK_SKILL_UNVERIFIED_TEXT names a
// declared skill whose scan failed.
inline constexpr std::string_view PREVIEW_SOURCE_INVALID_TEXT =
    "não foi possível validar a pasta de skills: {}";
inline constexpr std::string_view PREVIEW_SOURCE_NOT_FOLDER_TEXT =
    "selecione uma pasta de skills ou uma pasta de skill com SKILL.md";
inline constexpr std::string_view SOURCE_LIST_FAILED_TEXT =
    "não foi possível listar a pasta escolhida: {}";
inline constexpr std::string_view SOURCE_ENTRY_FAILED_TEXT =
    "não foi possível ler uma pasta de skill: {}";
inline constexpr std::string_view PACK_SKILL_UNVERIFIED_TEXT =
    "não foi possível verificar a skill “{}” do pack";
// These are warnings, not failures: build_skill_candidate adds the folder-name warning after any
// SKILL.md warning, and the license warning only when no other warning is present.
inline constexpr std::string_view UNSUPPORTED_FOLDER_NAME_TEXT =
    "o nome da pasta contém caracteres não suportados";
inline constexpr std::string_view NO_LICENSE_TEXT =
    "nenhum arquivo de licença foi identificado; confira os termos antes de reutilizar";

inline constexpr std::string_view IMPORT_NOTHING_CHOSEN_TEXT = "selecione ao menos uma skill";
inline constexpr std::string_view IMPORT_SOURCE_MISSING_TEXT =
    "a pasta de skills escolhida não existe";
inline constexpr std::string_view IMPORT_MANIFEST_GONE_TEXT =
    "o manifesto do pack mudou desde a prévia; escaneie novamente";
inline constexpr std::string_view IMPORT_CONFIRM_PACK_TEXT =
    "confirme a prévia do pack antes de importar suas skills";
inline constexpr std::string_view IMPORT_PACK_CHANGED_TEXT =
    "o pack mudou desde a prévia; escaneie novamente antes de importar";
inline constexpr std::string_view IMPORT_TARGET_FAILED_TEXT =
    "não foi possível preparar a pasta de skills do Ruvo: {}";
inline constexpr std::string_view IMPORT_NOT_IN_PACK_TEXT =
    "a skill “{}” não pertence ao pack declarado";
inline constexpr std::string_view IMPORT_NOT_IN_SOURCE_TEXT =
    "a skill `{}` não está mais na pasta de origem";
inline constexpr std::string_view IMPORT_RENAME_SOURCE_TEXT =
    "renomeie a pasta da skill para um nome simples antes de importar";
inline constexpr std::string_view IMPORT_UNSAFE_NAME_TEXT =
    "a pasta `{}` não pode ser importada com segurança";
inline constexpr std::string_view IMPORT_INTERRUPTED_TEXT = "importação interrompida: {}: {}";
inline constexpr std::string_view UPDATE_INTERRUPTED_TEXT = "atualização interrompida: {}: {}";
inline constexpr std::string_view IMPORT_RECHECK_FAILED_TEXT = "importação interrompida: {}";
inline constexpr std::string_view IMPORT_PACK_CHANGED_DURING_TEXT =
    "o pack mudou durante a importação; nenhuma alteração foi mantida";
inline constexpr std::string_view IMPORT_SKILL_CHANGED_TEXT =
    "a skill mudou desde a prévia; escaneie novamente antes de importar";
inline constexpr std::string_view IMPORT_COPY_CHANGED_TEXT =
    "a skill mudou durante a cópia; nenhuma alteração foi mantida";
inline constexpr std::string_view IMPORT_DOCUMENT_LIMITS_TEXT =
    "a skill e os avisos de origem excedem os limites seguros de importação (20 MB e 256 arquivos)";
inline constexpr std::string_view IMPORT_DOCUMENT_CREATE_TEXT =
    "não foi possível copiar a licença ou aviso da origem: {}";
inline constexpr std::string_view IMPORT_DOCUMENT_WRITE_TEXT =
    "não foi possível gravar a licença ou aviso: {}";
inline constexpr std::string_view IMPORT_DOCUMENT_VERIFY_TEXT =
    "não foi possível verificar a licença ou aviso: {}";
inline constexpr std::string_view IMPORT_DOCUMENT_CHANGED_TEXT =
    "a licença ou aviso da origem mudou durante a cópia";
// import_one_skill also returns COPY_FOLDER_FAILED_TEXT when the destination appeared while the
// copy was being staged.
inline constexpr std::string_view COPY_FOLDER_FAILED_TEXT =
    "não foi possível criar a pasta da skill no Ruvo: {}";
inline constexpr std::string_view COPY_FILE_FAILED_TEXT =
    "não foi possível copiar um arquivo da skill: {}";
inline constexpr std::string_view DEFAULT_SOURCE_NAME = "pasta-local";

// Failures of update_installed_skill, which import_skill_selection wraps when a planned update
// cannot go ahead.
inline constexpr std::string_view UPDATE_NEEDS_PACK_TEXT =
    "atualizações seguras exigem um pack manifestado";
inline constexpr std::string_view UPDATE_CONFIRM_PACK_TEXT =
    "confirme novamente a prévia do pack antes de atualizar";
inline constexpr std::string_view UPDATE_INSTALLED_UNREADABLE_TEXT =
    "não foi possível verificar a skill instalada: {}";
// rollback_skill also returns UPDATE_INSTALLED_UNSAFE_TEXT and UPDATE_PREVIOUS_UNSAFE_TEXT.
inline constexpr std::string_view UPDATE_INSTALLED_UNSAFE_TEXT =
    "a skill instalada não é uma pasta local segura";
inline constexpr std::string_view UPDATE_NO_PROVENANCE_TEXT =
    "a skill instalada não tem integridade verificável e foi preservada";
inline constexpr std::string_view UPDATE_LEGACY_TEXT =
    "a instalação antiga não tem hash de integridade; ela foi preservada";
inline constexpr std::string_view UPDATE_OTHER_PACK_TEXT =
    "a skill instalada pertence a outro pack e foi preservada";
inline constexpr std::string_view UPDATE_LOCAL_CHANGES_TEXT =
    "a skill instalada tem alterações locais; elas foram preservadas";
inline constexpr std::string_view UPDATE_CHANGED_SINCE_PREVIEW_TEXT =
    "a skill mudou desde a prévia; escaneie novamente antes de atualizar";
inline constexpr std::string_view UPDATE_CHANGED_WHILE_STAGING_TEXT =
    "a skill instalada mudou durante a atualização; as alterações locais foram preservadas";
inline constexpr std::string_view UPDATE_PREVIOUS_UNREADABLE_TEXT =
    "não foi possível inspecionar a versão anterior: {}";
inline constexpr std::string_view UPDATE_PREVIOUS_UNSAFE_TEXT =
    "o rollback existente não é uma pasta segura; ele foi preservado";
inline constexpr std::string_view UPDATE_OLDER_MOVE_FAILED_TEXT =
    "não foi possível preservar o rollback anterior: {}";
inline constexpr std::string_view UPDATE_KEEP_FAILED_TEXT =
    "não foi possível criar o rollback da skill: {}";
inline constexpr std::string_view UPDATE_RESTORED_TEXT =
    "atualização interrompida e versão anterior restaurada: {}";
// Takes three values in order: the failure, the restore failure, and where the previous version
// remains.
inline constexpr std::string_view UPDATE_RESTORE_FAILED_TEXT =
    "atualização interrompida ({}); a restauração automática também falhou ({}). A versão "
    "anterior permanece em {}";
// Backup-folder failures of prepare_rollback_root; update_installed_skill and rollback_skill also
// pass them through.
inline constexpr std::string_view BACKUP_INSPECT_FAILED_TEXT =
    "não foi possível inspecionar o rollback da skill: {}";
inline constexpr std::string_view BACKUP_PREPARE_FAILED_TEXT =
    "não foi possível preparar o rollback da skill: {}";
inline constexpr std::string_view BACKUP_UNSAFE_TEXT =
    "a pasta de rollback das skills não é uma pasta local segura";

// Failures of rollback_skill, which swaps the installed skill and its kept previous version only
// when both match their provenance digests.
inline constexpr std::string_view ROLLBACK_NO_CURRENT_TEXT =
    "não há uma skill importada com rollback disponível";
inline constexpr std::string_view ROLLBACK_NO_PREVIOUS_TEXT =
    "a versão anterior não está mais disponível";
inline constexpr std::string_view ROLLBACK_CURRENT_NO_DIGEST_TEXT =
    "a versão atual não tem hash de integridade";
inline constexpr std::string_view ROLLBACK_PREVIOUS_NO_DIGEST_TEXT =
    "a versão anterior não tem hash de integridade";
inline constexpr std::string_view ROLLBACK_CURRENT_CHANGED_TEXT =
    "a skill atual tem alterações locais; elas foram preservadas e a reversão foi cancelada";
inline constexpr std::string_view ROLLBACK_PREVIOUS_CHANGED_TEXT =
    "a versão anterior foi alterada; ela foi preservada e a reversão foi cancelada";
inline constexpr std::string_view ROLLBACK_PREPARE_FAILED_TEXT =
    "não foi possível preparar a reversão: {}";
inline constexpr std::string_view ROLLBACK_RESTORE_FAILED_TEXT =
    "não foi possível restaurar a versão anterior: {}";
inline constexpr std::string_view ROLLBACK_FINISH_FAILED_TEXT =
    "não foi possível concluir a reversão: {}";

// Change-summary markers: added, changed, removed (U+2212 MINUS SIGN, not the hyphen).
inline constexpr std::string_view CHANGE_ADDED_MARKER = "+ ";
inline constexpr std::string_view CHANGE_CHANGED_MARKER = "~ ";
inline constexpr std::string_view CHANGE_REMOVED_MARKER = "\u2212 ";
inline constexpr std::size_t MAX_CHANGE_SUMMARY_LINES = 8;

}  // namespace velmo::skills
