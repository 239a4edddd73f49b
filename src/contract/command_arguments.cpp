/*
 * Builds the host's argument error texts and implements CommandArguments' lazy parsing. The first
 * lookup parses the payload once, then keeps either the argument value or an error (with the
 * member that broke it when known) and drops the text. Every typed reader goes through lookup, so
 * a broken payload fails each read, naming the same member where one is known.
 */
#include "contract/command_arguments.hpp"

namespace velmo::contract {

std::string unknown_command_text(std::string_view name) {
    return "Command " + std::string(name) + " not found";
}

std::string invalid_args_text(std::string_view command, std::string_view key,
                              std::string_view detail) {
    std::string text = "invalid args `";
    text += key;
    text += "` for command `";
    text += command;
    text += "`: ";
    text += detail;
    return text;
}

namespace {

// The top-level member of an object payload whose value fails to read (a lone surrogate in one
// text, say); empty when the payload is no object or its fault lies outside every value.
std::string member_at_fault(std::string_view payload) {
    JsonReader reader(payload);
    if (!reader.begin_object("an object")) return {};
    for (;;) {
        auto key = reader.next_key();
        if (!key || !*key) return {};
        // skip_checked judges a value as read_value does (depth limit, number range), so a value
        // the parse refused stops the loop and its member name is answered.
        if (!reader.skip_checked()) return std::move(**key);
    }
}

}  // namespace

CommandArguments::CommandArguments(std::string command, IpcPayload payload)
    : command_(std::move(command)), payload_(std::move(payload)) {}

std::string CommandArguments::missing_key_text(std::string_view key) const {
    // For command "open" and key "path" this gives "invalid args `path` for command `open`:
    // command open missing required key path".
    return invalid_args_text(command_, key,
                             "command " + command_ + " missing required key " + std::string(key));
}

std::expected<const Value*, std::string> CommandArguments::lookup(std::string_view key) {
    // Checked on every call and before any parsing, so a bytes payload is never read as JSON and
    // each failure names the key asked for.
    if (payload_.is_bytes()) {
        return std::unexpected(
            invalid_args_text(command_, key,
                              "command " + command_ + " expected a value for key " +
                                  std::string(key) + " but the IPC call used a bytes payload"));
    }
    // Setting parsed_ makes the parse happen at most once; afterwards unread_text answers null.
    if (!parsed_) {
        parsed_ = true;
        const std::string& text = payload_.data();
        // An oversized payload is not parsed at all; each later read fails with this size text.
        if (text.size() > MAX_IPC_PAYLOAD_BYTES) {
            payload_error_ = "the IPC payload of " + std::to_string(text.size()) +
                             " bytes exceeds the limit of " +
                             std::to_string(MAX_IPC_PAYLOAD_BYTES) + " bytes";
        } else if (!text.empty()) {
            auto parsed = parse_json_text(text);
            if (parsed) {
                arguments_ = std::move(*parsed);
            } else {
                payload_error_ = std::move(parsed.error());
                payload_error_key_ = member_at_fault(text);
            }
        }
        // The text is no longer needed; a large payload should not be held twice.
        payload_ = IpcPayload::json({});
    }
    // The whole payload fails, but the text names the argument at fault, whichever is read first.
    if (!payload_error_.empty())
        return std::unexpected(invalid_args_text(
            command_, payload_error_key_.empty() ? key : payload_error_key_, payload_error_));
    // A payload such as [1,2] has no keys, so every key reads as absent.
    if (!arguments_.is_object()) return nullptr;
    auto found = arguments_.find(key);
    if (found == arguments_.end()) return nullptr;
    return &*found;
}

// These wrappers go through read_required or read_optional, so a wrong kind fails with
// read_json_value's VALUE-mode text, prefixed with the key.
std::expected<std::string, std::string> CommandArguments::text(std::string_view key) {
    return read_required<std::string>(key);
}

std::expected<std::optional<std::string>, std::string> CommandArguments::optional_text(
    std::string_view key) {
    return read_optional<std::string>(key);
}

std::expected<bool, std::string> CommandArguments::boolean(std::string_view key) {
    return read_required<bool>(key);
}

std::expected<std::optional<bool>, std::string> CommandArguments::optional_boolean(
    std::string_view key) {
    return read_optional<bool>(key);
}

std::expected<std::uint64_t, std::string> CommandArguments::u64(std::string_view key) {
    return read_required<std::uint64_t>(key);
}

std::expected<std::vector<std::string>, std::string> CommandArguments::text_list(
    std::string_view key) {
    return read_required<std::vector<std::string>>(key);
}

std::expected<std::optional<std::vector<std::string>>, std::string>
CommandArguments::optional_text_list(std::string_view key) {
    return read_optional<std::vector<std::string>>(key);
}

std::expected<Value, std::string> CommandArguments::value(std::string_view key) {
    auto found = lookup(key);
    if (!found) return std::unexpected(std::move(found.error()));
    // A present null is answered as it is; only an absent key fails here, unlike optional_value,
    // which turns null into nullopt.
    if (*found == nullptr) return std::unexpected(missing_key_text(key));
    return **found;
}

std::expected<std::optional<Value>, std::string> CommandArguments::optional_value(
    std::string_view key) {
    auto found = lookup(key);
    if (!found) return std::unexpected(std::move(found.error()));
    if (*found == nullptr || (*found)->is_null()) return std::optional<Value>{};
    return std::optional<Value>{**found};
}

}  // namespace velmo::contract
