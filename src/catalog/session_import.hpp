// Import of the agent's own session files into the catalogue.
//
// Discovery and reading (session_files.cpp) only look at the file system: they never fail with
// a text, they count or leave out what they cannot read, and they never write anything. The
// import operations (session_import.cpp) match each file's working folder to a project and
// insert or update one catalogue session per agent session, with an import cache that keeps
// unchanged files from being read again.
//
// Folder keys on Linux keep their letter case and are compared exactly, and a project that the
// synchronisation creates stores the folder's canonical path, so it points at a real folder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "catalog/catalog.hpp"
#include "contract/json.hpp"
#include "contract/records/catalog_records.hpp"
#include "platform/environment.hpp"

namespace velmo::catalog {

using contract::SessionImportSummary;

inline constexpr std::string_view IMPORTED_SESSION_DEFAULT_TITLE = "Sessão importada";
inline constexpr std::string_view HOME_FOLDER_MISSING_TEXT =
    "Não foi possível localizar a pasta do usuário.";
inline constexpr std::string_view PROJECT_FOLDER_GONE_TEXT =
    "A pasta do projeto não está mais acessível.";

// Most files an import looks at while one of its write transactions is open: a few commits (and
// disk syncs) instead of one per statement, each transaction short.
inline constexpr std::size_t IMPORT_FILES_PER_TRANSACTION = 256;

// Read buffer of a session file; a line may be longer.
inline constexpr std::size_t SESSION_FILE_BUFFER_BYTES = 8192;

// ----- Discovery and reading ---------------------------------------------------------------

// The pair that tells whether a file changed since it was last imported.
struct FileFingerprint {
    std::int64_t file_size = 0;
    std::int64_t modified_at = 0;  // nanoseconds since the epoch
    bool operator==(const FileFingerprint&) const = default;
};

// A session file as the walk found it, with what the walk's one metadata read of it gave.
struct FoundSessionFile {
    // The walked folder's path joined with the names below it (a plain text: the walk makes one
    // per file, and a `std::filesystem::path` would split each into its components).
    std::string path;
    // Device and inode: the same pair is the same file, whatever path reached it. Unset when
    // the metadata could not be read.
    std::optional<std::pair<std::uint64_t, std::uint64_t>> identity;
    // As `session_file_fingerprint` would give it at that moment.
    std::optional<FileFingerprint> fingerprint;
};

// The session files below every session folder, each listed once, in walk order, and the
// number of folders and folder entries that could not be read.
struct SessionFileList {
    std::vector<FoundSessionFile> files;
    std::uint64_t unreadable = 0;
};

// What one session file holds for the catalogue.
struct ImportedSessionFile {
    std::string ruvo_session_id;
    std::string cwd;
    std::string title;
    std::vector<std::string> known_titles;
    std::int64_t created_at = 0;  // milliseconds since the epoch
    std::int64_t updated_at = 0;  // milliseconds since the epoch
    std::uint64_t malformed_lines = 0;
};

// The value of variable `name` as a path: unset gives nullopt; a value that is not valid UTF-8
// is taken as it stands; otherwise it is trimmed of Unicode White_Space and an empty result
// counts as unset. Any thread.
std::optional<std::filesystem::path> env_path_value(const platform::Environment& env,
                                                    std::string_view name);

// Appends `path` to `roots` unless a root with the same comparison form (canonical path, else
// the path as given) is already there; `seen` holds the forms added so far. Any thread.
void add_session_root(std::unordered_set<std::string>& seen,
                      std::vector<std::filesystem::path>& roots, const std::filesystem::path& path);

// The session folders in search order: from ZU_CONFIG_DIR (default `<home>/.ruvo`),
// ZU_CODING_AGENT_DIR and ZU_CODING_AGENT_SESSION_DIR, then the absolute `extra_roots` (a
// relative or empty text is left out), then `<config>/profiles/*/agent/sessions` for every
// profile that is a real folder (not a link). Any thread.
std::vector<std::filesystem::path> session_roots(const platform::Environment& env,
                                                 const std::filesystem::path& home,
                                                 const std::vector<std::string>& extra_roots);

// Walks `folder` without following links and without a depth limit, appending every file whose
// extension is "jsonl" in any ASCII letter case, with its metadata read relative to the open
// folder. Returns the number of folders that could not be listed (a missing folder counts
// nothing) and of entries the listing reported as errors. Any thread.
std::uint64_t collect_jsonl_files(const std::filesystem::path& folder,
                                  std::vector<FoundSessionFile>& files);

// Builds the roots and walks them; a file reached twice (two roots, a link to a root, a hard
// link, a folder mounted twice: the same device and inode) is listed once, under the path by
// which it was found first; a file whose metadata cannot be read is compared by its path as
// found. Never fails. Any thread.
SessionFileList collect_ruvo_session_files(const platform::Environment& env,
                                           const std::filesystem::path& home,
                                           const std::vector<std::string>& extra_roots);

// Size and modification time (links followed); nullopt when the metadata cannot be read, the
// size does not fit, or the time lies before the epoch or after what 64-bit nanoseconds hold.
// Any thread.
std::optional<FileFingerprint> session_file_fingerprint(const std::filesystem::path& path);

// Reads one session file line by line. nullopt when it cannot be read as a session file: its
// metadata or contents cannot be read, it is not a regular file, its modification time lies
// before the epoch, a line holds bytes that are not UTF-8, or no line is a header. Lines that
// are not a readable event are counted in `malformed_lines`. Any thread.
std::optional<ImportedSessionFile> read_ruvo_session_file(const std::filesystem::path& path);

// A header timestamp in milliseconds: integers below 10^11 in magnitude are seconds, larger ones
// milliseconds; other numbers follow the same rule through a double (truncated, saturated, and
// nullopt beyond 2^63); texts are read as RFC 3339 date-times; anything else gives nullopt.
// Any thread.
std::optional<std::int64_t> json_timestamp_millis(const contract::Value& value);

// An RFC 3339 date-time ("YYYY-MM-DDTHH:MM:SS[.frac](Z|±HH:MM)", "t" and "z" accepted) as
// milliseconds since the epoch, truncated towards zero; nullopt for any other text. Any thread.
std::optional<std::int64_t> rfc3339_millis(std::string_view text);

// ----- Import ------------------------------------------------------------------------------

// The text under which a collected file is recorded: its path with bytes that are not UTF-8
// replaced by U+FFFD, neither canonicalised nor shortened. Any thread.
std::string session_path_text(const std::filesystem::path& path);

// The key under which folders are compared: the canonical path in display form, or, when the
// folder cannot be canonicalised, the absolute path as given; trailing slashes removed (the
// root stays "/"). Letter case is kept. nullopt for a relative path that does not resolve.
// Any thread.
std::optional<std::string> path_match_key(const std::string& path);

// The home folder of the imports: USERPROFILE when set (even empty), else HOME; nullopt when
// neither is set. Any thread.
std::optional<std::filesystem::path> import_home_folder(const platform::Environment& env);

// The project of the session that the cache records for an unchanged file (same path text,
// size and time); nullopt when there is none. Failure: the database's text. On `db`'s thread.
Result<std::optional<std::string>> lookup_import_cache(Connection& db, std::string_view path_text,
                                                       const FileFingerprint& fingerprint);

struct UpsertedSession {
    std::string session_id;
    bool created = false;
};

// Updates the session that holds the file, else the one with the agent's session id (the file
// wins when both exist; of several with the id, the first in table order), keeping its project
// and a title the user chose; or inserts a new session of origin 'ruvo' into `project_id`.
// Failure: the database's text. On `db`'s thread.
Result<UpsertedSession> upsert_imported_session(Connection& db, std::string_view project_id,
                                                std::string_view path_text,
                                                const ImportedSessionFile& file);

// Imports the session files whose working folder has the key of the project's folder.
// Failure: PROJECT_NOT_FOUND_TEXT, PROJECT_FOLDER_GONE_TEXT, HOME_FOLDER_MISSING_TEXT, the
// connection texts, or the text of the first failing statement (earlier writes stay, committed).
// Blocking pool thread, catalogue lock held for the whole call: the sessions found by the agent's
// session id are looked up in memory, read once per call.
Result<SessionImportSummary> catalog_import_project_sessions(
    const CatalogState& state, const platform::Environment& env, std::string_view project_id,
    const std::optional<std::vector<std::string>>& extra_roots);

// Imports every session file found, creating a project (named after the folder's last
// component, never opened) for a working folder that no project has. Failure:
// HOME_FOLDER_MISSING_TEXT, the connection texts, or the first failing statement's text (earlier
// writes stay, committed). Blocking pool thread, catalogue lock held for the whole call.
Result<SessionImportSummary> catalog_sync_all_sessions(
    const CatalogState& state, const platform::Environment& env,
    const std::optional<std::vector<std::string>>& extra_roots);

}  // namespace velmo::catalog
