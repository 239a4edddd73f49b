/*
 * Builds the payloads of the runtime's status, stderr and frame events and hands them to the
 * RuvoEvents emitter under their event names. Status and stderr emissions drop the emitter's
 * result, while the frame functions return it so a caller can report a failed delivery. A frame
 * arrives either as a parsed value serialised here, or as finished JSON text passed on unchanged;
 * a replaceable one also carries the key the emitter uses to replace it.
 */
#include "ruvo/events.hpp"

#include "contract/json.hpp"
#include "contract/records/runtime_records.hpp"

namespace velmo::ruvo {

void emit_status(RuvoEvents& events, std::string_view status,
                 std::optional<std::string_view> message, std::optional<std::string_view> cwd,
                 std::uint64_t generation) {
    // Each optional view becomes an owned optional string, and an absent message or cwd stays
    // absent in the event.
    contract::RuntimeStatusEvent event{
        std::string(status), message ? std::optional<std::string>(*message) : std::nullopt,
        cwd ? std::optional<std::string>(*cwd) : std::nullopt, generation};
    (void)events.emit(STATUS_EVENT, contract::to_compact_json(event));
}

void emit_stderr_line(RuvoEvents& events, std::string_view line, std::uint64_t generation) {
    contract::Value payload = {{"line", std::string(line)}, {"runtimeGeneration", generation}};
    (void)events.emit(STDERR_EVENT, contract::to_compact(payload));
}

std::expected<void, std::string> emit_frame(RuvoEvents& events, const nlohmann::json& frame,
                                            std::size_t size_hint) {
    contract::JsonWriter writer(contract::JsonWriter::Style::COMPACT);
    // Room for the line plus the generation member; a frame that grows past it still regrows.
    if (size_hint > 0) writer.reserve(size_hint + 64);
    writer.value(frame);
    return events.emit(FRAME_EVENT, writer.take());
}

std::expected<void, std::string> emit_frame_text(RuvoEvents& events, std::string frame_json) {
    return events.emit(FRAME_EVENT, std::move(frame_json));
}

std::expected<void, std::string> emit_frame_replaceable(RuvoEvents& events, std::string frame_json,
                                                        std::string key) {
    return events.emit_replaceable(FRAME_EVENT, std::move(frame_json), std::move(key));
}

}  // namespace velmo::ruvo
