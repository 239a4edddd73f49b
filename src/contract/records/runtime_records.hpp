#pragma once

// JSON shapes of the agent runtime: the session start request, the payloads
// of the events `ruvo://status`, `ruvo://stderr`, `ruvo://frame` and
// `ruvo://install-progress`, the probe and memory replies, and the two
// records read from the agent's latest-release description.
//
// Records read and write through the contract engine; fields in the declared
// order below (the element order of the array form); optional fields absent
// or null give no value and are written as null. Plain values and pure
// functions: any thread, no locks.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "contract/json.hpp"

namespace velmo::contract {

// ---------------------------------------------------------------- request

// `start_ruvo_session`. Every text is taken as it comes; the runtime checks
// them. No `binary` (or a blank one): the runtime's own discovery.
struct StartSessionRequest {
    std::string cwd;
    std::optional<std::string> binary;
    std::optional<std::string> resumeSessionFile;
    std::optional<std::string> forkSessionFile;
    std::optional<std::string> forkEntryId;
    std::optional<std::string> requestId;
};
constexpr auto json_record(std::type_identity<StartSessionRequest>) {
    using R = StartSessionRequest;
    return record<R>(
        "StartSessionRequest", required_field("cwd", &R::cwd), optional_field("binary", &R::binary),
        optional_field("resumeSessionFile", &R::resumeSessionFile),
        optional_field("forkSessionFile", &R::forkSessionFile),
        optional_field("forkEntryId", &R::forkEntryId), optional_field("requestId", &R::requestId));
}

// ---------------------------------------------------------------- status event

inline constexpr std::string_view RUNTIME_STATUS_STARTING = "starting";
inline constexpr std::string_view RUNTIME_STATUS_READY = "ready";
inline constexpr std::string_view RUNTIME_STATUS_EXITED = "exited";
inline constexpr std::string_view RUNTIME_STATUS_ERROR = "error";
inline constexpr std::string_view RUNTIME_STATUS_SUPERSEDED = "superseded";

// The `message` of each status that carries one.
inline constexpr std::string_view RUNTIME_EXITED_MESSAGE = "O processo Ruvo encerrou a saída RPC.";
inline constexpr std::string_view RUNTIME_READY_TIMEOUT_MESSAGE =
    "O Ruvo não enviou o sinal de pronto em 20 segundos.";
inline constexpr std::string_view RUNTIME_STOPPED_MESSAGE = "Sessão encerrada pelo usuário.";
inline constexpr std::string_view RUNTIME_OPENING_CANCELLED_MESSAGE =
    "A abertura desta sessão foi cancelada.";

// Payload of `ruvo://status`.
struct RuntimeStatusEvent {
    std::string status;
    std::optional<std::string> message;
    std::optional<std::string> cwd;
    std::uint64_t runtimeGeneration = 0;
};
constexpr auto json_record(std::type_identity<RuntimeStatusEvent>) {
    using R = RuntimeStatusEvent;
    return record<R>("RuntimeStatusEvent", required_field("status", &R::status),
                     optional_field("message", &R::message), optional_field("cwd", &R::cwd),
                     required_field("runtimeGeneration", &R::runtimeGeneration));
}

// ---------------------------------------------------------------- probe and memory

// Reply of `probe_ruvo` and `install_ruvo`. `binary` and `version` are both
// texts or both null, and `error` is null exactly when they are texts: build
// it with `found` or `not_found` to keep that so.
struct AgentBinaryStatus {
    bool available = false;
    std::optional<std::string> binary;
    std::optional<std::string> version;
    std::string currentDir;  // display form; empty when it cannot be read
    std::optional<std::string> error;

    static AgentBinaryStatus found(std::string binary, std::string version,
                                   std::string current_dir) {
        return {true, std::move(binary), std::move(version), std::move(current_dir), std::nullopt};
    }
    static AgentBinaryStatus not_found(std::string error, std::string current_dir) {
        return {false, std::nullopt, std::nullopt, std::move(current_dir), std::move(error)};
    }
};
constexpr auto json_record(std::type_identity<AgentBinaryStatus>) {
    using R = AgentBinaryStatus;
    return record<R>("AgentBinaryStatus", required_field("available", &R::available),
                     optional_field("binary", &R::binary), optional_field("version", &R::version),
                     required_field("currentDir", &R::currentDir),
                     optional_field("error", &R::error));
}

// Reply of `get_ruvo_memory_settings`; both texts, never null.
struct MemorySettings {
    std::string backend;  // "off", "local", "dovaded", "hindsight" or "sharpshooter"
    std::string hindsightApiUrl;
};
constexpr auto json_record(std::type_identity<MemorySettings>) {
    using R = MemorySettings;
    return record<R>("MemorySettings", required_field("backend", &R::backend),
                     required_field("hindsightApiUrl", &R::hindsightApiUrl));
}

// ---------------------------------------------------------------- install

// Payload of `ruvo://install-progress`. `downloadedBytes` is null only in the
// "checking" event and the early "done" one; `totalBytes` null when the
// server announced no size or before the download.
struct InstallProgress {
    std::string stage;  // "checking", "downloading", "verifying", "installing", "done"
    std::string message;
    std::optional<std::uint64_t> downloadedBytes;
    std::optional<std::uint64_t> totalBytes;
};
constexpr auto json_record(std::type_identity<InstallProgress>) {
    using R = InstallProgress;
    return record<R>("InstallProgress", required_field("stage", &R::stage),
                     required_field("message", &R::message),
                     optional_field("downloadedBytes", &R::downloadedBytes),
                     optional_field("totalBytes", &R::totalBytes));
}

// One published file of a release. The reader accepts any `digest` text; the
// installer checks its form.
struct ReleaseAsset {
    std::string name;
    std::optional<std::string> digest;
};
constexpr auto json_record(std::type_identity<ReleaseAsset>) {
    using R = ReleaseAsset;
    return record<R>("ReleaseAsset", required_field("name", &R::name),
                     optional_field("digest", &R::digest));
}

// The release service's latest-release description; its own member names
// (`tag_name`), every other member skipped unread. Read it with
// `read_json_text<Release>(body)`.
struct Release {
    std::string tag_name;
    std::vector<ReleaseAsset> assets;
};
constexpr auto json_record(std::type_identity<Release>) {
    using R = Release;
    return record<R>("Release", required_field("tag_name", &R::tag_name),
                     required_field("assets", &R::assets));
}

// ---------------------------------------------------------------- stderr and frames

// The runtime's own `ruvo://stderr` lines about the agent's standard output.
inline constexpr std::string_view STDOUT_READ_FAILURE_PREFIX = "falha lendo stdout do Ruvo: ";
inline constexpr std::string_view FRAME_DELIVERY_FAILURE_PREFIX =
    "não foi possível entregar um frame RPC à interface: ";

// Longest part of an invalid standard-output line quoted in its stderr event,
// in characters.
inline constexpr std::size_t INVALID_FRAME_QUOTE_CHARS = 240;

// True when `line` is empty or holds only Unicode white space (such lines
// are not sent). Invalid UTF-8 counts as not blank. Never fails.
bool is_blank_line(std::string_view line);

// "frame RPC inválido: " + `reader_error` + ": " + the first 240 characters
// of `line` (UTF-8 characters; a stray byte counts as one and is never
// split from what follows). Never fails.
std::string invalid_frame_line(std::string_view reader_error, std::string_view line);

// Payload of `ruvo://stderr`: the untyped object {line, runtimeGeneration}.
// Never fails.
Value stderr_event_payload(std::string line, std::uint64_t runtime_generation);

// Payload of `ruvo://frame`: the agent's value, with `runtimeGeneration` set
// (replacing the agent's own member of that name) when it is an object; any
// other value goes out unchanged. Never fails.
Value frame_event_payload(Value frame, std::uint64_t runtime_generation);

// ---------------------------------------------------------------- arguments
// The argument objects of the runtime and agent configuration commands (top-level keys).

// `probe_ruvo`, `list_ruvo_models`: the explicit choice of the agent, if any.
struct AgentBinaryArguments {
    std::optional<std::string> binary;
};
constexpr auto json_record(std::type_identity<AgentBinaryArguments>) {
    using R = AgentBinaryArguments;
    return record<R>("AgentBinaryArguments", optional_field("binary", &R::binary));
}

// `cancel_ruvo_startup`.
struct CancelStartupArguments {
    std::string requestId;
};
constexpr auto json_record(std::type_identity<CancelStartupArguments>) {
    using R = CancelStartupArguments;
    return record<R>("CancelStartupArguments", required_field("requestId", &R::requestId));
}

// `stop_ruvo_session`.
struct StopSessionArguments {
    std::uint64_t runtimeGeneration = 0;
};
constexpr auto json_record(std::type_identity<StopSessionArguments>) {
    using R = StopSessionArguments;
    return record<R>("StopSessionArguments",
                     required_field("runtimeGeneration", &R::runtimeGeneration));
}

// `write_ruvo_frame`.
struct WriteFrameArguments {
    Value frame;
    std::uint64_t runtimeGeneration = 0;
};
constexpr auto json_record(std::type_identity<WriteFrameArguments>) {
    using R = WriteFrameArguments;
    return record<R>("WriteFrameArguments", required_field("frame", &R::frame),
                     required_field("runtimeGeneration", &R::runtimeGeneration));
}

// `get_ruvo_memory_settings`.
struct MemorySettingsArguments {
    std::optional<std::string> binary;
    bool legacyExplicitChoice = false;
};
constexpr auto json_record(std::type_identity<MemorySettingsArguments>) {
    using R = MemorySettingsArguments;
    return record<R>("MemorySettingsArguments", optional_field("binary", &R::binary),
                     required_field("legacyExplicitChoice", &R::legacyExplicitChoice));
}

// `set_ruvo_memory_backend`.
struct MemoryBackendArguments {
    std::optional<std::string> binary;
    std::string backend;
};
constexpr auto json_record(std::type_identity<MemoryBackendArguments>) {
    using R = MemoryBackendArguments;
    return record<R>("MemoryBackendArguments", optional_field("binary", &R::binary),
                     required_field("backend", &R::backend));
}

// `set_ruvo_hindsight_url`, `test_ruvo_hindsight`.
struct HindsightUrlArguments {
    std::optional<std::string> binary;
    std::string url;
};
constexpr auto json_record(std::type_identity<HindsightUrlArguments>) {
    using R = HindsightUrlArguments;
    return record<R>("HindsightUrlArguments", optional_field("binary", &R::binary),
                     required_field("url", &R::url));
}

// `cancel_parallel_builder_batch`, `get_parallel_builder_batch_receipt`: one Builder round.
struct BuilderRoundArguments {
    std::string goalId;
    std::uint64_t requestedAt = 0;
};
constexpr auto json_record(std::type_identity<BuilderRoundArguments>) {
    using R = BuilderRoundArguments;
    return record<R>("BuilderRoundArguments", required_field("goalId", &R::goalId),
                     required_field("requestedAt", &R::requestedAt));
}

}  // namespace velmo::contract
