// The session, message, backup and restore commands: each takes the registered CatalogState,
// reads its arguments, and hands its whole work to the pool thread's run_locked, inside which
// the operation holds the catalogue lock.
#include "catalog/command_support.hpp"
#include "catalog/sessions.hpp"

namespace velmo::catalog {

namespace {

// A command whose one argument is the record under "request".
template <class Request, class Operation>
CommandHandler request_command(Operation operation) {
    return [operation](CommandCall& call) -> CommandReply {
        VELMO_TRY(state, call.state<CatalogState>("state"));
        VELMO_TRY(request, call.record<Request>("request"));
        CatalogState copy = **state;
        return run_catalog_command(call, copy, [&] { return operation(copy, *request); });
    };
}

// A command whose one argument is the text under `key`.
template <class Operation>
CommandHandler text_command(std::string key, Operation operation) {
    return [key = std::move(key), operation](CommandCall& call) -> CommandReply {
        VELMO_TRY(state, call.state<CatalogState>("state"));
        VELMO_TRY(text, call.text(key));
        CatalogState copy = **state;
        return run_catalog_command(call, copy, [&] { return operation(copy, *text); });
    };
}

CommandReply set_session_archived(CommandCall& call) {
    VELMO_TRY(state, call.state<CatalogState>("state"));
    VELMO_TRY(session_id, call.text("sessionId"));
    VELMO_TRY(archived, call.boolean("archived"));
    CatalogState copy = **state;
    return run_catalog_command(
        call, copy, [&] { return catalog_set_session_archived(copy, *session_id, *archived); });
}

Result<std::vector<contract::Value>> load_messages(const CatalogState& s, const std::string& id) {
    auto db = open_catalog_connection(s);
    if (!db) return std::unexpected(db.error());
    return catalog_load_messages(*db, id);
}

Result<void> save_messages(const CatalogState& s, const contract::SaveMessagesRequest& request) {
    auto db = open_catalog_connection(s);
    if (!db) return std::unexpected(db.error());
    return catalog_save_messages(*db, request.sessionId, request.messages, catalog_now_millis(s));
}

const CommandSpec COMMANDS[] = {
    {"create_session", request_command<CreateSessionRequest>(catalog_create_session)},
    {"rename_session", request_command<RenameSessionRequest>(catalog_rename_session)},
    {"set_session_archived", set_session_archived},
    {"delete_session_record", text_command("sessionId", catalog_delete_session)},
    {"clone_session_record", request_command<CloneSessionRequest>(catalog_clone_session)},
    {"load_session_messages", text_command("sessionId", load_messages)},
    {"save_session_messages", request_command<contract::SaveMessagesRequest>(save_messages)},
    {"save_session_runtime", request_command<SaveRuntimeRequest>(catalog_save_session_runtime)},
    {"mark_session_opened", request_command<MarkSessionOpenedRequest>(catalog_mark_session_opened)},
    {"backup_catalog", text_command("destination", catalog_backup)},
    {"restore_catalog", text_command("source", catalog_restore)},
};

}  // namespace

std::span<const CommandSpec> session_commands() {
    return COMMANDS;
}

}  // namespace velmo::catalog
