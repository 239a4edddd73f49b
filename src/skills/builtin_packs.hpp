// Skills inside the area: the built-in packs carried in the application.
#pragma once

#include "skills/importing.hpp"

namespace velmo::skills {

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

}  // namespace velmo::skills
