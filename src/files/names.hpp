// Project files inside the area: the limits and the Portuguese failure texts of every file
// operation ("{}" stands for the system's error text).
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
#include "files/commands.hpp"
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
// 4'194'304 is 4 × 1024 × 1024 bytes, the cap for a markdown or text preview.
inline constexpr std::uint64_t TEXT_PREVIEW_LIMIT_BYTES = 4'194'304;
// 52'428'800 is 50 × 1024 × 1024 bytes, the larger cap for previews sent as Base64.
inline constexpr std::uint64_t BASE64_PREVIEW_LIMIT_BYTES = 52'428'800;
// The same 4 MiB as the text preview. EDIT_TOO_LARGE_TEXT writes the limit as a literal "4 MB", so
// changing this number means changing that text too.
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
// Fills two of the four slots of PROJECT_TEXTS, so two different failures to open the project
// folder give the same text.
inline constexpr std::string_view PROJECT_UNREACHABLE_TEXT =
    "A pasta do projeto não existe ou não pode ser acessada.";
inline constexpr std::string_view PROJECT_NOT_FOLDER_TEXT = "O caminho do projeto não é uma pasta.";
// What opening the project folder answers (scope::open_project).
inline constexpr scope::ProjectTexts PROJECT_TEXTS{
    NO_PROJECT_TEXT, PROJECT_UNREACHABLE_TEXT, PROJECT_UNREACHABLE_TEXT, PROJECT_NOT_FOLDER_TEXT};
// Returned by join_project_path for a relative text that begins with "/", before the disk is
// looked at.
inline constexpr std::string_view ABSOLUTE_PATH_TEXT = "O arquivo precisa estar dentro do projeto.";
// Also the answer for a missing path that would lie outside the project, since
// resolve_project_entry reads any failed canonicalisation as missing.
inline constexpr std::string_view ENTRY_MISSING_TEXT = "O arquivo ou pasta não existe mais.";
// Returned by resolve_project_entry, and by guarded_failure_text for EXDEV in place of filling an
// error pattern.
inline constexpr std::string_view OUTSIDE_PROJECT_TEXT =
    "O caminho solicitado está fora do projeto.";

inline constexpr std::string_view NOT_A_FOLDER_TEXT = "O caminho solicitado não é uma pasta.";
// A text with "{}" is a pattern, and failure_text fills the placeholder with the system's error
// text. A text without one is a complete message.
inline constexpr std::string_view FOLDER_UNREADABLE_TEXT = "Não foi possível ler a pasta: {}";
inline constexpr std::string_view ENTRY_UNREADABLE_TEXT = "Não foi possível ler uma entrada: {}";
// The prefixes have no placeholder and end in ": ", leaving the rest of the message to follow
// them.
inline constexpr std::string_view LIST_TASK_FAILED_PREFIX =
    "não foi possível listar os arquivos em segundo plano: ";

inline constexpr std::string_view FILE_UNREADABLE_TEXT = "Não foi possível ler o arquivo: {}";
// The preview's answer for a folder; a FIFO, socket or device gets PREVIEW_NOT_REGULAR_TEXT
// instead.
inline constexpr std::string_view PREVIEW_NOT_FILE_TEXT = "A entrada selecionada é uma pasta.";
// A FIFO, socket or device: not a folder, and nothing a preview can read.
inline constexpr std::string_view PREVIEW_NOT_REGULAR_TEXT =
    "A entrada selecionada não é um arquivo comum.";
// Here "{}" sits where a number of megabytes belongs, not an error text.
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
// The save's answer for an existing file whose kind is neither markdown nor text.
inline constexpr std::string_view NOT_EDITABLE_TEXT =
    "Somente arquivos de texto e Markdown podem ser editados.";
inline constexpr std::string_view RENAME_ROOT_TEXT =
    "A pasta raiz do projeto não pode ser renomeada aqui.";
inline constexpr std::string_view INVALID_NAME_TEXT = "Informe um nome de arquivo ou pasta válido.";
inline constexpr std::string_view NAME_WITH_FOLDERS_TEXT =
    "O novo nome precisa ser apenas o nome da entrada, sem pastas.";
// NO_PARENT_TEXT, PARENT_MISSING_TEXT and ENTRY_OUTSIDE_TEXT are shared by rename_project_path and
// delete_project_path.
inline constexpr std::string_view NO_PARENT_TEXT = "Não foi possível localizar a pasta da entrada.";
inline constexpr std::string_view PARENT_MISSING_TEXT = "A pasta pai não existe mais.";
inline constexpr std::string_view ENTRY_OUTSIDE_TEXT = "A entrada está fora do projeto.";
// Rename never replaces an existing entry, so a name already in use gives this text.
inline constexpr std::string_view NAME_TAKEN_TEXT = "Já existe uma entrada com esse nome.";
inline constexpr std::string_view RENAME_FAILED_TEXT = "Não foi possível renomear a entrada: {}";
inline constexpr std::string_view DELETE_ROOT_TEXT =
    "A pasta raiz do projeto não pode ser excluída.";
// Three delete patterns, for the entry, a file and a folder, each filled with the system's error
// text.
inline constexpr std::string_view DELETE_ENTRY_FAILED_TEXT =
    "Não foi possível excluir a entrada: {}";
inline constexpr std::string_view DELETE_FILE_FAILED_TEXT =
    "Não foi possível excluir o arquivo: {}";
inline constexpr std::string_view DELETE_FOLDER_FAILED_TEXT =
    "Não foi possível excluir a pasta: {}";
// One pattern for two causes: a folder that still holds entries, or one the system refuses to
// remove. Only the filled error text tells them apart.
inline constexpr std::string_view FOLDER_NOT_EMPTY_TEXT =
    "A pasta não está vazia ou não pode ser excluída: {}";

inline constexpr std::string_view GIT_TASK_FAILED_PREFIX =
    "não foi possível consultar o contexto Git: ";

inline constexpr std::string_view CHOOSE_A_FILE_TEXT = "Escolha um arquivo.";
// Answers a file whose extension is in EXECUTABLE_EXTENSIONS, which is never handed to the default
// application, and points to the editor or the file manager instead.
inline constexpr std::string_view MAY_RUN_CODE_TEXT =
    "Este arquivo pode executar código. Use o editor ou mostre-o no gerenciador de arquivos.";
// This prefix and REVEAL_FAILED_PREFIX tell apart a failure to start the associated application
// from a failure to open the file manager.
inline constexpr std::string_view OPEN_FAILED_PREFIX =
    "Não foi possível abrir o aplicativo associado: ";
inline constexpr std::string_view REVEAL_FAILED_PREFIX =
    "Não foi possível abrir o gerenciador de arquivos: ";

}  // namespace velmo::files
