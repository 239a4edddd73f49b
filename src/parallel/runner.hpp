// The Builder round runner: one round of a goal's batch runs at most once and always answers
// with a result of the host's shape; the state of the rounds this process runs.
//
// Failures are the Portuguese texts below; "{}" stands for the system's error text.
#pragma once

#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

#include "background/poison_mutex.hpp"
#include "contract/json.hpp"
#include "contract/result.hpp"
#include "parallel/commands.hpp"
#include "parallel/host.hpp"
#include "parallel/round_files.hpp"

namespace velmo::parallel {

using contract::Result;
using contract::Value;

inline constexpr std::string_view RUNNER_STATE_POISONED_TEXT =
    "O estado do executor do Builder ficou indisponível.";
inline constexpr std::string_view GOAL_ID_MISSING_TEXT = "ID do Builder ausente";
inline constexpr std::string_view REQUESTED_AT_MISSING_TEXT = "Data da rodada do Builder ausente";
inline constexpr std::string_view BINARY_MISSING_TEXT = "Executável Ruvo não informado";
inline constexpr std::string_view CWD_MISSING_TEXT = "Pasta do projeto não informada";
inline constexpr std::string_view CWD_INACCESSIBLE_TEXT =
    "A pasta do projeto não existe ou não está acessível.";
inline constexpr std::string_view CWD_NOT_FOLDER_TEXT = "A pasta do projeto não é um diretório.";
inline constexpr std::string_view ROUND_RUNNING_HERE_TEXT =
    "Esta rodada já está em execução em outra janela. A execução existente continua ativa.";
inline constexpr std::string_view ROUND_UNVERIFIED_PREFIX =
    "A rodada terminou sem recibo verificável: ";

inline constexpr std::string_view CANCEL_DATA_FOLDER_TEXT =
    "não foi possível localizar os dados locais do Velmo: {}";
inline constexpr std::string_view CANCEL_FAILED_TEXT =
    "não foi possível sinalizar o cancelamento: {}";

// The rounds this process runs: round id -> its cancel marker path. An entry exists from just
// before a round's host starts until its receipt is written. Poisoned (a holder ended
// abnormally): RUNNER_STATE_POISONED_TEXT.
struct ParallelRunnerState {
    PoisonGuarded<std::unordered_map<std::string, std::filesystem::path>> rounds;
};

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

}  // namespace velmo::parallel
