// Skills: instruction folders the agent reads, in the user scope (below the agent's
// configuration folder) and the project scope (<project>/.ruvo/skills). This header is the
// area's interface: where each scope's skills live, the folder-name rule, reading SKILL.md,
// the listing, enabling and disabling, the pack manifest and the provenance file, the tree walk
// and its digests, the installed status, the import preview, and the registration of the skill
// commands.
//
// Every operation is blocking and runs on a pool thread while its command holds
// SKILLS_TASK_LOCK (the commands' run_locked takes it); none holds other locks. Failures are the
// Portuguese texts below; "{}" stands for the system's error text. Nothing here follows a link
// inside a skills folder, and readers accept regular files only, read within a bound.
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

#include "background/poison_mutex.hpp"
#include "contract/records/pack_records.hpp"
#include "contract/records/skill_records.hpp"
#include "contract/result.hpp"
#include "lib/assets/embedded_files.hpp"
#include "lib/command_table.hpp"
#include "platform/filesystem.hpp"
#include "platform/sha256.hpp"
#include "ruvo/discovery.hpp"
#include "scope/scope.hpp"

namespace velmo {
class CommandTable;
}

namespace velmo {
// The skills area lock: two skill operations never overlap (taken through the area's command
// rows). Unlocked and unpoisoned at start; a poisoned one stays so.
inline PoisonMutex SKILLS_TASK_LOCK;
}  // namespace velmo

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
inline constexpr std::string_view DISABLED_SKILL_FILE = "SKILL.md.ruvo-disabled";
inline constexpr std::string_view PROVENANCE_FILE = ".velmo-skill-import.json";
// Prefix of the provenance's temporary file; a random UUID follows, so a file a skill ships
// under the plain ".tmp" name is never taken over.
inline constexpr std::string_view PROVENANCE_TEMP_PREFIX = ".velmo-skill-import.json.tmp-";
inline constexpr std::string_view PACK_MANIFEST_FILE = "velmo-skill-pack.json";
inline constexpr std::string_view BACKUP_FOLDER = ".velmo-skill-backups";

inline constexpr std::uint64_t MAX_SKILL_MD_BYTES = 1'048'576;
inline constexpr std::size_t MAX_DESCRIPTION_BYTES = 500;
// A skill folder's name: 1 to MAX_SKILL_FOLDER_NAME_BYTES ASCII letters, digits and these symbols,
// never a name of the skills folder itself or its parent (the Builder host reads the same rule).
inline constexpr std::size_t MAX_SKILL_FOLDER_NAME_BYTES = 100;
inline constexpr std::string_view SKILL_FOLDER_NAME_SYMBOLS = "-._";
inline constexpr std::array<std::string_view, 2> RESERVED_SKILL_FOLDER_NAMES = {".", ".."};
inline constexpr std::uint64_t MAX_MANIFEST_BYTES = 262'144;
inline constexpr std::uint64_t MAX_PROVENANCE_BYTES = 4u * 1024u * 1024u;
inline constexpr std::size_t MAX_PACK_ID_BYTES = 80;
inline constexpr std::size_t MAX_PACK_NAME_BYTES = 120;
inline constexpr std::size_t MAX_PACK_VERSION_BYTES = 80;
inline constexpr std::size_t MAX_PACK_DESCRIPTION_BYTES = 1'000;
inline constexpr std::size_t MAX_SOURCE_REVISION_BYTES = 160;
inline constexpr std::size_t MAX_PACK_SKILL_FOLDERS = 200;
inline constexpr std::size_t MAX_MANIFEST_LIST_ITEMS = 128;
inline constexpr std::size_t MAX_MANIFEST_ITEM_BYTES = 256;
inline constexpr int MAX_SKILL_DEPTH = 20;
inline constexpr std::uint64_t MAX_SKILL_BYTES = 20'971'520;
inline constexpr std::uint64_t MAX_SKILL_FILES = 256;
inline constexpr std::uint64_t MAX_SOURCE_DOCUMENT_BYTES = 1'048'576;
inline constexpr std::uint64_t MAX_PACK_BYTES = 104'857'600;
// Folders looked at, the skill folder first, when searching the repository a source belongs to.
inline constexpr int MAX_REPOSITORY_SEARCH_FOLDERS = 12;

// Sizes add up saturating at 2^64 - 1, so a huge sparse file cannot wrap a total below a limit.
inline std::uint64_t add_sizes(std::uint64_t a, std::uint64_t b) {
    return a > UINT64_MAX - b ? UINT64_MAX : a + b;
}

// Domain labels of the import digest and the pack lock. Every stored provenance file and every
// lock a preview handed out depends on them: they never change.
inline constexpr std::string_view SKILL_IMPORT_LABEL = "velmo-skill-import-v1";
inline constexpr std::string_view SKILL_PACK_LOCK_LABEL = "velmo-skill-pack-lock-v1";

// ---------------------------------------------------------------- failure texts

inline constexpr std::string_view PROJECT_REQUIRED_TEXT =
    scope::area_text<scope::PROJECT_REQUIRED, "gerenciar as skills dele">;
inline constexpr std::string_view PROJECT_INVALID_TEXT = scope::PROJECT_INVALID_TEXT;
inline constexpr std::string_view PROJECT_MISSING_TEXT = scope::PROJECT_MISSING_TEXT;
inline constexpr std::string_view INVALID_SCOPE_TEXT =
    scope::area_text<scope::INVALID_SCOPE, "skills">;
inline constexpr std::string_view PROJECT_SKILLS_UNSAFE_TEXT =
    scope::area_text<scope::PROJECT_UNSAFE, "de skills">;
inline constexpr scope::ScopeTexts SKILL_SCOPE_TEXTS{
    scope::scope_project_texts(PROJECT_REQUIRED_TEXT), INVALID_SCOPE_TEXT,
    PROJECT_SKILLS_UNSAFE_TEXT};
// A project's skills folder, below the project folder.
inline constexpr std::string_view PROJECT_SKILLS_FOLDER = ".ruvo/skills";
inline constexpr std::string_view LIST_FAILED_TEXT = "não foi possível listar skills do Ruvo: {}";
inline constexpr std::string_view ENTRY_FAILED_TEXT = "não foi possível ler uma skill do Ruvo: {}";
inline constexpr std::string_view SKILL_MD_UNREADABLE_TEXT = "não foi possível ler SKILL.md: {}";
inline constexpr std::string_view SKILL_MD_TOO_LARGE_TEXT = "SKILL.md ultrapassa o limite de 1 MB";
inline constexpr std::string_view SKILL_MD_NOT_UTF8_TEXT = "SKILL.md não é texto UTF-8 válido: {}";

inline constexpr std::string_view INVALID_FOLDER_NAME_TEXT = "nome de pasta de skill inválido";
inline constexpr std::string_view SKILL_FOLDER_MISSING_TEXT = "pasta de skill não encontrada";
inline constexpr std::string_view DISABLED_FILE_MISSING_TEXT =
    "arquivo de skill desativado não encontrado";
inline constexpr std::string_view ENABLE_FAILED_TEXT = "não foi possível reativar a skill: {}";
inline constexpr std::string_view DISABLED_FILE_EXISTS_TEXT =
    "já existe um arquivo de skill desativado; confira a pasta manualmente";
inline constexpr std::string_view DISABLE_FAILED_TEXT = "não foi possível desativar a skill: {}";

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
inline constexpr std::string_view MANIFEST_SCHEMA_TEXT =
    "versão de manifesto de skills não suportada; esperava schema 1";
inline constexpr std::string_view MANIFEST_IDENTITY_TEXT =
    "o manifesto do pack tem id, nome, versão ou descrição inválidos";
inline constexpr std::string_view MANIFEST_SOURCE_REVISION_TEXT =
    "sourceRevision no manifesto do pack é inválido";
inline constexpr std::string_view MANIFEST_FOLDER_COUNT_TEXT =
    "o manifesto precisa declarar de 1 a 200 pastas de skills";
inline constexpr std::string_view MANIFEST_FOLDER_INVALID_TEXT =
    "o manifesto contém uma pasta de skill inválida ou duplicada";
inline constexpr std::string_view MANIFEST_FOLDER_NOT_FOUND_TEXT =
    "o manifesto declara a skill “{}”, mas SKILL.md não foi encontrado";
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
inline constexpr std::string_view PACK_LOCK_FAILED_TEXT =
    "não foi possível calcular o lock de todas as skills declaradas";
inline constexpr std::string_view PACK_SKILL_GONE_TEXT = "a skill “{}” não está mais na origem";
inline constexpr std::string_view PACK_TOO_LARGE_TEXT =
    "o pack excede o limite seguro de 100 MB; divida-o em packs menores";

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
inline constexpr std::string_view COPY_FOLDER_FAILED_TEXT =
    "não foi possível criar a pasta da skill no Ruvo: {}";
inline constexpr std::string_view COPY_FILE_FAILED_TEXT =
    "não foi possível copiar um arquivo da skill: {}";
inline constexpr std::string_view DEFAULT_SOURCE_NAME = "pasta-local";

inline constexpr std::string_view UPDATE_NEEDS_PACK_TEXT =
    "atualizações seguras exigem um pack manifestado";
inline constexpr std::string_view UPDATE_CONFIRM_PACK_TEXT =
    "confirme novamente a prévia do pack antes de atualizar";
inline constexpr std::string_view UPDATE_INSTALLED_UNREADABLE_TEXT =
    "não foi possível verificar a skill instalada: {}";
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
inline constexpr std::string_view UPDATE_RESTORE_FAILED_TEXT =
    "atualização interrompida ({}); a restauração automática também falhou ({}). A versão "
    "anterior permanece em {}";
inline constexpr std::string_view BACKUP_INSPECT_FAILED_TEXT =
    "não foi possível inspecionar o rollback da skill: {}";
inline constexpr std::string_view BACKUP_PREPARE_FAILED_TEXT =
    "não foi possível preparar o rollback da skill: {}";
inline constexpr std::string_view BACKUP_UNSAFE_TEXT =
    "a pasta de rollback das skills não é uma pasta local segura";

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

// ---------------------------------------------------------------- scopes and folders

// 1 to 100 bytes of A-Z, a-z, 0-9, "-", "." and "_", neither "." nor "..". Any thread.
bool is_valid_skill_folder_name(std::string_view name);

// A scope's skills folder and, for the project scope, the canonical project folder; `agent`
// holds the project folder open for the writes beneath it.
struct ScopeFolder {
    std::filesystem::path skills_dir;
    std::optional<std::filesystem::path> project_dir;
    scope::AgentScope agent;
};

// Resolves `scope` through scope::resolve_agent_scope: "project" opens the project folder
// (trimmed, canonical, a folder), giving <canonical>/.ruvo/skills; "user" asks the agent for its
// configuration folder (with `binary`) and gives <folder>/skills. Creates nothing. Failure:
// PROJECT_REQUIRED_TEXT, PROJECT_INVALID_TEXT, PROJECT_MISSING_TEXT, INVALID_SCOPE_TEXT or the
// agent's text.
Result<ScopeFolder> resolve_scope(const ruvo::RuvoSystem& system, std::string_view scope,
                                  const std::optional<std::string>& project_path,
                                  const std::optional<std::string>& binary);

// resolve_scope for an operation on the one skill `folder_name`: the name rule first (nothing is
// resolved for a bad name), then the project-scope write check including the skill folder.
// Failure: INVALID_FOLDER_NAME_TEXT, resolve_scope's texts, PROJECT_SKILLS_UNSAFE_TEXT.
Result<ScopeFolder> resolve_skill_scope(const ruvo::RuvoSystem& system, std::string_view scope,
                                        const std::optional<std::string>& project_path,
                                        const std::optional<std::string>& binary,
                                        std::string_view folder_name);

// resolve_scope's skills folder.
Result<std::filesystem::path> skills_dir_for_scope(const ruvo::RuvoSystem& system,
                                                   std::string_view scope,
                                                   const std::optional<std::string>& project_path,
                                                   const std::optional<std::string>& binary);

// Before any write in the project scope: the existing parts of .ruvo/skills,
// .ruvo/.velmo-skill-backups and, when given, the skill folder must resolve inside the
// canonical project folder (a cloned project may ship them as links leading elsewhere).
// Missing parts pass. The user scope always passes. Failure: PROJECT_SKILLS_UNSAFE_TEXT.
Result<void> require_local_project_folders(const ScopeFolder& scope,
                                           std::string_view skill_folder_name = {});

// Where a skill's kept previous version lives: <parent of skills_dir>/.velmo-skill-backups
// (skills_dir itself when it has no parent) and, inside it, "{A}-{B}.previous" with A the first
// 16 hex digits of the SHA-256 of the canonical skills folder's path bytes (the path unchanged
// when it cannot be canonicalised) and B those of the folder name's bytes. Creates nothing.
struct SkillBackupLocation {
    std::filesystem::path backup_dir;
    std::filesystem::path previous_dir;
};
SkillBackupLocation skill_backup_dir(const std::filesystem::path& skills_dir,
                                     std::string_view folder_name);

// ---------------------------------------------------------------- SKILL.md and the listing

struct SkillText {
    std::string name;
    std::string description;
};

// Name and description from the front matter of SKILL.md (or, when SKILL.md is not a regular
// file, SKILL.md.ruvo-disabled) of `skill_folder`. The name falls back to the folder name (shown
// as valid UTF-8); a description over 500 bytes is cut at the last character boundary at or
// before byte 500. Failure: SKILL_MD_UNREADABLE_TEXT (not a regular file once opened, a link
// included), SKILL_MD_TOO_LARGE_TEXT (more than 1 MiB actually read, whatever the size said),
// SKILL_MD_NOT_UTF8_TEXT.
Result<SkillText> read_skill_md(std::string_view folder_name,
                                const std::filesystem::path& skill_folder);

// One listed skill: SKILL.md, provenance and the kept previous version's provenance. Failure:
// read_skill_md's text (provenance problems read as not imported).
Result<InstalledSkill> read_installed_skill(const std::filesystem::path& skills_dir,
                                            std::string_view folder_name,
                                            const std::filesystem::path& skill_folder,
                                            std::string_view scope);

// The skills of one skills folder (followed if it is a link), sorted by folder name with
// compare_names_case_insensitive (stable). A direct subfolder that is not a link counts when it
// holds SKILL.md or SKILL.md.ruvo-disabled as a regular file. A folder that cannot be stat'ed
// lists as empty. Failure: LIST_FAILED_TEXT, ENTRY_FAILED_TEXT, or the first record's text.
Result<std::vector<InstalledSkill>> list_skills_in_folder(const std::filesystem::path& skills_dir,
                                                          std::string_view scope);

// The user scope's skills, then the project's when `projectPath` is not blank, stably sorted by
// name with compare_names_case_insensitive. Failure: the first text of any step.
Result<std::vector<InstalledSkill>> collect_ruvo_skills(const ruvo::RuvoSystem& system,
                                                        const ListRuvoSkillsRequest& request);

// ---------------------------------------------------------------- enabling

// Renames SKILL.md to SKILL.md.ruvo-disabled or back; a skill already in the asked state is
// left alone. Disabling never replaces anything (an existing item of the disabled name, a
// dangling link included, refuses); enabling may replace. Returns the skill folder's path.
// Failure: INVALID_FOLDER_NAME_TEXT (before the scope is resolved), the scope's texts,
// PROJECT_SKILLS_UNSAFE_TEXT, SKILL_FOLDER_MISSING_TEXT, DISABLED_FILE_MISSING_TEXT,
// ENABLE_FAILED_TEXT, DISABLED_FILE_EXISTS_TEXT, DISABLE_FAILED_TEXT. After a failure nothing
// has changed.
Result<std::string> set_skill_enabled(const ruvo::RuvoSystem& system,
                                      const SetRuvoSkillEnabledRequest& request);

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

// ---------------------------------------------------------------- import preview

// The skills of the chosen folder `source_root`: the folder itself as "." when it holds SKILL.md
// as a regular file (lstat); otherwise each direct subfolder (not a link) holding a regular
// SKILL.md, stably sorted with compare_names_case_insensitive. Failure: SOURCE_LIST_FAILED_TEXT,
// SOURCE_ENTRY_FAILED_TEXT. Caller's thread.
Result<std::vector<SourceSkill>> scan_skill_source(const std::filesystem::path& source_root);

// The folder name a source skill is installed under: its name, or for "." the last component of
// `source_root` (empty when that is missing or not valid UTF-8). Any thread.
std::string skill_target_folder_name(const SourceSkill& skill,
                                     const std::filesystem::path& source_root);

// One preview candidate and its size for the pack step (tree bytes plus document bytes,
// saturating; 0 when the scan failed).
struct BuiltCandidate {
    SkillImportCandidate candidate;
    std::uint64_t size = 0;
};

// The candidate for `skill` of `source_root`, compared with what lies in `target_folder` (the
// scope's skills folder). Warnings in order: read_skill_md's text, UNSUPPORTED_FOLDER_NAME_TEXT;
// a failed scan's text replaces them; NO_LICENSE_TEXT only when no other warning (the candidate
// stays compatible). The status comes from skill_update_status with the manifest's id and
// version as written ("unmanaged" without looking when the target name breaks the folder-name
// rule); a change summary only for "update-available". Never fails; reads only. Caller's thread.
BuiltCandidate build_skill_candidate(const SourceSkill& skill,
                                     const std::filesystem::path& source_root,
                                     const std::filesystem::path& target_folder,
                                     const std::optional<ManifestRead>& manifest);

// The work of `preview_skill_import`: expands `sourcePath` (environment of `system`),
// canonicalises it, requires a folder, resolves the scope ("user" when absent), finds the source
// skills, reads the pack manifest, builds the candidates (with a manifest: the declared folders
// in manifest order) and, with a manifest, the pack step and the lock. Creates and writes
// nothing. Failure: PREVIEW_SOURCE_INVALID_TEXT, PREVIEW_SOURCE_NOT_FOLDER_TEXT, the scope's
// texts, scan_skill_source's texts, the MANIFEST_* texts, PACK_SKILL_UNVERIFIED_TEXT (a
// declared skill whose scan failed), PACK_TOO_LARGE_TEXT, PACK_LOCK_FAILED_TEXT. Pool thread
// under SKILLS_TASK_LOCK.
Result<SkillImportPreview> preview_skill_source(const ruvo::RuvoSystem& system,
                                                const SkillImportPreviewRequest& request);

// ---------------------------------------------------------------- import, update, rollback
//
// Every move below is a no-replace rename inside one file system; nothing is copied twice. A
// folder is removed on failure only when it is still the one this call created (same device
// and inode), never one another program put in its place.

using contract::ImportSkillsRequest;
using contract::ImportSkillsResult;
using contract::RollbackRuvoSkillRequest;
using contract::SkillRollbackResult;

// A folder this process created: where, and which inode it was.
struct CreatedFolder {
    std::filesystem::path path;
    dev_t device = 0;
    ino_t inode = 0;
};

// Bytes and files copied into one skill so far (bytes saturate).
struct CopyCounters {
    std::uint64_t bytes = 0;
    std::uint64_t files = 0;
};

// Copies the open folder `source_fd` into the open, empty folder `destination_fd` at `depth`
// (0: the skill folder, whose PROVENANCE_FILE is skipped). Entries are listed with their
// statuses; each file is opened without following links, must be the listed inode, and is
// created exclusively with its permission bits (mode & 0777); subfolders are made with one
// exclusive mkdirat each. Failure: TREE_TOO_DEEP_TEXT, COPY_FOLDER_FAILED_TEXT,
// TREE_FOLDER_UNREADABLE_TEXT, TREE_FILE_UNREADABLE_TEXT, TREE_LINK_TEXT, TREE_LIMITS_TEXT,
// SKILL_MD_TOO_LARGE_TEXT, COPY_FILE_FAILED_TEXT; what was copied stays (the caller removes
// the destination). Caller's thread.
Result<void> copy_skill_tree(int source_fd, int destination_fd, int depth, CopyCounters& counters);

// A new skill installed by import_one_skill: its import digest and the folder it made.
struct ImportedSkill {
    std::string sha256;
    CreatedFolder folder;
};

// Installs `source_folder` at `destination` (which must not exist), in the skills folder open as
// `skills_fd` (holder, copy and rename go through it): the copy is built in a
// folder of the same name inside a ".stage-" holder of the skills folder, the source documents
// added, the copy checked against the source and the provenance written (schema 2 with the
// installed tree digest); then it is renamed into place without replacing anything and the
// holder removed. On failure the holder is removed again; a process killed halfway leaves at
// most that holder, which the listing never takes for a skill. Failure: the IMPORT_* texts of
// the copy and documents, copy_skill_tree's, installed_tree_digest's and
// write_skill_provenance's texts, COPY_FOLDER_FAILED_TEXT (also when the destination appeared
// meanwhile). Caller's thread.
Result<ImportedSkill> import_one_skill(int skills_fd, const std::filesystem::path& source_folder,
                                       const std::filesystem::path& source_root,
                                       const std::filesystem::path& destination,
                                       std::string_view source_name,
                                       const std::optional<std::string>& expected_sha256,
                                       const std::optional<SkillPackDetails>& pack);

// One successful update, kept until its import call ends: the installed folder (now holding
// the new version, identified by inode), the kept previous version and the older copy moved
// aside, if any.
struct UpdateRecord {
    CreatedFolder installed;
    std::filesystem::path previous;
    std::optional<std::filesystem::path> older;
};

// Makes sure `backup_dir` exists as a plain folder (created with missing parents). In the
// project scope (`project_dir` given) missing levels are made one at a time without following
// links, and the backup folder and its parent must then resolve inside the project folder.
// Failure: BACKUP_INSPECT_FAILED_TEXT, BACKUP_PREPARE_FAILED_TEXT, BACKUP_UNSAFE_TEXT,
// PROJECT_SKILLS_UNSAFE_TEXT. Caller's thread.
Result<void> prepare_rollback_root(const std::filesystem::path& backup_dir,
                                   const std::optional<std::filesystem::path>& project_dir);

// The safe update: the installed skill at `installed` (in `scope`'s skills folder) is replaced by
// the source skill, built first in a ".stage-" folder of the backup folder; the installed version
// becomes the kept previous version and an earlier kept copy is moved to ".old-" until the call
// ends. A disabled installed skill stays disabled. Failure: the UPDATE_* and BACKUP_* texts,
// import_one_skill's and installed_tree_digest's texts, with what stays as documented beside
// each step. Caller's thread.
Result<UpdateRecord> update_installed_skill(
    const std::filesystem::path& source_folder, const std::filesystem::path& source_root,
    const ScopeFolder& scope, const std::filesystem::path& installed, std::string_view source_name,
    const std::optional<std::string>& expected_sha256,
    const std::optional<std::string>& expected_pack_lock,
    std::string_view expected_installed_sha256, const std::optional<SkillPackDetails>& pack);

// Puts an updated skill and its kept copies back as they were before the update. Best effort.
void restore_after_failed_update(const UpdateRecord& record);
// Removes the record's older copy, if any; a failure is ignored.
void discard_older_copy(const UpdateRecord& record);

// The work of `import_skills`: plans every chosen skill, installs new ones, updates those with
// an expected installed digest and skips the others; all or nothing (one journal undone in
// reverse order). Failure: the IMPORT_* texts, the wrapped texts of import_one_skill and
// update_installed_skill, the scope's and the source's texts. Pool thread under
// SKILLS_TASK_LOCK.
Result<ImportSkillsResult> import_skill_selection(const ruvo::RuvoSystem& system,
                                                  const ImportSkillsRequest& request);

// The work of `rollback_ruvo_skill`: exchanges the installed skill and its kept previous
// version through a ".swap-" folder, when both are real folders and match their provenance.
// Failure: INVALID_FOLDER_NAME_TEXT, the scope's texts, the BACKUP_* texts, the ROLLBACK_*
// texts, UPDATE_INSTALLED_UNSAFE_TEXT, UPDATE_PREVIOUS_UNSAFE_TEXT, installed_tree_digest's
// texts. Pool thread under SKILLS_TASK_LOCK.
Result<SkillRollbackResult> rollback_skill(const ruvo::RuvoSystem& system,
                                           const RollbackRuvoSkillRequest& request);

// ---------------------------------------------------------------- built-in packs
//
// Both come from files under packs/ that the build carries byte for byte (lib/assets
// embedded_files.hpp). The checks below run on the content the caller passes, so a test can
// hand in a broken manifest.

using contract::BuiltinSkillInstallResult;
using contract::BuiltinSkillPackManifest;
using contract::InstallBuiltinDevelopmentSkillRequest;
using contract::PreparedSkillPack;

inline constexpr std::string_view DEVELOPMENT_SKILL_FOLDER = "velmo-development-quality";
inline constexpr std::string_view DEVELOPMENT_SKILL_NAME_LINE = "name: velmo-development-quality";
// The temporary folder: "." + folder + ".installing-" + a fresh UUID.
inline constexpr std::string_view DEVELOPMENT_SKILL_TEMP_INFIX = ".installing-";

inline constexpr std::string_view BUILTIN_MANIFEST_INVALID_TEXT =
    "manifesto interno do pack Velmo inválido: {}";
inline constexpr std::string_view BUILTIN_MANIFEST_UNSAFE_TEXT =
    "o pack interno do Velmo não passou pela validação de segurança";
inline constexpr std::string_view BUILTIN_SKILL_INCOMPLETE_TEXT =
    "a skill interna do Velmo está incompleta ou excede o limite permitido";
// The import's text for the same step.
inline constexpr std::string_view BUILTIN_SKILLS_DIR_FAILED_TEXT = IMPORT_TARGET_FAILED_TEXT;
inline constexpr std::string_view BUILTIN_INSPECT_FAILED_TEXT =
    "não foi possível inspecionar a skill existente: {}";
inline constexpr std::string_view BUILTIN_ITEM_EXISTS_TEXT =
    "já existe um item com esse nome; a instalação preservou o arquivo existente";
inline constexpr std::string_view BUILTIN_FOLDER_EXISTS_TEXT =
    "já existe uma pasta com esse nome que não parece ser uma skill; ela foi preservada";
inline constexpr std::string_view BUILTIN_TEMP_FAILED_TEXT =
    "não foi possível preparar a instalação da skill: {}";
inline constexpr std::string_view BUILTIN_WRITE_FAILED_TEXT =
    "não foi possível gravar a skill do Velmo: {}";
inline constexpr std::string_view BUILTIN_RENAME_FAILED_TEXT =
    "não foi possível concluir a instalação da skill: {}";

// The built-in development-quality skill: its manifest document and its SKILL.md.
struct BuiltinSkillContent {
    std::string_view manifest;
    std::string_view skill_md;
};
// The carried content of packs/velmo-development-quality. Any thread.
BuiltinSkillContent development_quality_content();

struct DevelopmentSkillInstall {
    BuiltinSkillPackManifest manifest;
    std::filesystem::path skill_folder;
    bool installed = false;
};

// Installs `content` as DEVELOPMENT_SKILL_FOLDER in `scope`'s skills folder: the manifest and
// text checks first, then the skills folder (make_folder_levels), then the existing item is
// inspected (a real folder holding SKILL.md or SKILL.md.ruvo-disabled as a regular file counts
// as installed; a dangling link counts as absent), else the skill is written into a fresh
// temporary folder and published with a no-replace rename. A rename lost to another installer
// answers installed false. Nothing that existed is changed; the temporary folder is removed on
// failure. Failure: the BUILTIN_* texts above, PROJECT_SKILLS_UNSAFE_TEXT. Caller's thread.
Result<DevelopmentSkillInstall> install_development_quality_skill(
    const ScopeFolder& scope, const BuiltinSkillContent& content);

// The work of `install_builtin_development_skill`: the scope, the install, the reply. Failure:
// resolve_scope's texts and install_development_quality_skill's. Pool thread under
// SKILLS_TASK_LOCK.
Result<BuiltinSkillInstallResult> install_builtin_development_skill_work(
    const ruvo::RuvoSystem& system, const InstallBuiltinDevelopmentSkillRequest& request,
    const BuiltinSkillContent& content);

inline constexpr std::string_view BRIVO_PACK_ID = "brivo-dev-team-quality";
inline constexpr std::string_view BRIVO_PACK_VERSION = "1.0.0";
inline constexpr std::string_view BRIVO_PACKS_FOLDER = "skill-packs";
inline constexpr std::string_view BRIVO_CACHE_FOLDER = "brivo-dev-team-1.0.0";
// The staging folder: "." + cache folder + ".staging-" + a fresh UUID.
inline constexpr std::string_view BRIVO_STAGING_INFIX = ".staging-";

inline constexpr std::string_view BRIVO_INVALID_PATH_TEXT =
    "o pack interno contém um caminho de arquivo inválido";
inline constexpr std::string_view BRIVO_DUPLICATE_TEXT =
    "o pack interno contém arquivos duplicados";
inline constexpr std::string_view BRIVO_REQUIRED_FILES_TEXT =
    "o pack interno não contém manifesto, LICENSE e NOTICE";
inline constexpr std::string_view BRIVO_CACHE_UNSAFE_TEXT =
    "a pasta de cache das skills internas não é uma pasta local segura";
inline constexpr std::string_view BRIVO_CACHE_PREPARE_TEXT =
    "não foi possível preparar o cache local do pack Brivo: {}";
inline constexpr std::string_view BRIVO_CACHE_VALIDATE_TEXT =
    "não foi possível validar o cache local do pack Brivo: {}";
inline constexpr std::string_view BRIVO_CACHE_NOT_FOLDER_TEXT =
    "o cache local do pack Brivo não é uma pasta segura";
inline constexpr std::string_view BRIVO_CACHE_INSPECT_TEXT =
    "não foi possível inspecionar o cache local do pack Brivo: {}";
inline constexpr std::string_view BRIVO_ALTERNATIVE_INSPECT_TEXT =
    "não foi possível inspecionar o cache alternativo do pack Brivo: {}";
inline constexpr std::string_view BRIVO_ALTERNATIVE_INCONSISTENT_TEXT =
    "o cache local alternativo do pack Brivo está inconsistente e foi preservado";
inline constexpr std::string_view BRIVO_STAGING_TEXT = "não foi possível preparar o pack Brivo: {}";
inline constexpr std::string_view BRIVO_MKDIR_TEXT =
    "não foi possível criar uma pasta do pack Brivo: {}";
inline constexpr std::string_view BRIVO_CREATE_TEXT =
    "não foi possível gravar um arquivo do pack Brivo: {}";
inline constexpr std::string_view BRIVO_WRITE_TEXT =
    "não foi possível finalizar um arquivo do pack Brivo: {}";
inline constexpr std::string_view BRIVO_WRITTEN_MISMATCH_TEXT =
    "o pack Brivo gravado não confere com os arquivos incluídos";
inline constexpr std::string_view BRIVO_PUBLISH_TEXT =
    "não foi possível publicar o cache local do pack Brivo: {}";
inline constexpr std::string_view BRIVO_MANIFEST_MISSING_TEXT =
    "o manifesto do pack interno Brivo está ausente";
inline constexpr std::string_view BRIVO_VALIDATE_TEXT =
    "não foi possível validar o pack interno Brivo";
inline constexpr std::string_view BRIVO_IDENTITY_TEXT =
    "a identidade do pack interno Brivo não confere";

// Relative path -> content, ordered by the path's bytes; the contents refer to the carried table.
using BrivoPackMap = std::map<std::string, std::string_view>;

// `files` as the ordered map, after the table checks: every path relative with plain-name
// components, no duplicates, at most 100 MiB in all, the manifest, LICENSE and NOTICE at the
// root. Failure: BRIVO_INVALID_PATH_TEXT, BRIVO_DUPLICATE_TEXT, PACK_TOO_LARGE_TEXT,
// BRIVO_REQUIRED_FILES_TEXT. Any thread.
Result<BrivoPackMap> brivo_pack_map(std::span<const assets::EmbeddedFile> files);

// Lower-case hex SHA-256 over the map in path order: u64be(path size), path, u64be(content size),
// content, for each entry. Any thread.
std::string brivo_pack_digest(const BrivoPackMap& map);

// Makes sure `folder` is a private local folder: created with mode 0700 exactly when missing
// (one another instance makes at the same moment is checked like an existing one); then it must
// be a real folder (not a link), owned by this user (euid) and without group or other write
// permission. Failure: BRIVO_CACHE_UNSAFE_TEXT, BRIVO_CACHE_PREPARE_TEXT,
// BRIVO_CACHE_VALIDATE_TEXT, BRIVO_CACHE_NOT_FOLDER_TEXT, BRIVO_CACHE_INSPECT_TEXT.
// Caller's thread.
Result<void> prepare_brivo_pack_cache_dir(const std::filesystem::path& folder);

// Compares every file below the open folder `dir_fd` (path `prefix` relative to the cache root)
// with `map` and returns how many matched: regular files only, each read at most to its map size
// + 1 bytes; a file not in the map or with other bytes, a link, a FIFO (never opened), a socket,
// a device, an item on another device than `device` or a folder not private to this user fails.
// Failure: the cause text. Caller's thread.
Result<std::size_t> read_brivo_pack_cache(int dir_fd, const std::string& prefix, dev_t device,
                                          const BrivoPackMap& map);

// Whether `folder` (lstat) is a private real folder holding exactly the map's files, byte for
// byte, and below it only private folders (extra empty folders allowed). Never fails; reads
// only. Caller's thread.
bool verify_brivo_pack_cache(const std::filesystem::path& folder, const BrivoPackMap& map);

// Writes every map entry below the open, empty folder `staging_fd` (parent folders 0700, files
// created exclusively), then verifies `staging` with verify_brivo_pack_cache. Failure:
// BRIVO_INVALID_PATH_TEXT, BRIVO_MKDIR_TEXT, BRIVO_CREATE_TEXT, BRIVO_WRITE_TEXT,
// BRIVO_WRITTEN_MISMATCH_TEXT. Caller's thread.
Result<void> write_brivo_pack_files(int staging_fd, const std::filesystem::path& staging,
                                    const BrivoPackMap& map);

// The work of `prepare_builtin_brivo_skill_pack` for the table `files`: the cache below
// `cache_base` (the application's cache folder) verified and reused, else written (into the
// alternative folder when the cache folder holds something else), then read as a pack and its
// identity checked; a folder that verifies and already passed that check in this process for
// the same table is not walked again. A lost publication race to a verifying folder uses that
// folder. Never deletes or repairs a cache. Failure: the BRIVO_* texts,
// scan_skill_source's, read_skill_pack_manifest's and check_pack_size's texts. Pool thread
// under SKILLS_TASK_LOCK.
Result<PreparedSkillPack> prepare_brivo_skill_pack(const std::filesystem::path& cache_base,
                                                   std::span<const assets::EmbeddedFile> files);

// prepare_brivo_skill_pack with the carried table, in the application's cache folder of
// `environment` (AppPaths::cache_dir). Failure: BRIVO_CACHE_PREPARE_TEXT with the home folder's
// text when no cache folder is known, and prepare_brivo_skill_pack's texts.
Result<PreparedSkillPack> prepare_builtin_brivo_pack(const platform::Environment& environment);

// ---------------------------------------------------------------- commands

// `list_ruvo_skills`, `set_ruvo_skill_enabled`, `preview_skill_import`, `import_skills`,
// `rollback_ruvo_skill`, `install_builtin_development_skill` and
// `prepare_builtin_brivo_skill_pack`, for add_commands: each
// reads `request` (a host argument error takes no lock), then runs under SKILLS_TASK_LOCK. Any
// thread.
std::span<const CommandSpec> skill_commands();

}  // namespace velmo::skills
