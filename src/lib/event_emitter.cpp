/*
 * Implements the recording test emitter. Each emit appends one EmittedEvent under a single mutex.
 * A failure text stored by fail_with makes each later emit return that error instead of recording.
 */
#include "lib/event_emitter.hpp"

namespace velmo {

std::expected<void, std::string> RecordingEventEmitter::emit(std::string_view event,
                                                             std::string payload_json) {
    std::lock_guard lock(mutex_);
    // The stored failure stops emit_replaceable too, and nothing is recorded while it is set.
    if (!failure_.empty()) return std::unexpected(failure_);
    events_.push_back({std::string(event), std::move(payload_json)});
    return {};
}

std::expected<void, std::string> RecordingEventEmitter::emit_replaceable(std::string_view event,
                                                                         std::string payload_json,
                                                                         std::string key) {
    std::lock_guard lock(mutex_);
    if (!failure_.empty()) return std::unexpected(failure_);
    events_.push_back({std::string(event), std::move(payload_json), std::move(key)});
    return {};
}

std::vector<EmittedEvent> RecordingEventEmitter::events() const {
    std::lock_guard lock(mutex_);
    // Returns a copy taken under the lock, so a test can read it while other threads keep
    // emitting.
    return events_;
}

void RecordingEventEmitter::fail_with(std::string text) {
    std::lock_guard lock(mutex_);
    failure_ = std::move(text);
}

}  // namespace velmo
