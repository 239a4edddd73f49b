#pragma once
// The entry of every command invocation from the window's bridge.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "lib/app_context.hpp"
#include "lib/command_call.hpp"

namespace velmo {

// How an invocation is answered. Exactly one of the two is called, exactly once: `resolve` with
// the compact JSON text of the reply, or `reject` with the one error text (the host sends it to
// the page as a JSON string). Called from a pool thread, or from the dispatching thread for an
// unknown name or a failed hand-off; the host marshals to its main thread.
struct Responder {
    std::function<void(std::string reply_json)> resolve;
    std::function<void(std::string error_text)> reject;
};

// Matches `name` byte for byte against the command table. On a match, queues one job on the
// app's pool (the job reads the arguments, runs the command and answers once) and returns true
// without waiting; if the pool cannot take the job the invocation is rejected with
// BACKGROUND_TASK_FAILED and the pool's text. On no match, rejects with "Command <name> not
// found" and returns false. Never blocks. Main thread (any thread works). `app` must outlive
// every queued job: shut its pool down before destroying it. `page` is the window page that
// invoked the command (CommandCall::page), 0 when none is known.
bool dispatch_ipc_command(AppContext& app, std::string_view name, IpcPayload payload,
                          Responder responder, std::uint64_t page = 0);

// The same for a JSON text payload.
bool dispatch_ipc_command(AppContext& app, std::string_view name, std::string args_json_text,
                          Responder responder, std::uint64_t page = 0);

}  // namespace velmo
