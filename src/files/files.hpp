// Project files: the project folder guard and file kinds, the one-level listing and the preview,
// saving, renaming and deleting entries, the git context of the project folder, and handing
// files and folders to the desktop. This header is the area's interface.
//
// Every operation is blocking, runs on a pool thread, takes no lock and holds no state; any of
// them may run at the same time as the others. Nothing outside the canonical project folder is
// read, written, moved, deleted, opened or revealed: the guard below runs first for its texts,
// then each operation opens its target below a descriptor of the canonical project folder
// (platform::open_beneath), so a link swapped in after the check cannot lead outside. Failures
// are the Portuguese texts below; "{}" stands for the system's error text.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "contract/records/file_records.hpp"
#include "contract/result.hpp"
#include "lib/command_table.hpp"
#include "platform/desktop_opener.hpp"
#include "platform/environment.hpp"
#include "platform/fd.hpp"
#include "platform/filesystem.hpp"
#include "scope/scope.hpp"

namespace velmo::files {

using contract::Result;

using contract::GitContext;
using contract::ProjectDirectoryListing;
using contract::ProjectFileEntry;
using contract::ProjectFilePreview;

// ---------------------------------------------------------------- limits

inline constexpr std::size_t MAX_LISTING_ENTRIES = 500;
// Folder names never listed (byte for byte; files and links of these names are listed).
inline constexpr std::string_view SKIPPED_LISTING_FOLDERS[] = {
    ".git", "dist", ".next", "build", "target", ".turbo", "vendor", "coverage", "node_modules"};
// A git worktree's ".git" is a file pointing at the main repository: git's own, never listed.
inline constexpr std::string_view GIT_POINTER_FILE = ".git";
inline constexpr std::uint64_t TEXT_PREVIEW_LIMIT_BYTES = 4'194'304;
inline constexpr std::uint64_t BASE64_PREVIEW_LIMIT_BYTES = 52'428'800;
inline constexpr std::uint64_t EDIT_LIMIT_BYTES = 4'194'304;
// Each git process gets this long; past it the whole process tree is killed.
inline constexpr std::chrono::milliseconds GIT_TIME_LIMIT{20'000};
// Extensions never handed to the default application: the 27 of the other desktop and their
// counterparts here, which a file manager may run.
inline constexpr std::string_view EXECUTABLE_EXTENSIONS[] = {
    "js",  "sh",   "py",  "exe", "msi",  "com",     "scr",       "bat",     "cmd",      "ps1",
    "vbs", "lnk",  "url", "reg", "hta",  "pyw",     "jar",       "wsf",     "wsh",      "jse",
    "vbe", "cpl",  "pif", "msc", "zsh",  "command", "appref-ms", "desktop", "appimage", "run",
    "bin", "bash", "ksh", "csh", "fish", "pl",      "rb",        "php"};

// ---------------------------------------------------------------- failure texts

inline constexpr std::string_view NO_PROJECT_TEXT = "Nenhuma pasta de projeto foi selecionada.";
inline constexpr std::string_view PROJECT_UNREACHABLE_TEXT =
    "A pasta do projeto não existe ou não pode ser acessada.";
inline constexpr std::string_view PROJECT_NOT_FOLDER_TEXT = "O caminho do projeto não é uma pasta.";
// What opening the project folder answers (scope::open_project).
inline constexpr scope::ProjectTexts PROJECT_TEXTS{
    NO_PROJECT_TEXT, PROJECT_UNREACHABLE_TEXT, PROJECT_UNREACHABLE_TEXT, PROJECT_NOT_FOLDER_TEXT};
inline constexpr std::string_view ABSOLUTE_PATH_TEXT = "O arquivo precisa estar dentro do projeto.";
inline constexpr std::string_view ENTRY_MISSING_TEXT = "O arquivo ou pasta não existe mais.";
inline constexpr std::string_view OUTSIDE_PROJECT_TEXT =
    "O caminho solicitado está fora do projeto.";

inline constexpr std::string_view NOT_A_FOLDER_TEXT = "O caminho solicitado não é uma pasta.";
inline constexpr std::string_view FOLDER_UNREADABLE_TEXT = "Não foi possível ler a pasta: {}";
inline constexpr std::string_view ENTRY_UNREADABLE_TEXT = "Não foi possível ler uma entrada: {}";
inline constexpr std::string_view LIST_TASK_FAILED_PREFIX =
    "não foi possível listar os arquivos em segundo plano: ";

inline constexpr std::string_view FILE_UNREADABLE_TEXT = "Não foi possível ler o arquivo: {}";
inline constexpr std::string_view PREVIEW_NOT_FILE_TEXT = "A entrada selecionada é uma pasta.";
// A FIFO, socket or device: not a folder, and nothing a preview can read.
inline constexpr std::string_view PREVIEW_NOT_REGULAR_TEXT =
    "A entrada selecionada não é um arquivo comum.";
inline constexpr std::string_view PREVIEW_TOO_LARGE_TEXT =
    "O arquivo é grande demais para a prévia (limite de {} MB).";
inline constexpr std::string_view FILE_OPEN_FAILED_TEXT = "Não foi possível abrir o arquivo: {}";
inline constexpr std::string_view NOT_UTF8_TEXT =
    "Este arquivo não está em UTF-8 e será tratado como binário.";
inline constexpr std::string_view READ_TASK_FAILED_PREFIX =
    "não foi possível ler o arquivo em segundo plano: ";

inline constexpr std::string_view EDIT_TOO_LARGE_TEXT =
    "O arquivo excede o limite de 4 MB para edição.";
inline constexpr std::string_view SAVE_FAILED_TEXT = "Não foi possível salvar o arquivo: {}";
inline constexpr std::string_view NOT_EDITABLE_TEXT =
    "Somente arquivos de texto e Markdown podem ser editados.";
inline constexpr std::string_view RENAME_ROOT_TEXT =
    "A pasta raiz do projeto não pode ser renomeada aqui.";
inline constexpr std::string_view INVALID_NAME_TEXT = "Informe um nome de arquivo ou pasta válido.";
inline constexpr std::string_view NAME_WITH_FOLDERS_TEXT =
    "O novo nome precisa ser apenas o nome da entrada, sem pastas.";
inline constexpr std::string_view NO_PARENT_TEXT = "Não foi possível localizar a pasta da entrada.";
inline constexpr std::string_view PARENT_MISSING_TEXT = "A pasta pai não existe mais.";
inline constexpr std::string_view ENTRY_OUTSIDE_TEXT = "A entrada está fora do projeto.";
inline constexpr std::string_view NAME_TAKEN_TEXT = "Já existe uma entrada com esse nome.";
inline constexpr std::string_view RENAME_FAILED_TEXT = "Não foi possível renomear a entrada: {}";
inline constexpr std::string_view DELETE_ROOT_TEXT =
    "A pasta raiz do projeto não pode ser excluída.";
inline constexpr std::string_view DELETE_ENTRY_FAILED_TEXT =
    "Não foi possível excluir a entrada: {}";
inline constexpr std::string_view DELETE_FILE_FAILED_TEXT =
    "Não foi possível excluir o arquivo: {}";
inline constexpr std::string_view DELETE_FOLDER_FAILED_TEXT =
    "Não foi possível excluir a pasta: {}";
inline constexpr std::string_view FOLDER_NOT_EMPTY_TEXT =
    "A pasta não está vazia ou não pode ser excluída: {}";

inline constexpr std::string_view GIT_TASK_FAILED_PREFIX =
    "não foi possível consultar o contexto Git: ";

inline constexpr std::string_view CHOOSE_A_FILE_TEXT = "Escolha um arquivo.";
inline constexpr std::string_view MAY_RUN_CODE_TEXT =
    "Este arquivo pode executar código. Use o editor ou mostre-o no gerenciador de arquivos.";
inline constexpr std::string_view OPEN_FAILED_PREFIX =
    "Não foi possível abrir o aplicativo associado: ";
inline constexpr std::string_view REVEAL_FAILED_PREFIX =
    "Não foi possível abrir o gerenciador de arquivos: ";

// ---------------------------------------------------------------- guard and kinds

// The canonical project folder of the typed `root` (scope::open_project with PROJECT_TEXTS: no
// "~" or variable expansion, absolute, a NUL byte fails, a folder when links are followed).
// Failure: NO_PROJECT_TEXT, PROJECT_UNREACHABLE_TEXT, PROJECT_NOT_FOLDER_TEXT.
Result<std::filesystem::path> resolve_project_root(std::string_view root);

// `relative` (trimmed) joined to `root` component by component, "/" separating: "." dropped,
// ".." removing the last component collected so far (the project folder's own included, never
// above "/"). Blank gives `root`. Failure: ABSOLUTE_PATH_TEXT for a text beginning with "/".
Result<std::filesystem::path> join_project_path(const std::filesystem::path& root,
                                                std::string_view relative);

// The canonical path of the existing entry `relative` at or below the canonical `root`
// (join_project_path, then canonicalised, then contained component by component; "/p" is not
// inside "/p2"). Blank gives `root`. Failure: ABSOLUTE_PATH_TEXT, ENTRY_MISSING_TEXT (also for
// a missing path outside), OUTSIDE_PROJECT_TEXT.
Result<std::filesystem::path> resolve_project_entry(const std::filesystem::path& root,
                                                    std::string_view relative);

// Whether `path` is `root` or below it, compared component by component.
bool is_within(const std::filesystem::path& root, const std::filesystem::path& path);

// `path` relative to `root` with "/" separators (empty for the root itself); the whole path when
// it is not below `root`. Invalid UTF-8 becomes U+FFFD.
std::string relative_display_path(const std::filesystem::path& root,
                                  const std::filesystem::path& path);

// The text after the last dot of the final component, when that dot is not its first byte,
// lower-cased with full Unicode lower-casing (invalid UTF-8 becomes U+FFFD); none for ".." and
// names without such a dot. "memo." gives the empty text.
std::optional<std::string> lowercase_extension(const std::filesystem::path& path);

// "markdown", "pdf", "image", "archive", "text" or "unknown", by the lower-cased extension.
std::string classify_file_kind(const std::filesystem::path& path);

// The highlighting language: a few extensions map to a name, any other extension is its own
// language (the empty extension gives the empty text); none without an extension.
std::optional<std::string> preview_language(const std::filesystem::path& path);

// The guard's result with the project folder opened: every operation reaches its target from
// `root_fd` through platform::open_beneath with `relative`.
struct GuardedEntry {
    std::filesystem::path root;    // canonical project folder
    std::filesystem::path path;    // canonical entry
    std::filesystem::path joined;  // join_project_path's result, links not resolved
    std::string relative;          // `path` below `root`, raw bytes, "" for the root
    platform::UniqueFd root_fd;
};

// resolve_project_root, then resolve_project_entry, then the project folder opened. Failure: the
// guard's texts; a project folder that cannot be opened any more gives PROJECT_UNREACHABLE_TEXT.
Result<GuardedEntry> guard_project_entry(std::string_view root, std::string_view relative);

// The guarded entry opened below the project folder as an O_PATH descriptor (nothing is read,
// so a FIFO or device is harmless) and its status. Fails with the open's error: EXDEV when the
// way there leads outside the project.
struct EntryHandle {
    platform::UniqueFd fd;
    platform::FileStatus status;
};
platform::FsResult<EntryHandle> open_entry_handle(const GuardedEntry& guarded);

// ---------------------------------------------------------------- listing and preview

// One level of the folder `relative` (blank: the project folder): the first MAX_LISTING_ENTRIES
// entries in enumeration order, skipped folders and a worktree's ".git" file neither kept nor
// counted, sorted folders first and then by lower-cased name bytes (stable). `size` is set for
// regular files only. Failure: the guard's texts, NOT_A_FOLDER_TEXT, FOLDER_UNREADABLE_TEXT,
// ENTRY_UNREADABLE_TEXT.
Result<ProjectDirectoryListing> list_project_directory(std::string_view root,
                                                       std::string_view relative);

// The regular file `relative` for preview: `text` for markdown and text (valid UTF-8, as it is),
// `content_base64` for the other kinds, within TEXT_PREVIEW_LIMIT_BYTES or
// BASE64_PREVIEW_LIMIT_BYTES (a file that grows past the limit while read is too large too).
// A FIFO, socket or device is never opened for reading. Failure: the guard's texts,
// FILE_UNREADABLE_TEXT, PREVIEW_NOT_FILE_TEXT (a folder), PREVIEW_NOT_REGULAR_TEXT (any other
// entry that is not a regular file), PREVIEW_TOO_LARGE_TEXT, FILE_OPEN_FAILED_TEXT, NOT_UTF8_TEXT.
Result<ProjectFilePreview> preview_project_file(std::string_view root, std::string_view relative);

// A preview before its Base64: `fields` has `text` set for markdown and text, and neither
// content member for the other kinds, whose bytes are in `bytes`.
struct PreviewContent {
    ProjectFilePreview fields;
    std::string bytes;
};

// preview_project_file without the Base64 step (same checks and failures).
Result<PreviewContent> read_preview_content(std::string_view root, std::string_view relative);

// The compact JSON reply of `content`, as ProjectFilePreview writes it; the Base64 of the bytes
// is written straight into the reserved reply (its alphabet needs no escaping), so a 50 MiB file
// is not copied once more.
std::string preview_reply_json(PreviewContent content);

// ---------------------------------------------------------------- editing

// Replaces the content of the existing markdown or text file `relative` with `text`, bytes as
// received. A temporary sibling is written, synced, given the file's mode and renamed over it, so
// a failed save leaves the old content whole (hard links to the file are split); when the folder
// refuses the sibling (EACCES, EPERM) the file is written in place. Failure: EDIT_TOO_LARGE_TEXT
// (before any look at the disk), the guard's texts, SAVE_FAILED_TEXT, NOT_EDITABLE_TEXT.
Result<void> save_project_text_file(std::string_view root, std::string_view relative,
                                    std::string_view text);

// Renames the entry `relative` to `new_name` (trimmed) in its own folder, never replacing
// anything there. A link as the last component is renamed itself. Failure: the guard's texts,
// RENAME_ROOT_TEXT, INVALID_NAME_TEXT, NAME_WITH_FOLDERS_TEXT, NO_PARENT_TEXT,
// PARENT_MISSING_TEXT, ENTRY_OUTSIDE_TEXT, NAME_TAKEN_TEXT, RENAME_FAILED_TEXT.
Result<void> rename_project_path(std::string_view root, std::string_view relative,
                                 std::string_view new_name);

// Deletes the entry `relative`: a file or a link (the link itself, never its target) as a file;
// a folder when empty, or with everything below it when `recursive` (links inside removed as
// links, never entered). Failure: the guard's texts, DELETE_ROOT_TEXT, NO_PARENT_TEXT,
// PARENT_MISSING_TEXT, ENTRY_OUTSIDE_TEXT, DELETE_ENTRY_FAILED_TEXT, DELETE_FILE_FAILED_TEXT,
// DELETE_FOLDER_FAILED_TEXT, FOLDER_NOT_EMPTY_TEXT.
Result<void> delete_project_path(std::string_view root, std::string_view relative, bool recursive);

// ---------------------------------------------------------------- git context

struct GitOptions {
    platform::Environment environment;  // git is found on its PATH and inherits it
    std::chrono::milliseconds time_limit = GIT_TIME_LIMIT;
};

// The trimmed standard output of `git --no-optional-locks -c core.fsmonitor=false <args>` run in
// `folder` (stdin /dev/null, GIT_TERMINAL_PROMPT=0, LC_ALL=C, LANGUAGE=C added to the
// environment) when it started, exited with 0 within the time limit and printed something;
// nullopt otherwise (invalid UTF-8 becomes U+FFFD).
std::optional<std::string> run_git(const std::filesystem::path& folder,
                                   std::initializer_list<std::string_view> args,
                                   const GitOptions& options);

// The repository, branch, worktree flag and short-status count of the project folder `root`;
// nullopt outside a repository, without git, or when git fails. Failure: the project folder's
// texts (resolve_project_root).
Result<std::optional<GitContext>> read_git_context(std::string_view root,
                                                   const GitOptions& options);

// ---------------------------------------------------------------- opening and revealing

// Whether the file `relative` below the open folder `root_fd` may run code when opened: an
// extension of EXECUTABLE_EXTENSIONS, or an execute bit and "#!" or the ELF magic at its start.
bool may_run_code(int root_fd, std::string_view relative, const std::filesystem::path& path);

// Opens the file `relative` with its default application. Failure: the guard's texts,
// CHOOSE_A_FILE_TEXT, MAY_RUN_CODE_TEXT, OPEN_FAILED_PREFIX and the cause.
Result<void> open_project_file_in_shell(std::string_view root, std::string_view relative,
                                        platform::DesktopOpener& opener);

// Shows the entry `relative` (absent: the project folder) in the file manager, a file selected.
// Failure: the guard's texts, REVEAL_FAILED_PREFIX and the cause.
Result<void> reveal_in_file_manager(std::string_view root,
                                    const std::optional<std::string>& relative,
                                    platform::DesktopOpener& opener);

// ---------------------------------------------------------------- commands

// list_project_files, read_project_file, write_project_file, rename_project_entry,
// delete_project_entry, get_git_context, open_project_file and open_project_location, for
// add_commands; none has an area lock. The opening commands use the managed
// platform::DesktopOpener. Any thread.
std::span<const CommandSpec> file_commands();

}  // namespace velmo::files
