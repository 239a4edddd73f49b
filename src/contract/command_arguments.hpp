#pragma once
// The arguments of one invocation from the page, read by key with the host's English error
// texts, and the other texts every invoked name may answer with. The command layer and the
// window's own services both read their arguments here, so a caller sees one set of texts.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "contract/json.hpp"

namespace velmo::contract {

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

// "Command <name> not found"
std::string unknown_command_text(std::string_view name);
// "invalid args `<key>` for command `<command>`: " followed by `detail`.
std::string invalid_args_text(std::string_view command, std::string_view key,
                              std::string_view detail);

// Every reader below fails with the host's argument text for `key` (invalid_args_text with
// "command <c> missing required key <k>", with the JSON reader's message, or with the
// bytes-payload text). Required kinds fail when the key is absent; optional kinds give nullopt
// for absent and null. A payload that is not a JSON object has no keys; an empty one is no
// arguments at all. Not thread-safe: one thread per instance.
class CommandArguments {
  public:
    CommandArguments(std::string command, IpcPayload payload);

    std::string_view command() const noexcept { return command_; }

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
    std::expected<Value, std::string> value(std::string_view key);
    std::expected<std::optional<Value>, std::string> optional_value(std::string_view key);

    // A record read from the value under `key` by the contract engine (object or array form).
    template <JsonRecord T>
    std::expected<T, std::string> record(std::string_view key) {
        return read_required<T>(key);
    }
    template <JsonRecord T>
    std::expected<std::optional<T>, std::string> optional_record(std::string_view key) {
        return read_optional<T>(key);
    }

    // The JSON text of the payload while no key has been read yet (the fast path of
    // read_arguments), else null.
    const std::string* unread_text() const noexcept {
        return parsed_ || payload_.is_bytes() || payload_.data().size() > MAX_IPC_PAYLOAD_BYTES
                   ? nullptr
                   : &payload_.data();
    }

    // The value under `key`: nullptr when absent (or the payload has no keys), or the error
    // text when the payload cannot be read at all (bytes, too large, not JSON).
    std::expected<const Value*, std::string> lookup(std::string_view key);

    // Any kind the contract engine reads: absent is "missing required key".
    template <class T>
    std::expected<T, std::string> read_required(std::string_view key) {
        auto found = lookup(key);
        if (!found) return std::unexpected(std::move(found.error()));
        if (*found == nullptr) return std::unexpected(missing_key_text(key));
        auto read = read_json_value<T>(**found);
        if (!read) return std::unexpected(invalid_args_text(command_, key, read.error()));
        return read;
    }
    // Absent and null are both no value.
    template <class T>
    std::expected<std::optional<T>, std::string> read_optional(std::string_view key) {
        auto found = lookup(key);
        if (!found) return std::unexpected(std::move(found.error()));
        if (*found == nullptr || (*found)->is_null()) return std::optional<T>{};
        auto read = read_json_value<T>(**found);
        if (!read) return std::unexpected(invalid_args_text(command_, key, read.error()));
        return std::optional<T>{std::move(*read)};
    }

  private:
    std::string missing_key_text(std::string_view key) const;

    std::string command_;
    IpcPayload payload_;
    bool parsed_ = false;
    Value arguments_;
    std::string payload_error_;
    std::string payload_error_key_;  // the member whose value broke the payload, when known
};

namespace detail {

// read_arguments straight from the payload text, without the untyped value: only when the whole
// text reads as an object whose members fill every required field. Any other outcome (a wrong
// kind, a missing key, a repeated nested member, a payload that is no object) answers nullopt
// and the caller reads key by key, which gives the same values and the exact texts. The whole
// text is first judged as the key-by-key reading's parse judges it, so nothing it refuses is
// accepted here.
template <JsonRecord R>
std::optional<R> read_arguments_from_text(std::string_view text) {
    {
        JsonReader judge(text, ReadMode::VALUE);
        if (!judge.skip_checked() || !judge.finish()) return std::nullopt;
    }
    JsonReader r(text, ReadMode::VALUE);
    if (!r.begin_object("arguments")) return std::nullopt;
    constexpr auto& def = record_of<R>;
    constexpr std::size_t N = std::tuple_size_v<decltype(def.defs)>;
    R out{};
    std::array<bool, N> seen{};
    for (;;) {
        auto key = r.next_key();
        if (!key) return std::nullopt;
        if (!*key) break;
        bool ok = true;
        bool named = false;
        [&]<std::size_t... I>(std::index_sequence<I...>) {
            (([&] {
                 const auto& d = std::get<I>(def.defs);
                 if (named || d.name != **key) return;
                 named = true;
                 using M = std::remove_cvref_t<decltype(out.*(d.member))>;
                 if (d.presence != Presence::REQUIRED) {
                     auto v = JsonCodec<std::optional<M>>::read(r);
                     if (!v) return void(ok = false);
                     // Null is no value: the field keeps its initial value (a later null
                     // member undoes an earlier one, as the untyped reading keeps the later).
                     if (*v) {
                         out.*(d.member) = std::move(**v);
                     } else {
                         out.*(d.member) = R{}.*(d.member);
                     }
                 } else {
                     auto v = JsonCodec<M>::read(r);
                     if (!v) return void(ok = false);
                     out.*(d.member) = std::move(*v);
                 }
                 seen[I] = true;
             }()),
             ...);
        }
        (std::make_index_sequence<N>{});
        if (!ok) return std::nullopt;
        if (!named && !r.skip()) return std::nullopt;
    }
    bool complete = true;
    [&]<std::size_t... I>(std::index_sequence<I...>) {
        ((complete = complete && (seen[I] || std::get<I>(def.defs).presence != Presence::REQUIRED)),
         ...);
    }
    (std::make_index_sequence<N>{});
    if (!complete) return std::nullopt;
    return out;
}

}  // namespace detail

// The whole argument object as the record R, read member by member in R's field order with the
// texts of the readers above (the first that fails is the answer): a required field as a
// required key (Value: any value, null included), an optional field as an optional key, a
// defaulted one keeping its initial value when absent or null. R's record name is not used.
template <JsonRecord R>
std::expected<R, std::string> read_arguments(CommandArguments& arguments) {
    if (const std::string* text = arguments.unread_text()) {
        if (auto fast = detail::read_arguments_from_text<R>(*text)) return std::move(*fast);
    }
    R out{};
    std::string error;
    auto read_field = [&]<class M>(const FieldDef<R, M>& d) {
        if (!error.empty()) return;
        if (d.presence == Presence::REQUIRED) {
            if constexpr (std::is_same_v<M, Value>) {
                auto v = arguments.value(d.name);
                if (!v) return void(error = std::move(v.error()));
                out.*(d.member) = std::move(*v);
            } else {
                auto v = arguments.read_required<M>(d.name);
                if (!v) return void(error = std::move(v.error()));
                out.*(d.member) = std::move(*v);
            }
        } else {
            auto v = arguments.read_optional<M>(d.name);
            if (!v) return void(error = std::move(v.error()));
            if (*v) out.*(d.member) = std::move(**v);
        }
    };
    std::apply([&](const auto&... d) { (read_field(d), ...); }, detail::record_of<R>.defs);
    if (!error.empty()) return std::unexpected(std::move(error));
    return out;
}

}  // namespace velmo::contract
