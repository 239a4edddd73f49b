#pragma once

// JSON shapes of the workspace catalogue: the requests of its commands, the
// project and session replies, the listing, the import summary, and one line
// of the agent's own session files.
//
// Every record reads and writes through the contract engine
// (`read_json_value`, `read_json_text`, `to_compact_json`): fields in the
// declared order below, which is also the element order of the array form;
// optional fields absent or null give no value and are written as null.
// Plain values: any thread, no locks.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "contract/json.hpp"

namespace velmo::contract {

// ---------------------------------------------------------------- requests

// `list_catalog`. Every field optional; values are checked by the listing.
struct ListCatalogRequest {
    std::optional<std::string> query;
    std::optional<std::string> scope;
    std::optional<std::string> sort;
    std::optional<std::string> projectSort;
    std::optional<std::string> sessionSort;
    std::optional<bool> includeArchived;
    std::optional<std::string> dateRange;
    std::optional<std::string> dateField;
};
constexpr auto json_record(std::type_identity<ListCatalogRequest>) {
    using R = ListCatalogRequest;
    return record<R>("ListCatalogRequest", optional_field("query", &R::query),
                     optional_field("scope", &R::scope), optional_field("sort", &R::sort),
                     optional_field("projectSort", &R::projectSort),
                     optional_field("sessionSort", &R::sessionSort),
                     optional_field("includeArchived", &R::includeArchived),
                     optional_field("dateRange", &R::dateRange),
                     optional_field("dateField", &R::dateField));
}

// `create_project`. `createFolder` is false when absent and refuses null.
struct CreateProjectRequest {
    std::string name;
    std::string folderPath;
    bool createFolder = false;
};
constexpr auto json_record(std::type_identity<CreateProjectRequest>) {
    using R = CreateProjectRequest;
    return record<R>("CreateProjectRequest", required_field("name", &R::name),
                     required_field("folderPath", &R::folderPath),
                     defaulted_field("createFolder", &R::createFolder));
}

// `create_session`. No title: the catalogue's default title.
struct CreateSessionRequest {
    std::string projectId;
    std::optional<std::string> title;
};
constexpr auto json_record(std::type_identity<CreateSessionRequest>) {
    using R = CreateSessionRequest;
    return record<R>("CreateSessionRequest", required_field("projectId", &R::projectId),
                     optional_field("title", &R::title));
}

// `clone_session_record`. `messages` elements are kept as untyped values.
struct CloneSessionRequest {
    std::string sourceSessionId;
    std::string title;
    std::optional<std::string> ruvoSessionId;
    std::optional<std::string> ruvoSessionFile;
    bool preserveLineage = false;
    std::vector<Value> messages;
};
constexpr auto json_record(std::type_identity<CloneSessionRequest>) {
    using R = CloneSessionRequest;
    return record<R>("CloneSessionRequest", required_field("sourceSessionId", &R::sourceSessionId),
                     required_field("title", &R::title),
                     optional_field("ruvoSessionId", &R::ruvoSessionId),
                     optional_field("ruvoSessionFile", &R::ruvoSessionFile),
                     required_field("preserveLineage", &R::preserveLineage),
                     required_field("messages", &R::messages));
}

// `rename_project`.
struct RenameProjectRequest {
    std::string projectId;
    std::string name;
};
constexpr auto json_record(std::type_identity<RenameProjectRequest>) {
    using R = RenameProjectRequest;
    return record<R>("RenameProjectRequest", required_field("projectId", &R::projectId),
                     required_field("name", &R::name));
}

// `move_project_folder`.
struct MoveProjectRequest {
    std::string projectId;
    std::string folderPath;
};
constexpr auto json_record(std::type_identity<MoveProjectRequest>) {
    using R = MoveProjectRequest;
    return record<R>("MoveProjectRequest", required_field("projectId", &R::projectId),
                     required_field("folderPath", &R::folderPath));
}

// `rename_session`.
struct RenameSessionRequest {
    std::string sessionId;
    std::string title;
};
constexpr auto json_record(std::type_identity<RenameSessionRequest>) {
    using R = RenameSessionRequest;
    return record<R>("RenameSessionRequest", required_field("sessionId", &R::sessionId),
                     required_field("title", &R::title));
}

// `save_session_messages`: the whole conversation, replacing the stored one.
struct SaveMessagesRequest {
    std::string sessionId;
    std::vector<Value> messages;
};
constexpr auto json_record(std::type_identity<SaveMessagesRequest>) {
    using R = SaveMessagesRequest;
    return record<R>("SaveMessagesRequest", required_field("sessionId", &R::sessionId),
                     required_field("messages", &R::messages));
}

// `save_session_runtime`. A field without a value leaves the stored one.
struct SaveRuntimeRequest {
    std::string sessionId;
    std::optional<std::string> ruvoSessionId;
    std::optional<std::string> ruvoSessionFile;
    std::optional<std::string> title;
};
constexpr auto json_record(std::type_identity<SaveRuntimeRequest>) {
    using R = SaveRuntimeRequest;
    return record<R>("SaveRuntimeRequest", required_field("sessionId", &R::sessionId),
                     optional_field("ruvoSessionId", &R::ruvoSessionId),
                     optional_field("ruvoSessionFile", &R::ruvoSessionFile),
                     optional_field("title", &R::title));
}

// `mark_session_opened`.
struct MarkSessionOpenedRequest {
    std::string sessionId;
};
constexpr auto json_record(std::type_identity<MarkSessionOpenedRequest>) {
    using R = MarkSessionOpenedRequest;
    return record<R>("MarkSessionOpenedRequest", required_field("sessionId", &R::sessionId));
}

// ---------------------------------------------------------------- replies

// Values of `ruvoOrigin`: made in this application, imported from the
// agent's session files, stored before origins were recorded.
inline constexpr std::string_view SESSION_ORIGIN_RORUVO = "roruvo";
inline constexpr std::string_view SESSION_ORIGIN_RUVO = "ruvo";
inline constexpr std::string_view SESSION_ORIGIN_UNKNOWN = "unknown";

// One catalogue session. Times are milliseconds since the Unix epoch.
struct SessionRecord {
    std::string id;
    std::string projectId;
    std::string title;
    std::optional<std::string> ruvoSessionId;
    std::optional<std::string> ruvoSessionFile;
    std::string ruvoOrigin;  // "roruvo", "ruvo" or "unknown"
    std::optional<std::string> forkedFromId;
    std::int64_t createdAt = 0;
    std::int64_t updatedAt = 0;
    std::int64_t lastOpenedAt = 0;
    std::int64_t messageCount = 0;
    std::optional<std::int64_t> archivedAt;
};
constexpr auto json_record(std::type_identity<SessionRecord>) {
    using R = SessionRecord;
    return record<R>(
        "SessionRecord", required_field("id", &R::id), required_field("projectId", &R::projectId),
        required_field("title", &R::title), optional_field("ruvoSessionId", &R::ruvoSessionId),
        optional_field("ruvoSessionFile", &R::ruvoSessionFile),
        required_field("ruvoOrigin", &R::ruvoOrigin),
        optional_field("forkedFromId", &R::forkedFromId),
        required_field("createdAt", &R::createdAt), required_field("updatedAt", &R::updatedAt),
        required_field("lastOpenedAt", &R::lastOpenedAt),
        required_field("messageCount", &R::messageCount),
        optional_field("archivedAt", &R::archivedAt));
}

// One catalogue project with the sessions the building operation includes: as records, then
// as their already-written texts (a listing's sessions kept as text; views that must outlive
// the writing, never read back). Both are written as the one `sessions` list.
struct ProjectRecord {
    std::string id;
    std::string name;
    std::string folderPath;  // display form
    bool folderAvailable = false;
    std::int64_t createdAt = 0;
    std::int64_t updatedAt = 0;
    std::int64_t lastOpenedAt = 0;
    std::optional<std::int64_t> archivedAt;
    std::vector<SessionRecord> sessions;
    std::vector<std::string_view> sessionTexts;

    std::size_t session_count() const { return sessions.size() + sessionTexts.size(); }
};
constexpr auto json_record(std::type_identity<ProjectRecord>) {
    using R = ProjectRecord;
    return record<R>("ProjectRecord", required_field("id", &R::id),
                     required_field("name", &R::name), required_field("folderPath", &R::folderPath),
                     required_field("folderAvailable", &R::folderAvailable),
                     required_field("createdAt", &R::createdAt),
                     required_field("updatedAt", &R::updatedAt),
                     required_field("lastOpenedAt", &R::lastOpenedAt),
                     optional_field("archivedAt", &R::archivedAt),
                     written_list_field("sessions", &R::sessions, &R::sessionTexts));
}

// The reply of `list_catalog`. The counts describe this reply only; build it
// with `make_catalog_listing`, the one place that counts them.
struct CatalogListing {
    std::vector<ProjectRecord> projects;
    std::uint64_t projectCount = 0;
    std::uint64_t sessionCount = 0;
};
constexpr auto json_record(std::type_identity<CatalogListing>) {
    using R = CatalogListing;
    return record<R>("CatalogListing", required_field("projects", &R::projects),
                     required_field("projectCount", &R::projectCount),
                     required_field("sessionCount", &R::sessionCount));
}

// A listing of `projects` with `projectCount` and `sessionCount` counted from
// them (sessions kept as text included). Never fails; any thread.
CatalogListing make_catalog_listing(std::vector<ProjectRecord> projects);

// The reply of `import_ruvo_sessions` and `sync_all_ruvo_sessions`.
// `malformed` counts lines, not files.
struct SessionImportSummary {
    std::uint64_t imported = 0;
    std::uint64_t matched = 0;
    std::uint64_t skipped = 0;
    std::uint64_t malformed = 0;
};
constexpr auto json_record(std::type_identity<SessionImportSummary>) {
    using R = SessionImportSummary;
    return record<R>("SessionImportSummary", required_field("imported", &R::imported),
                     required_field("matched", &R::matched), required_field("skipped", &R::skipped),
                     required_field("malformed", &R::malformed));
}

// ---------------------------------------------------------------- session files

// One line of an agent session file. `timestamp` is any JSON value (null
// reads as no value); every other member of the line is skipped unread.
struct RuvoJsonlEvent {
    std::optional<std::string> type;
    std::optional<std::string> id;
    std::optional<std::string> cwd;
    std::optional<std::string> title;
    std::optional<Value> timestamp;
};
constexpr auto json_record(std::type_identity<RuvoJsonlEvent>) {
    using R = RuvoJsonlEvent;
    return record<R>("RuvoJsonlEvent", optional_field("type", &R::type),
                     optional_field("id", &R::id), optional_field("cwd", &R::cwd),
                     optional_field("title", &R::title),
                     optional_field("timestamp", &R::timestamp));
}

// Reads one session-file line (without its line ending). Failure: the
// reader's positioned error text; the import counts the line as malformed.
// Any thread.
Result<RuvoJsonlEvent> read_ruvo_jsonl_line(std::string_view line);

// ---------------------------------------------------------------- top-level arguments
// The argument objects of the catalogue commands whose arguments are not under `request`.

// `set_project_archived`.
struct ProjectArchivedArguments {
    std::string projectId;
    bool archived = false;
};
constexpr auto json_record(std::type_identity<ProjectArchivedArguments>) {
    using R = ProjectArchivedArguments;
    return record<R>("ProjectArchivedArguments", required_field("projectId", &R::projectId),
                     required_field("archived", &R::archived));
}

// `delete_project_record`.
struct ProjectIdArguments {
    std::string projectId;
};
constexpr auto json_record(std::type_identity<ProjectIdArguments>) {
    using R = ProjectIdArguments;
    return record<R>("ProjectIdArguments", required_field("projectId", &R::projectId));
}

// `set_session_archived`.
struct SessionArchivedArguments {
    std::string sessionId;
    bool archived = false;
};
constexpr auto json_record(std::type_identity<SessionArchivedArguments>) {
    using R = SessionArchivedArguments;
    return record<R>("SessionArchivedArguments", required_field("sessionId", &R::sessionId),
                     required_field("archived", &R::archived));
}

// `delete_session_record`, `load_session_messages`.
struct SessionIdArguments {
    std::string sessionId;
};
constexpr auto json_record(std::type_identity<SessionIdArguments>) {
    using R = SessionIdArguments;
    return record<R>("SessionIdArguments", required_field("sessionId", &R::sessionId));
}

// `backup_catalog`.
struct BackupCatalogArguments {
    std::string destination;
};
constexpr auto json_record(std::type_identity<BackupCatalogArguments>) {
    using R = BackupCatalogArguments;
    return record<R>("BackupCatalogArguments", required_field("destination", &R::destination));
}

// `restore_catalog`.
struct RestoreCatalogArguments {
    std::string source;
};
constexpr auto json_record(std::type_identity<RestoreCatalogArguments>) {
    using R = RestoreCatalogArguments;
    return record<R>("RestoreCatalogArguments", required_field("source", &R::source));
}

// `import_ruvo_sessions`: the project, and more folders to look in.
struct ImportRuvoSessionsArguments {
    std::string projectId;
    std::optional<std::vector<std::string>> extraRoots;
};
constexpr auto json_record(std::type_identity<ImportRuvoSessionsArguments>) {
    using R = ImportRuvoSessionsArguments;
    return record<R>("ImportRuvoSessionsArguments", required_field("projectId", &R::projectId),
                     optional_field("extraRoots", &R::extraRoots));
}

// `sync_all_ruvo_sessions`.
struct SyncRuvoSessionsArguments {
    std::optional<std::vector<std::string>> extraRoots;
};
constexpr auto json_record(std::type_identity<SyncRuvoSessionsArguments>) {
    using R = SyncRuvoSessionsArguments;
    return record<R>("SyncRuvoSessionsArguments", optional_field("extraRoots", &R::extraRoots));
}

}  // namespace velmo::contract
