// The Builder round's files: its identity, the runner's result stubs, the journal that claims a
// round and the receipt that stores its result, read and written so that one round of a goal's
// batch runs at most once, also across a crash, a restart or a second instance.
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

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "contract/json.hpp"
#include "contract/result.hpp"
#include "platform/clock.hpp"

namespace velmo::parallel {

using contract::Result;
using contract::Value;

inline constexpr std::size_t MAX_STUB_TASK_IDS = 6;
inline constexpr std::size_t MAX_GOAL_ID_BYTES = 64;
// A journal older than this is abandoned, whatever process holds its pid now.
inline constexpr std::int64_t OWNER_MAX_AGE_MILLIS = 10'800'000;
// A process that started this much later than the journal holds a reused pid.
inline constexpr std::int64_t PID_REUSE_SLACK_MILLIS = 2'000;
// The longest journal or receipt read; a longer one reads as corrupted.
inline constexpr std::uint64_t MAX_ROUND_FILE_BYTES = 64u * 1024u * 1024u;

inline constexpr std::string_view STAGE_IN_PROGRESS = "in-progress";
inline constexpr std::string_view STAGE_UNCERTAIN = "uncertain";
inline constexpr std::string_view STATUS_COMPLETE = "complete";
inline constexpr std::string_view STATUS_UNCERTAIN = "uncertain";

inline constexpr std::string_view ROUND_IDENTITY_INVALID_TEXT =
    "Identidade da rodada do Builder inválida.";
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

}  // namespace velmo::parallel
