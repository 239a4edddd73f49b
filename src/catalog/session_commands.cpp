// The session, message, backup and restore commands, as typed rows over the session operations
// (sessions.hpp).
#include "catalog/command_support.hpp"
#include "catalog/index_build.hpp"
#include "catalog/sessions.hpp"

namespace velmo::catalog {

namespace {

using namespace velmo::contract;

Result<SessionRecord> set_session_archived(const CatalogState& state,
                                           const SessionArchivedArguments& a) {
    return catalog_set_session_archived(state, a.sessionId, a.archived);
}

Result<void> delete_session_record(const CatalogState& state, const SessionIdArguments& a) {
    return catalog_delete_session(state, a.sessionId);
}

// Only the read lock, as a listing: opening a conversation never waits for an import, which
// holds the catalogue lock for as long as it runs. Its own read transaction keeps the count and
// the rows of one snapshot while writers commit beside it.
Result<JsonText<std::vector<Value>>> load_messages(const CatalogState& state,
                                                   const SessionIdArguments& a) {
    auto text = run_catalog_read(state, [&]() -> Result<std::string> {
        auto db = open_catalog_connection(state);
        if (!db) return std::unexpected(db.error());
        auto tx = Transaction::begin(*db);
        if (!tx) return std::unexpected(tx.error());
        return catalog_load_messages_text(*db, a.sessionId);
    });
    if (!text) return std::unexpected(text.error());
    return JsonText<std::vector<Value>>{std::move(*text)};
}

Result<void> save_messages(const CatalogState& state, const SaveMessagesRequest& request) {
    auto db = open_catalog_connection(state);
    if (!db) return std::unexpected(db.error());
    bool index_replaced = false;
    auto saved = catalog_save_messages(*db, request.sessionId, request.messages,
                                       catalog_now_millis(state), &index_replaced);
    // The build's job waits for the catalogue lock this save holds, then indexes every row.
    if (index_replaced && state.index_builder) state.index_builder->request(state);
    return saved;
}

Result<std::string> backup(const CatalogState& state, const BackupCatalogArguments& a) {
    return catalog_backup(state, a.destination);
}

Result<std::string> restore(const CatalogState& state, const RestoreCatalogArguments& a) {
    return catalog_restore(state, a.source);
}

const CommandSpec SESSION_COMMANDS[] = {
    request_row<catalog_create_session>("create_session", CATALOG_AREA),
    request_row<catalog_rename_session>("rename_session", CATALOG_AREA),
    arguments_row<set_session_archived>("set_session_archived", CATALOG_AREA),
    arguments_row<delete_session_record>("delete_session_record", CATALOG_AREA),
    request_row<catalog_clone_session>("clone_session_record", CATALOG_AREA),
    arguments_row<load_messages>("load_session_messages", CommandArea(registered_catalog)),
    request_row<save_messages>("save_session_messages", CATALOG_AREA),
    request_row<catalog_save_session_runtime>("save_session_runtime", CATALOG_AREA),
    request_row<catalog_mark_session_opened>("mark_session_opened", CATALOG_AREA),
    arguments_row<backup>("backup_catalog", CATALOG_AREA),
    arguments_row<restore>("restore_catalog", CATALOG_AREA),
};

}  // namespace

std::span<const CommandSpec> session_commands() {
    return SESSION_COMMANDS;
}

}  // namespace velmo::catalog
