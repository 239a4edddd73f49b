// The round runner: identity, result stubs, the host scripts and their folder, the runner's
// twenty steps and the state of the rounds this process runs.
#include "parallel/runner.hpp"

#include <fcntl.h>

#include <cerrno>
#include <thread>

#include "contract/records/builder_records.hpp"
#include "lib/app_context.hpp"
#include "platform/app_paths.hpp"
#include "platform/filesystem.hpp"
#include "platform/sha256.hpp"
#include "ruvo/discovery.hpp"
#include "text/unicode.hpp"

namespace velmo::parallel {

namespace fs = std::filesystem;

// Generated from scripts/parallel-host: the module bytes and their names, in install order.
std::string_view embedded_host_script_bytes(int index);
// An empty name ends the list: builder_host_scripts calls this with 0, 1, 2 and so on, and stops
// at the first index whose name is empty.
std::string_view embedded_host_script_name(int index);

namespace {

// Compares raw bytes, so locale plays no part and no byte above 127 counts. builder_round_id uses
// it for the goal id's first byte, and with "_" and "-" for the rest.
bool is_ascii_alnum(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// A text member that is not blank after trimming, kept untrimmed.
std::optional<std::string> nonblank_text(const Value& request, std::string_view key) {
    const Value* value = contract::member_of(request, key);
    // A missing member, a number or any other non-string gives none, the same answer as a blank
    // text, so callers report all of these as missing.
    if (value == nullptr || !value->is_string()) return std::nullopt;
    const auto& text = value->get_ref<const std::string&>();
    if (text::is_blank(text)) return std::nullopt;
    return text;
}

// The first six text members of `taskIds`; none when it is not an array.
std::vector<std::string> stub_task_ids(const Value& request) {
    // Non-string entries are skipped without being counted. For ["a", 3, "b"] the result is {"a",
    // "b"}, and the break stops at six collected strings, not after six entries scanned.
    std::vector<std::string> ids;
    const Value* list = contract::member_of(request, "taskIds");
    if (list == nullptr || !list->is_array()) return ids;
    for (const Value& id : *list) {
        if (ids.size() == MAX_STUB_TASK_IDS) break;
        if (id.is_string()) ids.push_back(id.get<std::string>());
    }
    return ids;
}

}  // namespace

// When app.manage declines the new state, it is discarded and the one app.state yields is
// returned. Callers then share that state's map of rounds.
std::shared_ptr<ParallelRunnerState> manage_parallel_runner_state(AppContext& app) {
    auto state = std::make_shared<ParallelRunnerState>();
    if (!app.manage(state)) return app.state<ParallelRunnerState>();
    return state;
}

// Snapshots the map under the lock, writes each marker outside it, then polls every 20 ms until
// each snapshotted round has left the map or `wait` runs out. A failed marker write is ignored;
// that round is simply waited for until the deadline. With a zero `wait` the markers are written
// and the function returns at once.
void cancel_running_rounds(ParallelRunnerState& state, std::chrono::milliseconds wait) {
    std::vector<std::pair<std::string, fs::path>> running;
    {
        auto rounds = state.rounds.lock_ignoring_poison();
        running.assign(rounds->begin(), rounds->end());
    }
    for (const auto& [round_id, marker] : running) {
        (void)platform::write_file_atomic(marker, CANCEL_MARKER_CONTENT, 0600);
    }
    const auto deadline = std::chrono::steady_clock::now() + wait;
    while (!running.empty() && std::chrono::steady_clock::now() < deadline) {
        {
            auto rounds = state.rounds.lock_ignoring_poison();
            // Entries leave the map through run_builder_round's clean-up. A round claimed after
            // the snapshot is neither marked nor waited for.
            std::erase_if(running,
                          [&](const auto& entry) { return !rounds->contains(entry.first); });
        }
        if (!running.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

Result<fs::path> local_data_folder(const platform::Environment& env) {
    auto paths = platform::AppPaths::from_environment(env);
    if (!paths) return std::unexpected(std::move(paths.error()));
    return paths->local_data_dir;
}

// Example: goal "a_b" with requestedAt 42 hashes the text "a_b:42". "_x" fails the first-byte
// check and a 65-byte id fails the length check. The `valid &&` in the loop condition stops at the
// first bad byte.
Result<std::string> builder_round_id(std::string_view goal_id, std::uint64_t requested_at) {
    bool valid = !goal_id.empty() && goal_id.size() <= MAX_GOAL_ID_BYTES &&
                 is_ascii_alnum(goal_id.front()) && requested_at != 0;
    for (std::size_t i = 1; valid && i < goal_id.size(); ++i) {
        const char c = goal_id[i];
        valid = is_ascii_alnum(c) || c == '_' || c == '-';
    }
    if (!valid) return std::unexpected(std::string(ROUND_IDENTITY_INVALID_TEXT));
    return platform::sha256_hex(std::string(goal_id) + ":" + std::to_string(requested_at));
}

Value builder_result_stub(std::string_view stage, std::string_view message,
                          const std::vector<std::string>& task_ids) {
    contract::BuilderBatchResult stub;
    // The cap holds even when a caller passes more than six ids; each failure reuses the whole
    // message as its reason.
    for (std::size_t i = 0; i < task_ids.size() && i < MAX_STUB_TASK_IDS; ++i) {
        stub.failed.push_back({std::string(message), task_ids[i]});
    }
    stub.message = std::string(message);
    stub.ok = false;
    stub.stage = std::string(stage);
    stub.workers.emplace();
    // The value the receipt and the reply hold; a stub is never deep enough to fail.
    return contract::to_json_value(stub).value();
}

std::span<const HostScript> builder_host_scripts() {
    // The function-local static is built once, on the first call, with initialization the language
    // makes thread-safe. The returned span points into it and stays valid for the rest of the
    // program.
    static const std::vector<HostScript> scripts = [] {
        std::vector<HostScript> list;
        for (int i = 0; !embedded_host_script_name(i).empty(); ++i) {
            list.push_back(HostScript{embedded_host_script_name(i), embedded_host_script_bytes(i)});
        }
        return list;
    }();
    return scripts;
}

Result<void> write_host_script_if_changed(const fs::path& path, std::string_view bytes) {
    auto written = platform::write_file_if_changed(path, bytes, 0600);
    if (written) return {};
    // A failure at the RENAME step reports the activate text; a failure at any other step reports
    // the prepare text. Both are filled with the cause.
    const bool renaming = written.error().step == platform::AtomicWriteStep::RENAME;
    return std::unexpected(
        text::fill(renaming ? SCRIPT_ACTIVATE_FAILED_TEXT : SCRIPT_PREPARE_FAILED_TEXT,
                   written.error().cause));
}

// Works in order: the data folder, the private host folder, then each script. The first failure
// stops the loop, so earlier scripts stay written and later ones are left as they were.
Result<fs::path> install_builder_host_scripts(const platform::Environment& env,
                                              std::span<const HostScript> scripts) {
    auto data = local_data_folder(env);
    if (!data) return std::unexpected(text::fill(DATA_FOLDER_FAILED_TEXT, data.error()));
    const fs::path host_dir = *data / HOST_FOLDER;
    if (auto made = platform::make_private_folder(host_dir); !made)
        return std::unexpected(text::fill(SCRIPT_PREPARE_FAILED_TEXT, made.error()));
    for (const HostScript& script : scripts) {
        auto written = write_host_script_if_changed(host_dir / script.name, script.bytes);
        if (!written) return std::unexpected(std::move(written.error()));
    }
    return host_dir;
}

// Validates the request, installs the scripts, claims the round under the state lock, runs the
// host outside it, stores a receipt, then cleans up. Every path after a successful claim records a
// receipt whose write result is ignored.
Result<Value> run_builder_round(AppContext& app, ParallelRunnerState& state, Value request,
                                std::span<const HostScript> scripts) {
    const platform::Clock& clock = app.clock();
    const platform::Environment& env = app.environment();
    auto fail = [](std::string_view text) { return std::unexpected(std::string(text)); };

    // The request's identity, executable and project folder; nothing is written before the
    // scripts are installed.
    const Value* goal_id = contract::member_of(request, "goalId");
    if (goal_id == nullptr || !goal_id->is_string()) return fail(GOAL_ID_MISSING_TEXT);
    const Value* requested_at = contract::member_of(request, "requestedAt");
    if (requested_at == nullptr || !requested_at->is_number_unsigned())
        return fail(REQUESTED_AT_MISSING_TEXT);
    BuilderRound round;
    round.goal_id = goal_id->get<std::string>();
    round.requested_at = requested_at->get<std::uint64_t>();
    auto round_id = builder_round_id(round.goal_id, round.requested_at);
    if (!round_id) return std::unexpected(std::move(round_id.error()));
    round.round_id = std::move(*round_id);
    auto binary = nonblank_text(request, "binary");
    if (!binary) return fail(BINARY_MISSING_TEXT);
    auto cwd = nonblank_text(request, "cwd");
    if (!cwd) return fail(CWD_MISSING_TEXT);
    // Any failure to resolve the folder reports CWD_INACCESSIBLE_TEXT. A failing is_directory
    // call, seen through `ec`, reports CWD_NOT_FOLDER_TEXT.
    auto project = platform::canonical_path(*cwd);
    if (!project) return fail(CWD_INACCESSIBLE_TEXT);
    std::error_code ec;
    if (!fs::is_directory(*project, ec)) return fail(CWD_NOT_FOLDER_TEXT);
    auto resolved = ruvo::find_ruvo_binary(ruvo::RuvoSystem{env}, *binary);
    if (!resolved) return std::unexpected(std::move(resolved.error()));
    // The host receives the resolved binary and the canonical project folder, not the texts the
    // caller sent.
    request["binary"] = resolved->binary;
    request["cwd"] = project->string();

    auto host_dir = install_builder_host_scripts(env, scripts);
    if (!host_dir) return std::unexpected(std::move(host_dir.error()));
    round.host_dir = *host_dir;
    const fs::path marker = round.marker_path();
    const std::vector<std::string> task_ids = stub_task_ids(request);
    auto in_progress = [&] {
        return builder_result_stub(STAGE_IN_PROGRESS, ROUND_RUNNING_HERE_TEXT, task_ids);
    };

    // The check for a round running here and the claim are one step for the process.
    {
        // An empty lock result means the state is poisoned.
        auto rounds = state.rounds.lock();
        if (!rounds) return fail(RUNNER_STATE_POISONED_TEXT);
        // Holding one lock across this check, the claim and the emplace keeps two threads of this
        // process from both claiming the same round. A round already in the map answers
        // in-progress without touching the disk.
        if ((*rounds)->contains(round.round_id)) return in_progress();
        auto claim = claim_builder_round(round, clock);
        if (!claim) return std::unexpected(std::move(claim.error()));
        switch (claim->kind) {
            case BuilderRoundClaim::Kind::STORED:
                return std::move(claim->result);
            case BuilderRoundClaim::Kind::IN_PROGRESS:
                return in_progress();
            case BuilderRoundClaim::Kind::UNCERTAIN: {
                // Storing the uncertain stub as a receipt makes later claims of this round answer
                // `stored` with the same stub.
                Value stub = builder_result_stub(STAGE_UNCERTAIN, claim->message, task_ids);
                (void)write_builder_receipt(round, clock, STATUS_UNCERTAIN, stub);
                return stub;
            }
            case BuilderRoundClaim::Kind::CLAIMED:
                (*rounds)->emplace(round.round_id, marker);
                break;
        }
    }

    Value answer;
    // The host runs without the state lock, so other rounds and cancel_running_rounds can proceed
    // meanwhile.
    auto hosted = run_builder_host(env, round.host_dir, marker, *project, request);
    if (hosted) {
        answer = std::move(*hosted);
        (void)write_builder_receipt(round, clock, STATUS_COMPLETE, answer);
    } else {
        // The host's error is redacted before it enters the stub, the receipt and the reply.
        std::string message =
            std::string(ROUND_UNVERIFIED_PREFIX) + redact_builder_secrets(hosted.error());
        answer = builder_result_stub(STAGE_UNCERTAIN, message, task_ids);
        (void)write_builder_receipt(round, clock, STATUS_UNCERTAIN, answer);
    }

    // Clean-up: the marker, then the entry (left alone when the state is poisoned).
    fs::remove(marker, ec);
    // The marker is removed first, with `ec` so that a missing marker is no error. A canceller
    // therefore sees the round leave the map only once its marker is gone. If the state is
    // poisoned the entry stays, and later calls for this id in this process answer in-progress.
    if (auto rounds = state.rounds.lock()) (*rounds)->erase(round.round_id);
    return answer;
}

}  // namespace velmo::parallel
