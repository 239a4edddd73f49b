/*
 * Builds the runtime's stderr and frame event payloads and the invalid-frame message, leaving
 * blank detection and character-bounded truncation to the text helpers.
 */
#include "contract/records/runtime_records.hpp"

#include "text/unicode.hpp"

namespace velmo::contract {

bool is_blank_line(std::string_view line) {
    return text::is_blank(line);
}

std::string invalid_frame_line(std::string_view reader_error, std::string_view line) {
    std::string out = "frame RPC inválido: ";
    out += reader_error;
    out += ": ";
    out += text::first_chars(line, INVALID_FRAME_QUOTE_CHARS);
    return out;
}

Value stderr_event_payload(std::string line, std::uint64_t runtime_generation) {
    Value payload = Value::object();
    payload["line"] = std::move(line);
    payload["runtimeGeneration"] = runtime_generation;
    return payload;
}

Value frame_event_payload(Value frame, std::uint64_t runtime_generation) {
    // Only an object gets the generation stamped; an array or string frame has no member to set
    // and goes out as received.
    if (frame.is_object()) frame["runtimeGeneration"] = runtime_generation;
    return frame;
}

}  // namespace velmo::contract
