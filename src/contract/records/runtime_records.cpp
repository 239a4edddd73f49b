#include "contract/records/runtime_records.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace velmo::contract {

bool is_blank_line(std::string_view line) {
    const auto* s = reinterpret_cast<const uint8_t*>(line.data());
    const auto length = static_cast<int32_t>(line.size());
    int32_t i = 0;
    while (i < length) {
        UChar32 c;
        U8_NEXT(s, i, length, c);
        if (c < 0 || !u_isUWhiteSpace(c)) return false;
    }
    return true;
}

std::string invalid_frame_line(std::string_view reader_error, std::string_view line) {
    // Cut after the 240th character: U8_FWD_1 keeps a valid sequence whole
    // and steps over a stray byte as one character.
    const auto* s = reinterpret_cast<const uint8_t*>(line.data());
    const auto length = static_cast<int32_t>(line.size());
    int32_t end = 0;
    for (std::size_t n = 0; n < INVALID_FRAME_QUOTE_CHARS && end < length; ++n) {
        U8_FWD_1(s, end, length);
    }
    std::string out = "frame RPC inválido: ";
    out += reader_error;
    out += ": ";
    out += line.substr(0, static_cast<std::size_t>(end));
    return out;
}

Value stderr_event_payload(std::string line, std::uint64_t runtime_generation) {
    Value payload = Value::object();
    payload["line"] = std::move(line);
    payload["runtimeGeneration"] = runtime_generation;
    return payload;
}

Value frame_event_payload(Value frame, std::uint64_t runtime_generation) {
    if (frame.is_object()) frame["runtimeGeneration"] = runtime_generation;
    return frame;
}

}  // namespace velmo::contract
