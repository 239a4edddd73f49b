#pragma once
// The RPC wire: frames written to an agent's stdin, and the three threads of every runtime
// (stdout reader, stderr reader, ready watchdog) that turn its output into events.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "contract/result.hpp"
#include "platform/process.hpp"
#include "ruvo/process_state.hpp"

namespace velmo::ruvo {

inline constexpr std::size_t MAX_FRAME_BYTES = 1048576;
inline constexpr std::size_t MODELS_CHUNK_MAX_BYTES = 32768;
inline constexpr std::size_t READ_BUFFER_BYTES = 8192;
// The members of a model entry that survive the model-list reduction: every one the page reads.
// `reasoning` and `thinking` stay because the page picks a model's thinking level from them (an
// entry without them always gets "auto").
inline constexpr std::string_view MODEL_ENTRY_MEMBERS[] = {
    "provider",  "id",       "selector", "name", "contextWindow",
    "reasoning", "thinking", "input",    "cost"};
inline constexpr std::size_t INVALID_LINE_EXCERPT_CHARS = 240;
// Longest agent output line that is read; a longer one is reported as an invalid frame and
// skipped rather than held in memory.
inline constexpr std::size_t MAX_OUTPUT_LINE_BYTES = 256u * 1024u * 1024u;

// Writes one frame (an object with a non-empty text `type`, at most MAX_FRAME_BYTES as compact
// JSON) and a line feed to the runtime's stdin. Failure: FRAME_TYPE_MISSING_TEXT,
// FRAME_TOO_LARGE_TEXT (type), RUNTIMES_UNAVAILABLE_TEXT, RUNTIME_GONE_TEXT,
// PROCESS_QUERY_FAILED_TEXT (cause), PROCESS_ENDED_TEXT (code; the runtime is then removed and
// its opening finished), INPUT_UNAVAILABLE_TEXT, FRAME_SEND_FAILED_TEXT (cause). Blocking; pool
// thread.
std::expected<void, std::string> send_ruvo_frame(RuvoRegistry& registry,
                                                 const nlohmann::json& frame,
                                                 std::uint64_t generation);

// The frame with `data` = `data_without_models` plus `models`, and rpcChunkIndex/rpcChunkCount
// set when an index is given (removed otherwise). Any thread.
nlohmann::json build_models_chunk_frame(const nlohmann::json& frame,
                                        const nlohmann::json& data_without_models,
                                        const nlohmann::json& models,
                                        std::optional<std::pair<std::size_t, std::size_t>> index);

// A successful get_available_models answer with its models reduced to MODEL_ENTRY_MEMBERS, cut
// into frames of at most MODELS_CHUNK_MAX_BYTES (an entry alone
// over the limit gets a frame of its own); any other frame alone, unchanged. Sizes are measured
// once per entry; any other frame is moved, not copied. Any thread.
std::vector<nlohmann::json> split_models_response(nlohmann::json frame);

// One member of an agent's frame: its name unescaped, and the member as the agent wrote it
// (name, colon and value). Views into the line it was read from, or into the head's own store
// for a name written with escapes.
struct FrameMember {
    std::string_view key;
    std::string_view text;
    std::string_view value;  // the value alone, as written
};

// What the relay needs of an agent's frame that is a JSON object, read without building it.
struct FrameHead {
    std::optional<std::string> type;
    std::optional<std::string> command;
    std::optional<bool> success;
    std::vector<FrameMember> members;  // in the agent's order, repeated names included
    std::string unescaped;             // the names written with escapes, undone
};

// Reads into `head` (cleared first, its storage reused) the head of `line` when it is one JSON
// object, judging the whole line as the untyped reader would (same failures, same texts); false
// for any other JSON value. A repeated member replaces the earlier one. The members view `line`,
// which must outlive them. Any thread.
contract::Result<bool> read_frame_head(std::string_view line, FrameHead& head);

// The object read into `head` with `runtimeGeneration` set to `generation`, compact between
// members: members in ascending order of their unescaped names' bytes (the order of every
// untyped object), of a repeated name only the last, the agent's own runtimeGeneration replaced.
// Each member is copied as written, so no value is parsed or written again. Sorts
// `head.members`. Any thread.
std::string frame_with_generation(FrameHead& head, std::uint64_t generation);

// The key under which the relay hands a "message_update" frame to the window as replaceable
// (RuvoEvents::emit_replaceable), or nullopt to hand it on as any other frame. Each such frame
// carries the agent's whole message so far, and the page keeps only the latest per message
// (by `entryId`, by `role` without one), so an update that a later one of the same runtime and
// message replaces need never reach it. Only a message with a non-empty text `entryId`, or with
// none and a text `role`, gets a key, which also holds its `localId`: the page judges whether a
// message is shown by those, so two updates under one key are judged alike. `head` is read by
// read_frame_head. Any thread.
std::optional<std::string> replaceable_update_key(const FrameHead& head, std::uint64_t generation);

// What the three threads of a runtime share.
struct RuntimeThreadsContext {
    std::shared_ptr<RuvoRegistry> registry;
    std::shared_ptr<RuntimeFlags> flags;
    std::string cwd_display;
    std::uint64_t ticket = 0;
    std::uint64_t generation = 0;
};

// Thread bodies; each ends on its own and is never joined. Started by start_runtime_threads.
// The stdout reader reports on "ruvo://stderr": contract::STDOUT_READ_FAILURE_PREFIX + the read
// failure (LINE_NOT_UTF8_TEXT for a whole line that is not UTF-8) before it stops,
// FRAME_LINE_TOO_LONG_TEXT or FRAME_INVALID_TEXT for a line it skips, and
// contract::FRAME_DELIVERY_FAILURE_PREFIX + the emitter's failure for a frame not delivered.
// The stderr reader relays every non-blank line, bytes that are not UTF-8 replaced by U+FFFD.
void ruvo_stdout_reader(RuntimeThreadsContext context, platform::PipeReader output);
void ruvo_stderr_reader(RuntimeThreadsContext context, platform::PipeReader errors);
void ruvo_ready_watchdog(RuntimeThreadsContext context);

// Starts the three threads detached, counted in the registry's ThreadCount.
void start_runtime_threads(const RuntimeThreadsContext& context, platform::PipeReader output,
                           platform::PipeReader errors);

// ---------------------------------------------------------------- texts

// send_ruvo_frame.
inline constexpr std::string_view FRAME_TYPE_MISSING_TEXT = "o frame RPC precisa de um campo type";
inline constexpr std::string_view FRAME_TOO_LARGE_TEXT = "o comando {} excede o limite de 1 MiB";
inline constexpr std::string_view RUNTIME_GONE_TEXT =
    "o runtime desta sessão não está mais ativo; reconecte para continuar";
inline constexpr std::string_view PROCESS_ENDED_TEXT = "o processo Ruvo já encerrou (código {})";
inline constexpr std::string_view FRAME_SEND_FAILED_TEXT =
    "não foi possível enviar o comando ao Ruvo: {}";

// ruvo_stdout_reader: the read failure of a whole line; a skipped line, with the size limit or
// the parser's text, and the line's first INVALID_LINE_EXCERPT_CHARS characters.
inline constexpr std::string_view LINE_NOT_UTF8_TEXT = "a linha não está em UTF-8 válido";
inline constexpr std::string_view FRAME_LINE_TOO_LONG_TEXT =
    "frame RPC inválido: a linha passa de {} bytes: {}";
inline constexpr std::string_view FRAME_INVALID_TEXT = "frame RPC inválido: {}: {}";

}  // namespace velmo::ruvo
