#pragma once
// Payloads of the runtime's events: "ruvo://status", "ruvo://frame" and "ruvo://stderr".

#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "contract/records/runtime_records.hpp"
#include "ruvo/process_state.hpp"

namespace velmo::ruvo {

inline constexpr std::string_view STATUS_EVENT = "ruvo://status";
inline constexpr std::string_view FRAME_EVENT = "ruvo://frame";
inline constexpr std::string_view STDERR_EVENT = "ruvo://stderr";

inline constexpr std::string_view MESSAGE_EXITED = contract::RUNTIME_EXITED_MESSAGE;
inline constexpr std::string_view MESSAGE_NOT_READY = contract::RUNTIME_READY_TIMEOUT_MESSAGE;
inline constexpr std::string_view MESSAGE_STOPPED = contract::RUNTIME_STOPPED_MESSAGE;

// Emits a RuntimeStatusEvent; a failed emission is ignored. Any thread.
void emit_status(RuvoEvents& events, std::string_view status,
                 std::optional<std::string_view> message, std::optional<std::string_view> cwd,
                 std::uint64_t generation);

// Emits {"line", "runtimeGeneration"}; a failed emission is ignored. Any thread.
void emit_stderr_line(RuvoEvents& events, std::string_view line, std::uint64_t generation);

// Emits one agent frame (already carrying runtimeGeneration when it is an object). `size_hint`,
// the length of the line it was read from, sizes the payload ahead so a large frame is written
// into one buffer. Returns the emitter's failure. Any thread.
std::expected<void, std::string> emit_frame(RuvoEvents& events, const nlohmann::json& frame,
                                            std::size_t size_hint = 0);

// Emits one agent frame given as its JSON text, already carrying runtimeGeneration. Returns the
// emitter's failure. Any thread.
std::expected<void, std::string> emit_frame_text(RuvoEvents& events, std::string frame_json);

// As emit_frame_text, for a frame that a later one under `key` replaces whole
// (replaceable_update_key). Any thread.
std::expected<void, std::string> emit_frame_replaceable(RuvoEvents& events, std::string frame_json,
                                                        std::string key);

}  // namespace velmo::ruvo
