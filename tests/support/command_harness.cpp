/*
 * Lets tests call a command in process and read its single answer. send builds a Responder whose
 * resolve and reject callbacks feed one shared promise, and invoke waits on the resulting future.
 * Both callbacks share the promise and a counter, so whichever fires first sets the value and any
 * later call records a test failure instead.
 */
#include "support/command_harness.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

namespace velmo::harness {

void PrintTo(const Answer& answer, std::ostream* out) {
    *out << (answer.ok ? "resolve " : "reject ") << answer.text;
}

Sent send(AppContext& app, std::string_view name, IpcPayload payload) {
    auto promise = std::make_shared<std::promise<Answer>>();
    auto answered = std::make_shared<std::atomic<int>>(0);
    Sent sent;
    sent.answer = promise->get_future();
    auto answer = [promise, answered, command = std::string(name)](Answer a) {
        // fetch_add returns the previous count, so only the first answer sees 0; calling set_value
        // twice on the promise would throw std::future_error.
        if (answered->fetch_add(1) == 0) {
            promise->set_value(std::move(a));
        } else {
            ADD_FAILURE() << "command " << command << " was answered more than once";
        }
    };
    Responder responder{[answer](std::string json) {
                            answer({true, std::move(json)});
                        },
                        [answer](std::string text) {
                            answer({false, std::move(text)});
                        }};
    sent.known = dispatch_ipc_command(app, name, std::move(payload), std::move(responder));
    return sent;
}

Sent send(AppContext& app, std::string_view name, std::string args) {
    return send(app, name, IpcPayload::json(std::move(args)));
}

Answer invoke(AppContext& app, std::string_view name, IpcPayload payload) {
    // get blocks until one of the two responder callbacks has run.
    return send(app, name, std::move(payload)).answer.get();
}

Answer invoke(AppContext& app, std::string_view name, std::string args) {
    return invoke(app, name, IpcPayload::json(std::move(args)));
}

}  // namespace velmo::harness
