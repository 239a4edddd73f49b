#pragma once
// Pushing events to the window. The desktop host implements EventEmitter; areas emit through
// the one held by AppContext. Tests use RecordingEventEmitter.

#include <expected>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace velmo {

class EventEmitter {
  public:
    virtual ~EventEmitter() = default;
    // Hands `payload_json` (compact JSON text) to the window under `event` (e.g.
    // "ruvo://status"). Events emitted from one thread arrive in that order. Fails with a text
    // when the event cannot be delivered (e.g. the window is gone). Any thread; never blocks on
    // the main thread.
    virtual std::expected<void, std::string> emit(std::string_view event,
                                                  std::string payload_json) = 0;
    // As emit(), for a state that a later emission under the same non-empty `key` replaces
    // whole (an agent's message as it grows): the window may drop it for that later one when
    // nothing but other such states was emitted between them, and may hold it briefly so the
    // later one can come; the last of a key always arrives, in its place among the others. This
    // default delivers every one.
    virtual std::expected<void, std::string> emit_replaceable(std::string_view event,
                                                              std::string payload_json,
                                                              std::string key) {
        (void)key;
        return emit(event, std::move(payload_json));
    }
};

struct EmittedEvent {
    std::string event;
    std::string payload_json;
    std::string replace_key = {};  // emit_replaceable's key; empty for emit()
    bool operator==(const EmittedEvent&) const = default;
};

// Keeps every emitted event in order; can be told to fail. Any thread (internally locked).
class RecordingEventEmitter final : public EventEmitter {
  public:
    std::expected<void, std::string> emit(std::string_view event,
                                          std::string payload_json) override;
    // Records every one, with its key.
    std::expected<void, std::string> emit_replaceable(std::string_view event,
                                                      std::string payload_json,
                                                      std::string key) override;
    // A copy of the events recorded so far, oldest first.
    std::vector<EmittedEvent> events() const;
    // From now on emit() records nothing and fails with `text`; an empty text succeeds again.
    void fail_with(std::string text);

  private:
    mutable std::mutex mutex_;
    std::vector<EmittedEvent> events_;
    std::string failure_;
};

}  // namespace velmo
