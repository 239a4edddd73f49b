/*
 * Routes an IPC invocation to its registered command. Unknown names are rejected at once and
 * return false. Otherwise a pool job is queued that builds a CommandCall, runs the handler, and
 * resolves or rejects the responder with the reply. A true return means only that the name was
 * found, since a refused submission is rejected here.
 */
#include "lib/dispatch.hpp"

#include <memory>
#include <utility>

#include "background/run_blocking.hpp"
#include "lib/command_call.hpp"

namespace velmo {

bool dispatch_ipc_command(AppContext& app, std::string_view name, IpcPayload payload,
                          Responder responder, std::uint64_t page) {
    std::optional<RegisteredCommand> command = app.commands().find(name);
    if (!command) {
        responder.reject(unknown_command_text(name));
        return false;
    }
    // Shared so that a job the pool refuses still leaves the responder here to reject with.
    auto shared_responder = std::make_shared<Responder>(std::move(responder));
    auto job = [&app, name = std::string(name), payload = std::move(payload),
                command = std::move(*command), shared_responder, page]() mutable {
        CommandReply reply;
        // Building the CommandCall is inside the try as well, so an exception from it or from the
        // handler becomes a BACKGROUND_TASK_FAILED rejection.
        try {
            CommandCall call(app, std::move(name), std::move(payload), page, command.area_lock);
            reply = command.handler(call);
        } catch (...) {
            reply = std::unexpected(std::string(BACKGROUND_TASK_FAILED) + describe_abnormal_end());
        }
        if (reply) {
            shared_responder->resolve(std::move(*reply));
        } else {
            shared_responder->reject(std::move(reply.error()));
        }
    };
    auto queued = app.pool().submit(std::move(job));
    if (!queued) {
        shared_responder->reject(std::string(BACKGROUND_TASK_FAILED) + queued.error());
    }
    return true;
}

bool dispatch_ipc_command(AppContext& app, std::string_view name, std::string args_json_text,
                          Responder responder, std::uint64_t page) {
    return dispatch_ipc_command(app, name, IpcPayload::json(std::move(args_json_text)),
                                std::move(responder), page);
}

}  // namespace velmo
