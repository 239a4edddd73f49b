#include "ruvo/events.hpp"

#include "contract/json.hpp"

namespace velmo::ruvo {

void emit_status(RuvoEvents& events, std::string_view status,
                 std::optional<std::string_view> message, std::optional<std::string_view> cwd,
                 std::uint64_t generation) {
    contract::JsonWriter w;
    w.begin_object();
    w.key("status");
    w.string(status);
    w.key("message");
    message ? w.string(*message) : w.null();
    w.key("cwd");
    cwd ? w.string(*cwd) : w.null();
    w.key("runtimeGeneration");
    w.u64(generation);
    w.end_object();
    (void)events.emit(STATUS_EVENT, w.take());
}

void emit_stderr_line(RuvoEvents& events, std::string_view line, std::uint64_t generation) {
    contract::Value payload = {{"line", std::string(line)}, {"runtimeGeneration", generation}};
    (void)events.emit(STDERR_EVENT, contract::to_compact(payload));
}

std::expected<void, std::string> emit_frame(RuvoEvents& events, const nlohmann::json& frame) {
    return events.emit(FRAME_EVENT, contract::to_compact(frame));
}

}  // namespace velmo::ruvo
