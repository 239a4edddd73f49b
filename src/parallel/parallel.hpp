// The Builder round runner: one round of a goal's batch runs at most once, also across a crash,
// a restart or a second instance, and always answers with a result of the host's shape. This
// header is the area's interface: the round identity, the host scripts and their folder, the
// round's journal and receipt files, the host process with the redaction of its errors, the
// runner itself, the state of the rounds this process runs and the Builder commands.
//
// Files of the host folder <local data>/parallel-host (mode 0700; its files 0600, since receipts
// hold worker replies and validator output):
//   <name>.mjs                      the host modules, rewritten only when their bytes differ
//   <roundId>.started.json          journal: the round was claimed (never rewritten or removed)
//   <roundId>.result.json           receipt: the round's final result (never replaced or removed)
//   <roundId>.cancel                cancel marker: its existence asks the host to stop
//   *.<uuid>.tmp                    temporary files while one of the above is published
// Journal and receipt are compact JSON with sorted keys, published by an exclusive rename from
// a temporary file written and flushed first, so no reader sees a half-written file.
//
// Failures are the Portuguese texts below; "{}" stands for the system's error text.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "background/poison_mutex.hpp"
#include "contract/json.hpp"
#include "contract/result.hpp"
#include "lib/command_table.hpp"
#include "platform/clock.hpp"
#include "platform/environment.hpp"

namespace velmo {
class AppContext;
class CommandCall;
}  // namespace velmo

namespace velmo::parallel {

using contract::Result;
using contract::Value;

// ---------------------------------------------------------------- names and limits

inline constexpr std::string_view HOST_FOLDER = "parallel-host";
inline constexpr std::string_view HOST_ENTRY = "desktopParallelHost.mjs";
inline constexpr std::string_view CANCEL_MARKER_CONTENT = "cancel";
inline constexpr std::size_t MAX_STUB_TASK_IDS = 6;
inline constexpr std::size_t MAX_GOAL_ID_BYTES = 64;
// A journal older than this is abandoned, whatever process holds its pid now.
inline constexpr std::int64_t OWNER_MAX_AGE_MILLIS = 10'800'000;
// A process that started this much later than the journal holds a reused pid.
inline constexpr std::int64_t PID_REUSE_SLACK_MILLIS = 2'000;
// The longest journal or receipt read; a longer one reads as corrupted.
inline constexpr std::uint64_t MAX_ROUND_FILE_BYTES = 64u * 1024u * 1024u;
// How long the close path waits for running rounds to store their receipts.
inline constexpr std::chrono::milliseconds SHUTDOWN_WAIT{10'000};

inline constexpr std::string_view STAGE_IN_PROGRESS = "in-progress";
inline constexpr std::string_view STAGE_UNCERTAIN = "uncertain";
inline constexpr std::string_view STATUS_COMPLETE = "complete";
inline constexpr std::string_view STATUS_UNCERTAIN = "uncertain";

// Redaction: the key prefixes (the host masks the same list, which the build writes into
// scripts/generated/limits.gen.mjs), the marker and the cut.
inline constexpr std::array<std::string_view, 4> SECRET_KEY_PREFIXES = {"sk-", "pa-", "xai-",
                                                                        "or-"};
inline constexpr std::string_view SECRET_MARK = "[segredo oculto]";
inline constexpr std::string_view BEARER_PREFIX = "Bearer ";
inline constexpr std::size_t REDACTED_MAX_CHARS = 800;

// The Node.js probe's time limit (platform::probe_node22).
inline constexpr std::chrono::seconds NODE_PROBE_TIME_LIMIT{30};

// ---------------------------------------------------------------- failure texts

inline constexpr std::string_view RUNNER_STATE_POISONED_TEXT =
    "O estado do executor do Builder ficou indisponível.";
inline constexpr std::string_view GOAL_ID_MISSING_TEXT = "ID do Builder ausente";
inline constexpr std::string_view REQUESTED_AT_MISSING_TEXT = "Data da rodada do Builder ausente";
inline constexpr std::string_view ROUND_IDENTITY_INVALID_TEXT =
    "Identidade da rodada do Builder inválida.";
inline constexpr std::string_view BINARY_MISSING_TEXT = "Executável Ruvo não informado";
inline constexpr std::string_view CWD_MISSING_TEXT = "Pasta do projeto não informada";
inline constexpr std::string_view CWD_INACCESSIBLE_TEXT =
    "A pasta do projeto não existe ou não está acessível.";
inline constexpr std::string_view CWD_NOT_FOLDER_TEXT = "A pasta do projeto não é um diretório.";
inline constexpr std::string_view DATA_FOLDER_FAILED_TEXT =
    "não foi possível acessar os dados locais do Velmo: {}";
inline constexpr std::string_view SCRIPT_PREPARE_FAILED_TEXT =
    "não foi possível preparar o executor do Builder: {}";
inline constexpr std::string_view SCRIPT_UPDATE_FAILED_TEXT =
    "não foi possível atualizar o executor do Builder: {}";
inline constexpr std::string_view SCRIPT_ACTIVATE_FAILED_TEXT =
    "não foi possível ativar o executor do Builder: {}";
inline constexpr std::string_view ROUND_RUNNING_HERE_TEXT =
    "Esta rodada já está em execução em outra janela. A execução existente continua ativa.";
inline constexpr std::string_view ROUND_UNVERIFIED_PREFIX =
    "A rodada terminou sem recibo verificável: ";

inline constexpr std::string_view RECEIPT_READ_FAILED_TEXT =
    "não foi possível ler o recibo local do Builder: {}";
inline constexpr std::string_view RECEIPT_CORRUPTED_TEXT =
    "O recibo local do Builder está corrompido; verifique o projeto antes de retomar.";
inline constexpr std::string_view RECEIPT_MISMATCH_TEXT =
    "O recibo local não corresponde a esta rodada do Builder; nenhuma execução foi repetida.";
inline constexpr std::string_view RECEIPT_RESULT_INVALID_TEXT =
    "O recibo local do Builder não contém um resultado válido.";
inline constexpr std::string_view RECEIPT_FOLDER_FAILED_TEXT =
    "não foi possível preparar o journal do Builder: {}";
inline constexpr std::string_view RECEIPT_CREATE_FAILED_TEXT =
    "não foi possível criar o journal do Builder: {}";
inline constexpr std::string_view RECEIPT_PERSIST_FAILED_TEXT =
    "não foi possível persistir o journal do Builder: {}";
inline constexpr std::string_view RECEIPT_EXISTS_TEXT =
    "Já existe um recibo local para esta rodada do Builder.";
inline constexpr std::string_view RECEIPT_FINALIZE_FAILED_TEXT =
    "não foi possível finalizar o journal do Builder: {}";
inline constexpr std::string_view CLAIM_FAILED_TEXT =
    "não foi possível reivindicar esta rodada do Builder: {}";
inline constexpr std::string_view JOURNAL_WRITE_FAILED_TEXT =
    "não foi possível registrar o início do Builder: {}";
inline constexpr std::string_view JOURNAL_READ_FAILED_TEXT =
    "não foi possível ler o journal do Builder: {}";
inline constexpr std::string_view JOURNAL_QUERY_FAILED_TEXT =
    "não foi possível consultar o journal do Builder: {}";
inline constexpr std::string_view JOURNAL_INTERRUPTED_TEXT =
    "O journal registra uma inicialização interrompida sem recibo; verifique o Git antes de "
    "retomar.";
inline constexpr std::string_view JOURNAL_MISMATCH_TEXT =
    "O journal existente não corresponde a esta rodada; verifique o Git antes de retomar.";
inline constexpr std::string_view JOURNAL_ABANDONED_TEXT =
    "O journal mostra uma rodada iniciada sem recibo final. O Velmo não a repetiu; confira a "
    "branch e os worktrees preservados antes de retomar.";

inline constexpr std::string_view NODE_MISSING_TEXT =
    "O Builder precisa do Node.js 22 ou superior. Instale o Node.js e reabra o Velmo.";
inline constexpr std::string_view NODE_PROBE_FAILED_TEXT =
    "Não foi possível consultar o Node.js para executar o Builder.";
inline constexpr std::string_view NODE_TOO_OLD_TEXT =
    "Atualize o Node.js para a versão 22 ou superior para executar o Builder.";
inline constexpr std::string_view HOST_START_FAILED_TEXT =
    "não foi possível iniciar o executor do Builder: {}";
inline constexpr std::string_view HOST_SEND_FAILED_TEXT =
    "não foi possível enviar a rodada ao executor: {}";
inline constexpr std::string_view HOST_WAIT_FAILED_TEXT =
    "o executor do Builder encerrou com erro: {}";
inline constexpr std::string_view HOST_REPLY_INVALID_TEXT =
    "O executor do Builder devolveu uma resposta inválida.";
inline constexpr std::string_view HOST_NO_RESULT_TEXT =
    "o executor do Builder encerrou sem resultado: {}";

inline constexpr std::string_view CANCEL_DATA_FOLDER_TEXT =
    "não foi possível localizar os dados locais do Velmo: {}";
inline constexpr std::string_view CANCEL_FAILED_TEXT =
    "não foi possível sinalizar o cancelamento: {}";

// ---------------------------------------------------------------- state and folders

// The rounds this process runs: round id -> its cancel marker path. An entry exists from just
// before a round's host starts until its receipt is written. Poisoned (a holder ended
// abnormally): RUNNER_STATE_POISONED_TEXT.
struct ParallelRunnerState {
    PoisonGuarded<std::unordered_map<std::string, std::filesystem::path>> rounds;
};

// Registers an empty ParallelRunnerState with `app` and returns it (the one already managed, if
// any). Start-up, main thread.
std::shared_ptr<ParallelRunnerState> manage_parallel_runner_state(AppContext& app);

// The close path: writes the cancel marker of every round in `state` (its host stops at its
// next poll and answers with its cancelled result, which becomes the receipt), then waits at
// most `wait` for those rounds to leave the state. A round still running afterwards is settled
// as uncertain later, as any round whose owner died. Failures are ignored. Any thread.
void cancel_running_rounds(ParallelRunnerState& state,
                           std::chrono::milliseconds wait = SHUTDOWN_WAIT);

// The per-user local data folder (platform::AppPaths::local_data_dir); not created. Fails with
// the path resolver's text. Any thread.
Result<std::filesystem::path> local_data_folder(const platform::Environment& env);

// ---------------------------------------------------------------- round identity and stubs

// 64 lower-case hex digits: SHA-256 of "<goalId>:<requestedAt>". `goal_id` must be 1-64 bytes,
// an ASCII letter or digit first, then ASCII letters, digits, "_" or "-"; `requested_at` must
// not be 0. Failure: ROUND_IDENTITY_INVALID_TEXT. Any thread.
Result<std::string> builder_round_id(std::string_view goal_id, std::uint64_t requested_at);

// A failed BuilderBatchResult made by the runner: conflicted, merged, noop and workers empty, ok
// false, `stage`, `message` whole, and `failed` with {reason: message, taskId} for each of the
// first six `task_ids`. Any thread.
Value builder_result_stub(std::string_view stage, std::string_view message,
                          const std::vector<std::string>& task_ids);

// ---------------------------------------------------------------- host scripts

struct HostScript {
    std::string_view name;   // file name in the host folder
    std::string_view bytes;  // written unchanged
};

// The embedded modules of scripts/parallel-host, in the order they are installed: each after the
// modules it imports, the host entry last. Any thread.
std::span<const HostScript> builder_host_scripts();

// Writes `bytes` to `path` (mode 0600) only when the file's bytes differ, through a temporary
// sibling "<name>.<uuid>.tmp" renamed over it (platform::write_file_if_changed). Failure:
// SCRIPT_PREPARE_FAILED_TEXT (writing) or SCRIPT_ACTIVATE_FAILED_TEXT (renaming). Any thread.
Result<void> write_host_script_if_changed(const std::filesystem::path& path,
                                          std::string_view bytes);

// Creates the host folder (mode 0700) below the local data folder and writes `scripts` into it
// in order; the first failure ends it. Returns the host folder. Failure:
// DATA_FOLDER_FAILED_TEXT, SCRIPT_PREPARE_FAILED_TEXT (also for a file where the folder must
// be) or write_host_script_if_changed's texts. Blocking; any thread.
Result<std::filesystem::path> install_builder_host_scripts(const platform::Environment& env,
                                                           std::span<const HostScript> scripts);

// ---------------------------------------------------------------- journal and receipts

// One round's files: the host folder and the round's identity.
struct BuilderRound {
    std::filesystem::path host_dir;
    std::string round_id;
    std::string goal_id;
    std::uint64_t requested_at = 0;

    std::filesystem::path journal_path() const;  // <roundId>.started.json
    std::filesystem::path receipt_path() const;  // <roundId>.result.json
    std::filesystem::path marker_path() const;   // <roundId>.cancel
};

// Milliseconds since the Unix epoch of `clock`'s wall time; 0 before the epoch. Any thread.
std::uint64_t unix_millis_now(const platform::Clock& clock);

// Whether the process `pid` (as a journal records it) still runs the round started at
// `started_at` (Unix milliseconds): 0 and values that do not fit a positive pid_t are not
// running; a zombie is gone; a process that started more than PID_REUSE_SLACK_MILLIS after
// `started_at` holds a reused pid and counts as gone. Any thread.
bool process_is_running(std::uint64_t pid, std::uint64_t started_at);

// Whether a journal's owner is alive: `pid` an integer from 0 below 2^32, the age (now minus
// `startedAt`, 0 for a future one, `startedAt` read as 0 when it is not an unsigned integer) at
// most OWNER_MAX_AGE_MILLIS, and process_is_running. Any thread.
bool journal_owner_alive(const Value& journal, const platform::Clock& clock);

struct StoredReceipt {
    std::string status;  // "complete" or "uncertain"
    Value result;        // always an object
};

// The round's receipt, or none when there is no file. Failure: RECEIPT_READ_FAILED_TEXT,
// RECEIPT_CORRUPTED_TEXT, RECEIPT_MISMATCH_TEXT, RECEIPT_RESULT_INVALID_TEXT. Any thread.
Result<std::optional<StoredReceipt>> read_builder_receipt(const BuilderRound& round);

// Publishes the receipt {finishedAt, goalId, requestedAt, result, schema 1, status} from
// <roundId>.result.<uuid>.tmp with a no-replace rename, then flushes the folder. An existing
// receipt is never replaced: RECEIPT_EXISTS_TEXT, and the temporary file is removed. Failure:
// RECEIPT_FOLDER_FAILED_TEXT, RECEIPT_CREATE_FAILED_TEXT, RECEIPT_PERSIST_FAILED_TEXT,
// RECEIPT_EXISTS_TEXT, RECEIPT_FINALIZE_FAILED_TEXT. Any thread.
Result<void> write_builder_receipt(const BuilderRound& round, const platform::Clock& clock,
                                   std::string_view status, const Value& result);

struct BuilderRoundClaim {
    enum class Kind { STORED, CLAIMED, IN_PROGRESS, UNCERTAIN } kind = Kind::CLAIMED;
    Value result;         // stored: the receipt's result
    std::string message;  // uncertain: why
};

// Claims the round: a receipt gives `stored`; otherwise the journal {goalId, pid, requestedAt,
// schema 1, startedAt, status "running"} is published from <roundId>.started.<uuid>.tmp with a
// no-replace rename (the exclusive publication decides between instances): `claimed`. When a
// journal exists: `stored` if a receipt appeared meanwhile, `uncertain` (JOURNAL_MISMATCH_TEXT)
// for another round's journal, `in-progress` while its owner is alive, else `uncertain`
// (JOURNAL_ABANDONED_TEXT). Failure: read_builder_receipt's texts, CLAIM_FAILED_TEXT,
// JOURNAL_WRITE_FAILED_TEXT, JOURNAL_READ_FAILED_TEXT, JOURNAL_INTERRUPTED_TEXT. A failed claim
// leaves no journal. Call with ParallelRunnerState locked. Any thread.
Result<BuilderRoundClaim> claim_builder_round(const BuilderRound& round,
                                              const platform::Clock& clock);

// What is known of the round on disk, creating nothing: {result, status} from a receipt (the
// journal is then not read), {status "missing"}, {status "in-progress"} while the journal's
// owner is alive, or {result: the uncertain stub with JOURNAL_ABANDONED_TEXT, status
// "uncertain"}. Failure: read_builder_receipt's texts, JOURNAL_QUERY_FAILED_TEXT,
// JOURNAL_INTERRUPTED_TEXT, JOURNAL_MISMATCH_TEXT (also for a status other than "running").
// Takes no lock. Any thread.
Result<Value> query_builder_round(const BuilderRound& round, const platform::Clock& clock);

// ---------------------------------------------------------------- host process

// Finds `node` on the PATH of `env`, probes it for version 22 or later, and runs
// `<node> <host_dir>/desktopParallelHost.mjs <marker>` in `project` with `env`, writing the
// compact `request` to its stdin and reading stdout and stderr together until it ends (no time
// limit). Exit 0 must print one JSON object. Failure: NODE_MISSING_TEXT, NODE_PROBE_FAILED_TEXT,
// NODE_TOO_OLD_TEXT, HOST_START_FAILED_TEXT, HOST_SEND_FAILED_TEXT (the tree killed),
// HOST_WAIT_FAILED_TEXT, HOST_REPLY_INVALID_TEXT, HOST_NO_RESULT_TEXT with the redacted stderr.
// Blocking for the whole round; holds no lock; any thread.
Result<Value> run_builder_host(const platform::Environment& env,
                               const std::filesystem::path& host_dir,
                               const std::filesystem::path& marker,
                               const std::filesystem::path& project, const Value& request);

// `text` (decoded lossily as UTF-8) on one line (CR and LF become spaces), with each "Bearer "
// value and each token from a SECRET_KEY_PREFIXES prefix (matched anywhere, case-sensitively)
// up to the next Unicode White_Space replaced by SECRET_MARK, cut to REDACTED_MAX_CHARS scalar
// values. Any thread.
std::string redact_builder_secrets(std::string_view text);

// ---------------------------------------------------------------- the runner

// Runs one round of `request` (a BuilderBatchRequest): checks its identity, `binary` and `cwd`,
// resolves the agent executable and the canonical project folder into the request, installs
// `scripts`, claims the round under the state's lock and runs the host, storing its result (or
// an "uncertain" stub with the redacted host error) as the receipt; the marker and the state's
// entry are removed afterwards. A round already running here or in a live instance answers the
// "in-progress" stub; a stored round answers its stored result. Failure: the texts of the
// request checks, of find_ruvo_binary, of install_builder_host_scripts,
// RUNNER_STATE_POISONED_TEXT, and of claim_builder_round. Blocking for the whole round (up to an
// hour); pool thread.
Result<Value> run_builder_round(AppContext& app, ParallelRunnerState& state, Value request,
                                std::span<const HostScript> scripts = builder_host_scripts());

// ---------------------------------------------------------------- commands

// `run_parallel_builder_batch` (request: any JSON value): run_builder_round with the production
// scripts on the command's pool thread, its texts unchanged; an abnormal end answers the pool's
// description alone. `cancel_parallel_builder_batch` (goalId, requestedAt): writes "cancel" to
// the round's marker (the state's path, else the derived one), replies null.
// `get_parallel_builder_batch_receipt` (goalId, requestedAt): query_builder_round, creating
// nothing. The last two do their file work in the command's task. For add_commands.
std::span<const CommandSpec> parallel_commands();

}  // namespace velmo::parallel
