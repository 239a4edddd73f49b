// Skills: instruction folders the agent reads, in the user scope (below the agent's
// configuration folder) and the project scope (<project>/.ruvo/skills). This header is the
// area's interface: where each scope's skills live, the folder-name rule, reading SKILL.md,
// the listing, enabling and disabling, the pack manifest and the provenance file, and the
// registration of the skill commands.
//
// Every operation is blocking and runs on a pool thread while its command holds
// SKILLS_TASK_LOCK (the commands' run_locked takes it); none holds other locks. Failures are the
// Portuguese texts below; "{}" stands for the system's error text. Nothing here follows a link
// inside a skills folder, and readers accept regular files only, read within a bound.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "contract/records/pack_records.hpp"
#include "contract/records/skill_records.hpp"
#include "lib/command_table.hpp"
#include "ruvo/discovery.hpp"

namespace velmo {
class CommandTable;
}

namespace velmo::skills {

template <class T>
using Result = std::expected<T, std::string>;

using contract::InstalledSkill;
using contract::ListRuvoSkillsRequest;
using contract::SetRuvoSkillEnabledRequest;
using contract::SkillImportProvenance;
using contract::SkillPackManifest;

// ---------------------------------------------------------------- names and limits

inline constexpr std::string_view SCOPE_USER = "user";
inline constexpr std::string_view SCOPE_PROJECT = "project";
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
inline constexpr std::size_t MAX_SKILL_FOLDER_NAME_BYTES = 100;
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

// ---------------------------------------------------------------- failure texts

inline constexpr std::string_view PROJECT_REQUIRED_TEXT =
    "selecione um projeto para gerenciar as skills dele";
inline constexpr std::string_view PROJECT_INVALID_TEXT =
    "não foi possível validar a pasta do projeto: {}";
inline constexpr std::string_view PROJECT_MISSING_TEXT = "a pasta do projeto não existe";
inline constexpr std::string_view INVALID_SCOPE_TEXT = "escopo de skills inválido";
inline constexpr std::string_view PROJECT_SKILLS_UNSAFE_TEXT =
    "a pasta de skills do projeto não é uma pasta local segura";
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

// ---------------------------------------------------------------- scopes and folders

// 1 to 100 bytes of A-Z, a-z, 0-9, "-", "." and "_", neither "." nor "..". Any thread.
bool is_valid_skill_folder_name(std::string_view name);

// A scope's skills folder and, for the project scope, the canonical project folder.
struct ScopeFolder {
    std::filesystem::path skills_dir;
    std::optional<std::filesystem::path> project_dir;
};

// Resolves `scope` (compared byte for byte): "project" trims `project_path` of Unicode white
// space, canonicalises it (a NUL byte fails) and requires a folder, giving
// <canonical>/.ruvo/skills; "user" asks the agent for its configuration folder (with `binary`)
// and gives <folder>/skills. Creates nothing. Failure: PROJECT_REQUIRED_TEXT,
// PROJECT_INVALID_TEXT, PROJECT_MISSING_TEXT, INVALID_SCOPE_TEXT or the agent's text.
Result<ScopeFolder> resolve_scope(const ruvo::RuvoSystem& system, std::string_view scope,
                                  const std::optional<std::string>& project_path,
                                  const std::optional<std::string>& binary);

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

// The valid provenance of `folder`, or none: a missing file, a link, a special file, more than
// 4 MiB, bad JSON or a record breaking the validity rule (schema 1: 64-hex sha256; schema 2:
// also a 64-hex installedTreeSha256) all read as none. Never fails.
std::optional<SkillImportProvenance> read_skill_provenance(const std::filesystem::path& folder);

// Whether `text` is exactly 64 hexadecimal digits, either case. Any thread.
bool is_hex_sha256(std::string_view text);

// ---------------------------------------------------------------- commands

// `list_ruvo_skills` and `set_ruvo_skill_enabled`, for add_commands: each reads `request` (a host
// argument error takes no lock), then runs under SKILLS_TASK_LOCK. Any thread.
std::span<const CommandSpec> skill_commands();

}  // namespace velmo::skills
