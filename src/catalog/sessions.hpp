// Sessions of the catalogue: the operations that change one session, the storage of its
// messages, and the backup and restore of the whole catalogue file.
//
// Every operation taking a CatalogState runs on a blocking pool thread while the caller holds
// the catalogue lock (`run_catalog_operation`), opens its own connection and closes it before
// returning. Failures are one text: the Portuguese message the operation words, otherwise the
// database library's (or JSON reader's) text unchanged.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "catalog/catalog.hpp"
#include "contract/json.hpp"

namespace velmo::catalog {

using contract::CloneSessionRequest;
using contract::CreateSessionRequest;
using contract::MarkSessionOpenedRequest;
using contract::RenameSessionRequest;
using contract::SaveRuntimeRequest;

// ----- Session operations ------------------------------------------------------------------

// A new session "Nova sessão" (or the trimmed title) in an existing project, archived or not.
// Failure: PROJECT_NOT_FOUND_TEXT, or the database's text.
Result<SessionRecord> catalog_create_session(const CatalogState& state,
                                             const CreateSessionRequest& request);

// Stores the trimmed title; `updated_at` and the agent title stay. Failure:
// SESSION_TITLE_REQUIRED_TEXT for a title of only white space and control characters (no
// connection opened), SESSION_NOT_FOUND_TEXT, database text.
Result<SessionRecord> catalog_rename_session(const CatalogState& state,
                                             const RenameSessionRequest& request);

// Sets `archived_at` to now, or clears it. Failure: SESSION_NOT_FOUND_TEXT, database text.
Result<SessionRecord> catalog_set_session_archived(const CatalogState& state,
                                                   std::string_view session_id, bool archived);

// Deletes the session row; its messages and import-cache row go with it, forks keep their rows
// with `forked_from_id` cleared. Failure: SESSION_NOT_FOUND_TEXT, database text. Damage of the
// message text index met on the way is passed as a save passes it (write_past_damaged_index).
Result<void> catalog_delete_session(const CatalogState& state, std::string_view session_id);

// A new session in the source's project holding the request's title (trimmed, possibly empty),
// agent session id and file, and messages, in one transaction; `forkedFromId` is the source
// only when lineage is kept. Failure: the source read's text ("Query returned no rows" for a
// missing source), SESSION_FILE_TAKEN_TEXT for an agent file another row holds, or the first
// failing statement's text, with nothing stored. Damage of the message text index met on the
// way is passed as a save passes it (write_past_damaged_index).
Result<SessionRecord> catalog_clone_session(const CatalogState& state,
                                            const CloneSessionRequest& request);

// Sets `last_opened_at` of the session and then of its project to now (two autocommit
// statements). Failure: SESSION_GONE_TEXT (nothing changed), database text.
Result<void> catalog_mark_session_opened(const CatalogState& state,
                                         const MarkSessionOpenedRequest& request);

// Stores the agent session id and file (never cleared) and a non-blank title (spaces trimmed)
// in one statement; the agent title follows the title when the session is linked to an agent
// session. Failure: SESSION_GONE_TEXT, SESSION_FILE_TAKEN_TEXT (an agent file another row
// holds; nothing changed), database text.
Result<void> catalog_save_session_runtime(const CatalogState& state,
                                          const SaveRuntimeRequest& request);

// ----- Message storage ---------------------------------------------------------------------

// Equality of two messages: same kind; numbers in three classes (non-negative integer,
// negative integer, floating point) so 1 differs from 1.0; texts byte for byte; arrays in
// order; objects by key set, whatever order the keys were written in. Any thread.
bool json_values_equal(const contract::Value& left, const contract::Value& right);

// The stored messages of `session_id` in ordinal order (empty for an unknown session), read in
// autocommit. Failure: the database's text, or the JSON reader's text for the first stored
// payload that does not parse. On `db`'s thread.
Result<std::vector<contract::Value>> catalog_load_messages(Connection& db,
                                                           std::string_view session_id);

// The same messages as the compact JSON text of the array that `load_session_messages`
// answers, equal to writing `catalog_load_messages`' list: a stored payload already in the
// writer's compact form is copied as it is, any other is parsed and written again. Failure:
// as catalog_load_messages. On `db`'s thread.
Result<std::string> catalog_load_messages_text(Connection& db, std::string_view session_id);

// Replaces the session's messages with `messages` in one "BEGIN IMMEDIATE" transaction with
// `now` as the rows' `created_at` and the new `updated_at` of the session and its project. A
// list equal to the stored one (position by position, json_values_equal) writes nothing.
// Failure: SESSION_GONE_TEXT, the JSON reader's text for a stored payload that does not parse,
// or the database's text; the transaction is rolled back and the rows stay as they were.
// A save that fails on damage of the message text index is made again with that index
// replaced (write_past_damaged_index, message_index.hpp); `*index_replaced` (when given) then
// says that the background build has rows to index.
// On `db`'s thread; `db` must not be inside a transaction.
Result<void> catalog_save_messages(Connection& db, std::string_view session_id,
                                   const std::vector<contract::Value>& messages, std::int64_t now,
                                   bool* index_replaced = nullptr);

// ----- Backup and restore ------------------------------------------------------------------

// Writes a validated copy of the catalogue to the trimmed `destination` with "VACUUM INTO",
// creating its folder and replacing a file there; answers the destination in display form.
// A destination that is the live database, its "-wal", "-shm" or "-journal" file under any
// spelling (same resolved path or same inode) is refused with BACKUP_IS_ACTIVE_TEXT before
// anything is removed or written. A failed check leaves the written file in place.
Result<std::string> catalog_backup(const CatalogState& state, std::string_view destination);

// Replaces the catalogue with the validated file at the trimmed `source`: checkpoints the live
// WAL (aborting with nothing changed when that does not complete), moves the database aside to
// "<name>.sqlite3.pre-restore-<uuid>.bak", copies the source in, checks and migrates it, and
// answers the safety file's path in display form. A failure after the move puts the previous
// database back. The source may not be the live database or one of its companion files.
Result<std::string> catalog_restore(const CatalogState& state, std::string_view source);

// Checks that the file at `path` (absolute) is a catalogue: integrity check "ok", schema
// version at most CURRENT_SCHEMA_VERSION, and the three tables. Opens its own connection
// without the connection settings and closes it. Failure: the check's Portuguese text.
Result<void> validate_catalog_backup(const std::string& path);

// How many of `projects`, `sessions`, `messages` exist as tables. Failure: database text.
Result<std::int64_t> count_required_tables(Connection& db);

// ----- Texts -------------------------------------------------------------------------------

inline constexpr std::string_view SESSION_TITLE_REQUIRED_TEXT = "Informe um título para a sessão.";
inline constexpr std::string_view SESSION_NOT_FOUND_TEXT = "Sessão não encontrada.";
inline constexpr std::string_view SESSION_GONE_TEXT = "A sessão não existe mais no catálogo.";
inline constexpr std::string_view SESSION_FILE_TAKEN_TEXT =
    "O arquivo de sessão do Ruvo já pertence a outra sessão do catálogo.";

inline constexpr std::string_view BACKUP_PATH_REQUIRED_TEXT = "Informe o caminho do backup.";
inline constexpr std::string_view BACKUP_IS_ACTIVE_TEXT =
    "O backup precisa ser um arquivo separado do catálogo ativo.";
inline constexpr std::string_view BACKUP_FOLDER_FAILED_PREFIX =
    "não foi possível preparar a pasta do backup: ";
inline constexpr std::string_view BACKUP_REPLACE_FAILED_PREFIX =
    "não foi possível substituir o backup anterior: ";
inline constexpr std::string_view BACKUP_WRITE_FAILED_PREFIX =
    "não foi possível criar o backup do catálogo: ";
inline constexpr std::string_view BACKUP_OPEN_FAILED_PREFIX =
    "não foi possível abrir o backup do catálogo: ";
inline constexpr std::string_view BACKUP_VALIDATE_FAILED_PREFIX =
    "não foi possível validar o backup do catálogo: ";
inline constexpr std::string_view BACKUP_INTEGRITY_FAILED_PREFIX =
    "o catálogo falhou no integrity_check: ";
inline constexpr std::string_view BACKUP_VERSION_FAILED_PREFIX =
    "não foi possível ler a versão do backup: ";
inline constexpr std::string_view BACKUP_TABLES_FAILED_PREFIX =
    "não foi possível validar as tabelas do backup: ";
inline constexpr std::string_view BACKUP_TABLES_MISSING_TEXT =
    "o backup não contém as tabelas obrigatórias do catálogo";

inline constexpr std::string_view RESTORE_SOURCE_MISSING_TEXT = "O arquivo de backup não existe.";
inline constexpr std::string_view RESTORE_LOCATE_FAILED_PREFIX =
    "não foi possível localizar o backup: ";
inline constexpr std::string_view RESTORE_IS_ACTIVE_TEXT =
    "Escolha um backup diferente do catálogo ativo.";
inline constexpr std::string_view RESTORE_PRESERVE_FAILED_PREFIX =
    "não foi possível preservar o catálogo atual: ";
inline constexpr std::string_view RESTORE_COPY_FAILED_PREFIX =
    "não foi possível restaurar o catálogo: ";
inline constexpr std::string_view RESTORE_REOPEN_FAILED_PREFIX =
    "não foi possível reabrir o catálogo restaurado: ";
inline constexpr std::string_view RESTORE_VERSION_FAILED_PREFIX =
    "não foi possível ler o schema restaurado: ";
inline constexpr std::string_view RESTORE_MIGRATE_FAILED_PREFIX =
    "não foi possível migrar o catálogo restaurado: ";

}  // namespace velmo::catalog
