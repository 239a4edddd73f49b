#pragma once
// Commands as the window's bridge calls them, in process: a name and the argument text go
// through dispatch_ipc_command (the app's table and pool), and the one answer comes back.

#include <future>
#include <ostream>
#include <string>
#include <string_view>

#include "lib/dispatch.hpp"

namespace velmo::harness {

// One invocation's answer: the reply's JSON text when resolved, else the rejection text.
struct Answer {
    bool ok = false;
    std::string text;
    bool operator==(const Answer&) const = default;
};
void PrintTo(const Answer& answer, std::ostream* out);

// A dispatched invocation: whether the table knew its name, and its answer to come.
struct Sent {
    bool known = false;
    std::future<Answer> answer;
};

// Dispatches without waiting. An invocation answered more than once fails the running test.
Sent send(AppContext& app, std::string_view name, IpcPayload payload);
Sent send(AppContext& app, std::string_view name, std::string args);

// Dispatches and waits for the answer.
Answer invoke(AppContext& app, std::string_view name, IpcPayload payload);
Answer invoke(AppContext& app, std::string_view name, std::string args);

}  // namespace velmo::harness
