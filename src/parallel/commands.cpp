// The Builder commands, as typed rows. The cancel and receipt commands do their short file work
// in the command's own task; the run command holds its pool thread for the whole round.
#include "background/run_blocking.hpp"
#include "contract/records/builder_records.hpp"
#include "contract/records/runtime_records.hpp"
#include "lib/typed_command.hpp"
#include "parallel/runner.hpp"
#include "platform/filesystem.hpp"
#include "text/unicode.hpp"

namespace velmo::parallel {

namespace fs = std::filesystem;

namespace {

// The host folder that the runner uses, or CANCEL_DATA_FOLDER_TEXT.
Result<fs::path> host_folder(const platform::Environment& env) {
    auto data = local_data_folder(env);
    if (!data) return std::unexpected(text::fill(CANCEL_DATA_FOLDER_TEXT, data.error()));
    return *data / HOST_FOLDER;
}

Result<void> cancel_round(AppContext& app, ParallelRunnerState& state, const std::string& goal_id,
                          std::uint64_t requested_at) {
    auto round_id = builder_round_id(goal_id, requested_at);
    if (!round_id) return std::unexpected(std::move(round_id.error()));
    fs::path marker;
    {
        auto rounds = state.rounds.lock();
        if (!rounds) return std::unexpected(std::string(RUNNER_STATE_POISONED_TEXT));
        if (auto found = (*rounds)->find(*round_id); found != (*rounds)->end()) {
            marker = found->second;
        } else {
            auto dir = host_folder(app.environment());
            if (!dir) return std::unexpected(std::move(dir.error()));
            marker = BuilderRound{*dir, *round_id, goal_id, requested_at}.marker_path();
        }
    }
    if (auto made = platform::make_private_folder(marker.parent_path()); !made)
        return std::unexpected(text::fill(CANCEL_FAILED_TEXT, made.error()));
    if (auto written = platform::write_file_atomic(marker, CANCEL_MARKER_CONTENT, 0600); !written)
        return std::unexpected(text::fill(CANCEL_FAILED_TEXT, written.error()));
    return {};
}

Result<Value> query_round(AppContext& app, const std::string& goal_id, std::uint64_t requested_at) {
    auto round_id = builder_round_id(goal_id, requested_at);
    if (!round_id) return std::unexpected(std::move(round_id.error()));
    auto dir = host_folder(app.environment());
    if (!dir) return std::unexpected(std::move(dir.error()));
    return query_builder_round(BuilderRound{*dir, *round_id, goal_id, requested_at}, app.clock());
}

// The Builder's rounds as the run and cancel commands see them.
struct BuilderState {
    AppContext* app;
    std::shared_ptr<ParallelRunnerState> runner;
};

Result<BuilderState> builder_state_of(CommandCall& call) {
    VELMO_TRY(state, call.state<ParallelRunnerState>("state"));
    return BuilderState{&call.app(), *state};
}

Result<AppContext*> application_of(CommandCall& call) {
    return &call.app();
}

Result<void> cancel_batch(const BuilderState& state, const contract::BuilderRoundArguments& a) {
    return cancel_round(*state.app, *state.runner, a.goalId, a.requestedAt);
}

// The request and the answers pass through as the host and the journal wrote them; their
// records are the page's face of them.
using RoundQuery = contract::Faced<contract::BuilderRoundQuery>;
using BatchRequest = contract::Faced<contract::BuilderBatchRequest>;
using BatchResult = contract::Faced<contract::BuilderBatchResult>;

Result<RoundQuery> batch_receipt(AppContext* const& app, const contract::BuilderRoundArguments& a) {
    VELMO_TRY(query, query_round(*app, a.goalId, a.requestedAt));
    return RoundQuery{std::move(*query)};
}

Result<BatchResult> run_batch(const BuilderState& state, BatchRequest& request) {
    VELMO_TRY(result, run_builder_round(*state.app, *state.runner, std::move(request.value)));
    return BatchResult{std::move(*result)};
}

// The round holds its pool thread to its end; a job that ends abnormally answers the pool's
// description alone, with no prefix of ours.
const CommandSpec COMMANDS[] = {
    request_row<run_batch>("run_parallel_builder_batch",
                           CommandArea(builder_state_of).own_task("")),
    arguments_row<cancel_batch>("cancel_parallel_builder_batch", CommandArea(builder_state_of)),
    arguments_row<batch_receipt>("get_parallel_builder_batch_receipt", CommandArea(application_of)),
};

}  // namespace

std::span<const CommandSpec> parallel_commands() {
    return COMMANDS;
}

}  // namespace velmo::parallel
