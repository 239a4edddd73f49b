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
#include <vector>

#include "platform/process.hpp"
#include "ruvo/process_state.hpp"

namespace velmo::ruvo {

inline constexpr std::size_t MAX_FRAME_BYTES = 1048576;
inline constexpr std::size_t MODELS_CHUNK_MAX_BYTES = 32768;
inline constexpr std::size_t READ_BUFFER_BYTES = 8192;
inline constexpr std::size_t INVALID_LINE_EXCERPT_CHARS = 240;
// Longest agent output line that is read; a longer one is reported as an invalid frame and
// skipped rather than held in memory.
inline constexpr std::size_t MAX_OUTPUT_LINE_BYTES = 256u * 1024u * 1024u;

inline constexpr std::string_view RUNTIME_GONE =
    "o runtime desta sessão não está mais ativo; reconecte para continuar";

// Writes one frame (an object with a non-empty text `type`, at most MAX_FRAME_BYTES as compact
// JSON) and a line feed to the runtime's stdin. Fails with the fixed texts: "o frame RPC
// precisa de um campo type", "o comando {} excede o limite de 1 MiB", RUNTIMES_UNAVAILABLE,
// RUNTIME_GONE, "não foi possível consultar o processo Ruvo: {}", "o processo Ruvo já encerrou
// (código {})" (the runtime is then removed and its opening finished), INPUT_UNAVAILABLE, "não
// foi possível enviar o comando ao Ruvo: {}". Blocking; pool thread.
std::expected<void, std::string> send_ruvo_frame(RuvoRegistry& registry,
                                                 const nlohmann::json& frame,
                                                 std::uint64_t generation);

// The frame with `data` = `data_without_models` plus `models`, and rpcChunkIndex/rpcChunkCount
// set when an index is given (removed otherwise). Any thread.
nlohmann::json build_models_chunk_frame(const nlohmann::json& frame,
                                        const nlohmann::json& data_without_models,
                                        const nlohmann::json& models,
                                        std::optional<std::pair<std::size_t, std::size_t>> index);

// A successful get_available_models answer with its models reduced to provider, id, name,
// contextWindow and cost, cut into frames of at most MODELS_CHUNK_MAX_BYTES (an entry alone
// over the limit gets a frame of its own); any other frame alone, unchanged. Sizes are measured
// once per entry; any other frame is moved, not copied. Any thread.
std::vector<nlohmann::json> split_models_response(nlohmann::json frame);

// What the three threads of a runtime share.
struct RuntimeThreadsContext {
    std::shared_ptr<RuvoRegistry> registry;
    std::shared_ptr<RuntimeFlags> flags;
    std::string cwd_display;
    std::uint64_t ticket = 0;
    std::uint64_t generation = 0;
};

// Thread bodies; each ends on its own and is never joined. Started by start_runtime_threads.
void ruvo_stdout_reader(RuntimeThreadsContext context, platform::PipeReader output);
void ruvo_stderr_reader(RuntimeThreadsContext context, platform::PipeReader errors);
void ruvo_ready_watchdog(RuntimeThreadsContext context);

// Starts the three threads detached, counted in the registry's ThreadCount.
void start_runtime_threads(const RuntimeThreadsContext& context, platform::PipeReader output,
                           platform::PipeReader errors);

}  // namespace velmo::ruvo
