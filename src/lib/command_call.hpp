#pragma once
// One invocation as a command body sees it: the argument payload read by kind with the host's
// English error texts, the shared states by type, and `run_locked` for the command's work.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "background/run_blocking.hpp"
#include "contract/json.hpp"
#include "lib/app_context.hpp"

namespace velmo {

// Largest argument payload that is read (whole conversations travel in save_session_messages);
// a larger one fails every argument read instead of being parsed.
inline constexpr std::size_t MAX_IPC_PAYLOAD_BYTES = 64u * 1024u * 1024u;

// The argument payload as the bridge hands it over: JSON text (normally one object), or raw
// bytes (which hold no readable arguments).
class IpcPayload {
  public:
    static IpcPayload json(std::string text) { return IpcPayload(std::move(text), false); }
    static IpcPayload bytes(std::string raw) { return IpcPayload(std::move(raw), true); }

    bool is_bytes() const noexcept { return is_bytes_; }
    const std::string& data() const noexcept { return data_; }

  private:
    IpcPayload(std::string data, bool is_bytes) : data_(std::move(data)), is_bytes_(is_bytes) {}
    std::string data_;
    bool is_bytes_;
};

// Host texts of the command layer.
// "Command <name> not found"
std::string unknown_command_text(std::string_view name);
// "invalid args `<key>` for command `<command>`: " followed by `detail`.
std::string invalid_args_text(std::string_view command, std::string_view key,
                              std::string_view detail);
// "state not managed for field `<parameter>` on command `<command>`. You must call
// `.manage()` before using this command"
std::string state_not_managed_text(std::string_view command, std::string_view parameter);

// Every reader below is called on the command's pool thread, in the command's parameter order,
// and fails with the host's argument text for `key` (invalid_args_text with "command <c> missing
// required key <k>", with the JSON reader's message, or with the bytes-payload text).
// Required kinds fail when the key is absent; optional kinds give nullopt for absent and null.
// A payload that is not a JSON object has no keys. Not thread-safe: one thread per call.
class CommandCall {
  public:
    // `page` is the window page that invoked the command (0 when none is known); `area_lock` the
    // lock the command was registered with, or null.
    CommandCall(AppContext& app, std::string command, IpcPayload payload, std::uint64_t page = 0,
                PoisonMutex* area_lock = nullptr);

    std::string_view command() const noexcept { return command_; }
    // The window page that invoked the command (a reload starts a new one); 0 when none is
    // known.
    std::uint64_t page() const noexcept { return page_; }
    AppContext& app() noexcept { return app_; }
    PoisonMutex* area_lock() const noexcept { return area_lock_; }

    std::expected<std::string, std::string> text(std::string_view key);
    std::expected<std::optional<std::string>, std::string> optional_text(std::string_view key);
    std::expected<bool, std::string> boolean(std::string_view key);
    std::expected<std::optional<bool>, std::string> optional_boolean(std::string_view key);
    // A JSON number written as a whole number from 0 to 2^64-1 (no fraction, no exponent).
    std::expected<std::uint64_t, std::string> u64(std::string_view key);
    std::expected<std::vector<std::string>, std::string> text_list(std::string_view key);
    std::expected<std::optional<std::vector<std::string>>, std::string> optional_text_list(
        std::string_view key);
    // Any JSON value, null included, unchanged; only an absent key fails.
    std::expected<contract::Value, std::string> value(std::string_view key);
    std::expected<std::optional<contract::Value>, std::string> optional_value(std::string_view key);

    // A record read from the value under `key` by the contract engine (object or array form).
    template <contract::JsonRecord T>
    std::expected<T, std::string> record(std::string_view key) {
        return read_required<T>(key);
    }
    template <contract::JsonRecord T>
    std::expected<std::optional<T>, std::string> optional_record(std::string_view key) {
        return read_optional<T>(key);
    }

    // The managed state of type S, reported under `parameter` when it is missing.
    template <class S>
    std::expected<std::shared_ptr<S>, std::string> state(std::string_view parameter) {
        auto found = app_.state<S>();
        if (!found) return std::unexpected(state_not_managed_text(command_, parameter));
        return found;
    }

    // The value under `key`: nullptr when absent (or the payload has no keys), or the error
    // text when the payload cannot be read at all (bytes, too large, not JSON).
    std::expected<const contract::Value*, std::string> lookup(std::string_view key);

  private:
    // Any kind the contract engine reads: absent is "missing required key".
    template <class T>
    std::expected<T, std::string> read_required(std::string_view key) {
        auto found = lookup(key);
        if (!found) return std::unexpected(std::move(found.error()));
        if (*found == nullptr) return std::unexpected(missing_key_text(key));
        auto read = contract::read_json_value<T>(**found);
        if (!read) return std::unexpected(invalid_args_text(command_, key, read.error()));
        return read;
    }
    // Absent and null are both no value.
    template <class T>
    std::expected<std::optional<T>, std::string> read_optional(std::string_view key) {
        auto found = lookup(key);
        if (!found) return std::unexpected(std::move(found.error()));
        if (*found == nullptr || (*found)->is_null()) return std::optional<T>{};
        auto read = contract::read_json_value<T>(**found);
        if (!read) return std::unexpected(invalid_args_text(command_, key, read.error()));
        return std::optional<T>{std::move(*read)};
    }
    std::string missing_key_text(std::string_view key) const;

    AppContext& app_;
    std::string command_;
    IpcPayload payload_;
    std::uint64_t page_ = 0;
    PoisonMutex* area_lock_ = nullptr;
    bool parsed_ = false;
    contract::Value arguments_;
    std::string payload_error_;
};

// A work result as the command's reply: compact JSON of the value ("null" for void), or the
// error text unchanged.
template <class T>
CommandReply to_reply(std::expected<T, std::string> result) {
    if (!result) return std::unexpected(std::move(result.error()));
    if constexpr (std::is_void_v<T>) {
        return std::string("null");
    } else {
        return contract::to_compact_json(*result);
    }
}

// Runs the command's work (returning std::expected<T, std::string>) on the calling pool thread
// and answers with its result as to_reply does: under the area lock of the command's
// registration when it has one (run_blocking_locked: AREA_LOCK_UNAVAILABLE when poisoned, and an
// escaping exception poisons it), else as run_blocking. Either way an escaping exception answers
// BACKGROUND_TASK_FAILED with its description.
template <class Work>
CommandReply run_locked(CommandCall& call, Work&& work) {
    if (PoisonMutex* lock = call.area_lock()) {
        return to_reply(run_blocking_locked(*lock, std::forward<Work>(work)));
    }
    return to_reply(run_blocking(std::forward<Work>(work)));
}

}  // namespace velmo

// In a command body: declares `name` as the result of `expr` (a std::expected<T, std::string>)
// and ends the command with its error text when it failed.
#define VELMO_TRY(name, expr) \
    auto name = (expr);       \
    if (!name) return std::unexpected(std::move(name.error()))
