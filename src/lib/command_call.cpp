#include "lib/command_call.hpp"

namespace velmo {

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

std::string state_not_managed_text(std::string_view command, std::string_view parameter) {
    std::string text = "state not managed for field `";
    text += parameter;
    text += "` on command `";
    text += command;
    text += "`. You must call `.manage()` before using this command";
    return text;
}

CommandCall::CommandCall(AppContext& app, std::string command, IpcPayload payload,
                         std::uint64_t page, PoisonMutex* area_lock)
    : app_(app),
      command_(std::move(command)),
      payload_(std::move(payload)),
      page_(page),
      area_lock_(area_lock) {}

std::string CommandCall::missing_key_text(std::string_view key) const {
    return invalid_args_text(command_, key,
                             "command " + command_ + " missing required key " + std::string(key));
}

std::expected<const contract::Value*, std::string> CommandCall::lookup(std::string_view key) {
    if (payload_.is_bytes()) {
        return std::unexpected(
            invalid_args_text(command_, key,
                              "command " + command_ + " expected a value for key " +
                                  std::string(key) + " but the IPC call used a bytes payload"));
    }
    if (!parsed_) {
        parsed_ = true;
        const std::string& text = payload_.data();
        if (text.size() > MAX_IPC_PAYLOAD_BYTES) {
            payload_error_ = "the IPC payload of " + std::to_string(text.size()) +
                             " bytes exceeds the limit of " +
                             std::to_string(MAX_IPC_PAYLOAD_BYTES) + " bytes";
        } else if (!text.empty()) {
            auto parsed = contract::parse_json_text(text);
            if (parsed) {
                arguments_ = std::move(*parsed);
            } else {
                payload_error_ = std::move(parsed.error());
            }
        }
        // The text is no longer needed; a large payload should not be held twice.
        payload_ = IpcPayload::json({});
    }
    if (!payload_error_.empty())
        return std::unexpected(invalid_args_text(command_, key, payload_error_));
    if (!arguments_.is_object()) return nullptr;
    auto found = arguments_.find(key);
    if (found == arguments_.end()) return nullptr;
    return &*found;
}

std::expected<std::string, std::string> CommandCall::text(std::string_view key) {
    return read_required<std::string>(key);
}

std::expected<std::optional<std::string>, std::string> CommandCall::optional_text(
    std::string_view key) {
    return read_optional<std::string>(key);
}

std::expected<bool, std::string> CommandCall::boolean(std::string_view key) {
    return read_required<bool>(key);
}

std::expected<std::optional<bool>, std::string> CommandCall::optional_boolean(
    std::string_view key) {
    return read_optional<bool>(key);
}

std::expected<std::uint64_t, std::string> CommandCall::u64(std::string_view key) {
    return read_required<std::uint64_t>(key);
}

std::expected<std::vector<std::string>, std::string> CommandCall::text_list(std::string_view key) {
    return read_required<std::vector<std::string>>(key);
}

std::expected<std::optional<std::vector<std::string>>, std::string> CommandCall::optional_text_list(
    std::string_view key) {
    return read_optional<std::vector<std::string>>(key);
}

std::expected<contract::Value, std::string> CommandCall::value(std::string_view key) {
    auto found = lookup(key);
    if (!found) return std::unexpected(std::move(found.error()));
    if (*found == nullptr) return std::unexpected(missing_key_text(key));
    return **found;
}

std::expected<std::optional<contract::Value>, std::string> CommandCall::optional_value(
    std::string_view key) {
    auto found = lookup(key);
    if (!found) return std::unexpected(std::move(found.error()));
    if (*found == nullptr || (*found)->is_null()) return std::optional<contract::Value>{};
    return std::optional<contract::Value>{**found};
}

}  // namespace velmo
