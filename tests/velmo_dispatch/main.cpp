// velmo-dispatch: the application's shared states and command table without a window, driven by
// lines. Each stdin line is one request {"id", "cmd", "args"}; each answer is one stdout line
// {"id", "ok", "value" | "error"}, written when its job completes (jobs run concurrently on the
// application's pool). Events are lines {"event", "payload"}. At the end of the input the close
// path runs, the pool finishes its jobs, and the process ends with status 0. Folders come from
// the environment as the application takes them.
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <string>

#include "app/app.hpp"
#include "background/blocking_pool.hpp"
#include "contract/json.hpp"
#include "lib/app_context.hpp"
#include "lib/dispatch.hpp"
#include "lib/event_emitter.hpp"
#include "platform/clock.hpp"
#include "platform/environment.hpp"

namespace {

using velmo::contract::Value;

std::mutex output_mutex;

// One whole line on stdout; lines from different threads never interleave.
void write_line(const std::string& line) {
    std::lock_guard lock(output_mutex);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

std::string quoted(std::string_view text) {
    return velmo::contract::to_compact(Value(std::string(text)));
}

void answer_error(const std::string& id_json, std::string_view error) {
    write_line(R"({"id":)" + id_json + R"(,"ok":false,"error":)" + quoted(error) + "}");
}

class LineEvents final : public velmo::EventEmitter {
  public:
    std::expected<void, std::string> emit(std::string_view event,
                                          std::string payload_json) override {
        write_line(R"({"event":)" + quoted(event) + R"(,"payload":)" + payload_json + "}");
        return {};
    }
};

void dispatch_line(velmo::AppContext& app, const std::string& line) {
    auto request = velmo::contract::parse_json_text(line);
    if (!request) return answer_error("null", request.error());
    if (!request->is_object()) return answer_error("null", "a request must be a JSON object");
    auto id = request->find("id");
    if (id == request->end()) return answer_error("null", "the request has no id");
    const std::string id_json = velmo::contract::to_compact(*id);
    auto cmd = request->find("cmd");
    if (cmd == request->end() || !cmd->is_string())
        return answer_error(id_json, "the request has no cmd text");
    auto args = request->find("args");
    std::string args_json = args == request->end() ? "{}" : velmo::contract::to_compact(*args);
    velmo::dispatch_ipc_command(
        app, cmd->get<std::string>(), std::move(args_json),
        velmo::Responder{[id_json](std::string reply) {
                             write_line(R"({"id":)" + id_json + R"(,"ok":true,"value":)" + reply +
                                        "}");
                         },
                         [id_json](std::string error) { answer_error(id_json, error); }});
}

}  // namespace

int main() {
    std::signal(SIGPIPE, SIG_IGN);
    static const velmo::platform::Environment environment =
        velmo::platform::Environment::from_process();
    static velmo::BlockingPool pool;
    static LineEvents events;
    static velmo::AppContext app(pool, events, environment, velmo::platform::system_clock());
    auto states = velmo::app::register_application(app, velmo::app::shutdown_hooks());
    if (!states) {
        std::fprintf(stderr, "velmo-dispatch: %s\n", states.error().c_str());
        return 101;
    }
    std::string line;
    while (std::getline(std::cin, line)) {
        if (!line.empty()) dispatch_line(app, line);
    }
    // The application's close path, then every queued and running job answers.
    velmo::app::shutdown_hooks().run_all();
    pool.shutdown();
    std::fflush(stdout);
    std::fflush(stderr);
    ::_exit(0);
}
