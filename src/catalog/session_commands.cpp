// The session, message, backup and restore commands in the command table: each takes the
// registered CatalogState, reads its arguments, and hands its whole work to run_blocking,
// inside which the operation holds the catalogue lock.
#include "background/run_blocking.hpp"
#include "catalog/sessions.hpp"
#include "lib/command_call.hpp"

namespace velmo::catalog {

namespace {

template <class Operation>
CommandReply run_locked(const CatalogState& state, Operation&& operation) {
    return to_reply(run_blocking([&] { return run_catalog_operation(state, operation); }));
}

#define VELMO_SESSION_TRY(name, expr) \
    auto name = (expr);               \
    if (!name) return std::unexpected(std::move(name.error()))

// A command whose one argument is the record under "request".
template <class Request, class Operation>
CommandHandler request_command(Operation operation) {
    return [operation](CommandCall& call) -> CommandReply {
        VELMO_SESSION_TRY(state, call.state<CatalogState>("state"));
        VELMO_SESSION_TRY(request, call.record<Request>("request"));
        CatalogState copy = **state;
        return run_locked(copy, [&] { return operation(copy, *request); });
    };
}

// A command whose one argument is the text under `key`.
template <class Operation>
CommandHandler text_command(std::string key, Operation operation) {
    return [key = std::move(key), operation](CommandCall& call) -> CommandReply {
        VELMO_SESSION_TRY(state, call.state<CatalogState>("state"));
        VELMO_SESSION_TRY(text, call.text(key));
        CatalogState copy = **state;
        return run_locked(copy, [&] { return operation(copy, *text); });
    };
}

}  // namespace

std::expected<void, std::string> register_session_commands(CommandTable& table) {
    std::expected<void, std::string> added;
    auto add = [&](std::string name, CommandHandler handler) {
        auto next = table.add(std::move(name), std::move(handler));
        if (added && !next) added = std::move(next);
    };

    add("create_session", request_command<CreateSessionRequest>(catalog_create_session));
    add("rename_session", request_command<RenameSessionRequest>(catalog_rename_session));
    add("set_session_archived", [](CommandCall& call) -> CommandReply {
        VELMO_SESSION_TRY(state, call.state<CatalogState>("state"));
        VELMO_SESSION_TRY(session_id, call.text("sessionId"));
        VELMO_SESSION_TRY(archived, call.boolean("archived"));
        CatalogState copy = **state;
        return run_locked(
            copy, [&] { return catalog_set_session_archived(copy, *session_id, *archived); });
    });
    add("delete_session_record",
        text_command("sessionId", [](const CatalogState& s, const std::string& id) {
            return catalog_delete_session(s, id);
        }));
    add("clone_session_record", request_command<CloneSessionRequest>(catalog_clone_session));
    add("load_session_messages",
        text_command("sessionId", [](const CatalogState& s, const std::string& id) {
            auto db = open_catalog_connection(s);
            if (!db) return Result<std::vector<contract::Value>>(std::unexpected(db.error()));
            return catalog_load_messages(*db, id);
        }));
    add("save_session_messages",
        request_command<contract::SaveMessagesRequest>(
            [](const CatalogState& s,
               const contract::SaveMessagesRequest& request) -> Result<void> {
                auto db = open_catalog_connection(s);
                if (!db) return std::unexpected(db.error());
                return catalog_save_messages(*db, request.sessionId, request.messages,
                                             catalog_now_millis(s));
            }));
    add("save_session_runtime", request_command<SaveRuntimeRequest>(catalog_save_session_runtime));
    add("mark_session_opened",
        request_command<MarkSessionOpenedRequest>(catalog_mark_session_opened));
    add("backup_catalog",
        text_command("destination", [](const CatalogState& s, const std::string& destination) {
            return catalog_backup(s, destination);
        }));
    add("restore_catalog",
        text_command("source", [](const CatalogState& s, const std::string& source) {
            return catalog_restore(s, source);
        }));
    return added;
}

}  // namespace velmo::catalog
