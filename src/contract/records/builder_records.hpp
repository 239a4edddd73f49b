#pragma once

// The Builder round as its four parties speak it: the goal extension asks for a round in a
// notice, the page hands it to `run_parallel_builder_batch`, the back end runs the Builder host
// and keeps its answer as the round's receipt. Declared here once: the request, the batch result
// with its lists, the receipt, the journal and the receipt query; the roles, the notice prefixes
// and the goal limits every party applies. The build writes the TypeScript records and the
// scripts' constants from this header (tools/contract_gen).
//
// The result, receipt and journal are written with their keys in ascending order (as the back
// end's values write them), so each record's fields are declared in that order. A member the
// writer left out stays out (`omitted_field`): the host's results tell an absent member from
// null. Plain values: any thread, no locks.

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "contract/json.hpp"
#include "contract/narrow_kinds.hpp"

namespace velmo::contract {

// ---------------------------------------------------------------- notices and limits

// The prefixes of the goal extension's notices: its goal state, a round it asks for and a round
// it cancels. The rest of the notice is one JSON value.
inline constexpr std::string_view GOAL_STATE_NOTICE = "RUVO_RORUVO_GOAL_STATE:";
inline constexpr std::string_view PARALLEL_REQUEST_NOTICE = "RUVO_RORUVO_PARALLEL_REQUEST:";
inline constexpr std::string_view PARALLEL_CANCEL_NOTICE = "RUVO_RORUVO_PARALLEL_CANCEL:";

// What one goal may hold and spend.
struct GoalLimits {
    std::size_t maxObjectiveChars;
    std::size_t maxEvidenceItems;
    std::size_t maxContinuations;
    std::size_t maxGoalDelegations;
    std::size_t maxParallelTasks;         // tasks in one plain batch
    std::size_t maxParallelTasksPerGoal;  // plain batch tasks over the goal's life
    std::size_t maxBuilderTasksPerGoal;   // Builder tasks over the goal's life
    std::size_t maxBuilderRounds;
    std::size_t minGoalDurationSeconds;
    std::size_t maxGoalDurationSeconds;
};
inline constexpr GoalLimits GOAL_LIMITS{
    .maxObjectiveChars = 8000,
    .maxEvidenceItems = 20,
    .maxContinuations = 8,
    .maxGoalDelegations = 2,
    .maxParallelTasks = 6,
    .maxParallelTasksPerGoal = 6,
    .maxBuilderTasksPerGoal = 18,
    .maxBuilderRounds = 3,
    .minGoalDurationSeconds = 60,
    .maxGoalDurationSeconds = 7200,
};

// A Builder role: its id (the auto router ranks models for the same ids), whether its worker
// writes changes or only reports an analysis, whether it judges the writers' candidate (a
// reviewer) and whether it explores before anything is written (discovery), and the skills its
// worker loads: folder names of the built-in pack, kept exactly as the pack names them (unused
// places empty).
struct BuilderRole {
    std::string_view id;
    bool changes;
    bool review;
    bool discovery;
    std::array<std::string_view, 3> skills;
};
inline constexpr std::array<BuilderRole, 13> BUILDER_ROLES{{
    {"product", false, false, true, {"01-po-feature-spec"}},
    {"design", false, false, true, {"02-ui-ux-design", "29-design-intelligence", "52-ui-polish"}},
    {"planning", false, false, true, {"01-po-feature-spec", "38-architecture-deepener"}},
    {"implementation", true, false, false, {"03-backend-api", "04-frontend-integration"}},
    {"frontend",
     true,
     false,
     false,
     {"04-frontend-integration", "56-responsive-conversion", "22-accessibility-specialist"}},
    {"backend", true, false, false, {"03-backend-api", "06-security-review"}},
    {"review", false, true, false, {"11-reviewer", "53-doubt-driven-review"}},
    {"testing", false, true, false, {"05-qa-testing", "37-tdd-engineer"}},
    {"seo", false, true, false, {"14-seo-specialist"}},
    {"accessibility",
     false,
     true,
     false,
     {"22-accessibility-specialist", "56-responsive-conversion"}},
    {"security", false, true, false, {"06-security-review"}},
    {"research", false, false, true, {"48-research-prep"}},
    {"documentation", true, false, false, {"10-documenter"}},
}};

// ---------------------------------------------------------------- request

// One task of a round as the goal extension plans it.
struct BuilderTask {
    std::string id;
    std::optional<std::string> objective;
    std::optional<std::string> role;
    std::optional<std::string> outputMode;  // "analysis" or "changes"
    std::optional<std::vector<std::string>> skills;
    std::optional<std::string> model;
    std::optional<std::string> thinking;
    std::optional<std::vector<std::string>> files;
    std::optional<std::vector<std::string>> dependsOn;
    std::map<std::string, Value> extra;  // what the plan adds, passed on to the host
};
constexpr auto json_record(std::type_identity<BuilderTask>) {
    using R = BuilderTask;
    return record<R>("BuilderTask", required_field("id", &R::id),
                     omitted_field("objective", &R::objective), omitted_field("role", &R::role),
                     omitted_field("outputMode", &R::outputMode),
                     omitted_field("skills", &R::skills), omitted_field("model", &R::model),
                     omitted_field("thinking", &R::thinking), omitted_field("files", &R::files),
                     omitted_field("dependsOn", &R::dependsOn), catch_all(&R::extra));
}

// What the workers learn of the goal: its objective, criteria, checkpoint and last evidence.
struct BuilderGoalContext {
    std::string objective;
    std::optional<std::string> criteria;
    std::optional<std::string> checkpoint;
    std::optional<std::vector<std::string>> evidence;
};
constexpr auto json_record(std::type_identity<BuilderGoalContext>) {
    using R = BuilderGoalContext;
    return record<R>("BuilderGoalContext", required_field("objective", &R::objective),
                     omitted_field("criteria", &R::criteria),
                     omitted_field("checkpoint", &R::checkpoint),
                     omitted_field("evidence", &R::evidence));
}

// Where a Builder round stopped by its review gate is taken up again.
struct BuilderResume {
    std::optional<std::string> candidateCommit;
    std::optional<std::string> targetBaseCommit;
    std::optional<std::vector<std::string>> recoveryBranches;
};
constexpr auto json_record(std::type_identity<BuilderResume>) {
    using R = BuilderResume;
    return record<R>("BuilderResume", omitted_field("candidateCommit", &R::candidateCommit),
                     omitted_field("targetBaseCommit", &R::targetBaseCommit),
                     omitted_field("recoveryBranches", &R::recoveryBranches));
}

// `run_parallel_builder_batch`'s request, in the goal extension's order: the round's identity,
// its tasks in waves, the validators and the goal's context. The page puts its own project folder
// in `cwd` and adds the agent path; the back end resolves both before the host reads them.
struct BuilderBatchRequest {
    std::string goalId;
    std::string cwd;
    std::uint64_t requestedAt = 0;
    std::vector<BuilderTask> tasks;
    std::vector<std::string> taskIds;
    std::vector<std::vector<std::string>> waves;
    bool builderMode = false;
    std::optional<BuilderResume> builderResume;
    std::vector<std::string> validators;
    BuilderGoalContext goalContext;
    std::optional<std::string> binary;
};
constexpr auto json_record(std::type_identity<BuilderBatchRequest>) {
    using R = BuilderBatchRequest;
    return record<R>(
        "BuilderBatchRequest", required_field("goalId", &R::goalId), required_field("cwd", &R::cwd),
        required_field("requestedAt", &R::requestedAt), required_field("tasks", &R::tasks),
        required_field("taskIds", &R::taskIds), required_field("waves", &R::waves),
        required_field("builderMode", &R::builderMode),
        omitted_field("builderResume", &R::builderResume),
        required_field("validators", &R::validators),
        required_field("goalContext", &R::goalContext), omitted_field("binary", &R::binary));
}

// ---------------------------------------------------------------- batch result

// A task that failed, ended without changes, or was left out: its id and why.
struct BuilderTaskEntry {
    std::string reason;
    std::string taskId;
};
constexpr auto json_record(std::type_identity<BuilderTaskEntry>) {
    using R = BuilderTaskEntry;
    return record<R>("BuilderTaskEntry", required_field("reason", &R::reason),
                     required_field("taskId", &R::taskId));
}

// A task whose commits reached the target branch.
struct BuilderMergedEntry {
    std::optional<std::string> mergeCommit;
    std::optional<std::string> reason;
    std::string taskId;
};
constexpr auto json_record(std::type_identity<BuilderMergedEntry>) {
    using R = BuilderMergedEntry;
    return record<R>("BuilderMergedEntry", omitted_field("mergeCommit", &R::mergeCommit),
                     omitted_field("reason", &R::reason), required_field("taskId", &R::taskId));
}

// A task whose worktree or merge conflicted; its branch is kept for the user.
struct BuilderConflictEntry {
    std::optional<std::string> branch;
    std::optional<std::string> message;
    std::optional<std::string> path;
    std::string reason;
    std::string taskId;
};
constexpr auto json_record(std::type_identity<BuilderConflictEntry>) {
    using R = BuilderConflictEntry;
    return record<R>("BuilderConflictEntry", omitted_field("branch", &R::branch),
                     omitted_field("message", &R::message), omitted_field("path", &R::path),
                     required_field("reason", &R::reason), required_field("taskId", &R::taskId));
}

// A task not run because a task it depends on did not succeed.
struct BuilderSkippedEntry {
    std::string blockedBy;
    std::string reason;
    std::string taskId;
};
constexpr auto json_record(std::type_identity<BuilderSkippedEntry>) {
    using R = BuilderSkippedEntry;
    return record<R>("BuilderSkippedEntry", required_field("blockedBy", &R::blockedBy),
                     required_field("reason", &R::reason), required_field("taskId", &R::taskId));
}

// A kept branch of a round the review gate stopped.
struct BuilderRecoveryEntry {
    std::string branch;
};
constexpr auto json_record(std::type_identity<BuilderRecoveryEntry>) {
    using R = BuilderRecoveryEntry;
    return record<R>("BuilderRecoveryEntry", required_field("branch", &R::branch));
}

// What a worker's run spent, as the agent reported it; a count it did not report is null.
struct BuilderWorkerUsage {
    std::optional<std::optional<NumberAsWritten>> costUsd;
    std::optional<std::optional<NumberAsWritten>> inputTokens;
    std::optional<std::optional<NumberAsWritten>> outputTokens;
    std::optional<std::optional<NumberAsWritten>> totalTokens;
};
constexpr auto json_record(std::type_identity<BuilderWorkerUsage>) {
    using R = BuilderWorkerUsage;
    return record<R>("BuilderWorkerUsage", omitted_field("costUsd", &R::costUsd),
                     omitted_field("inputTokens", &R::inputTokens),
                     omitted_field("outputTokens", &R::outputTokens),
                     omitted_field("totalTokens", &R::totalTokens));
}

// A worker's report. The route's members are null when the route had no value for them; the
// exit code is null for a worker that never ended on its own.
struct BuilderWorkerReport {
    std::optional<std::string> assistantReply;
    std::optional<std::string> branch;
    std::optional<bool> cancelled;
    std::optional<std::optional<std::string>> classifierSource;
    std::optional<std::int64_t> durationMs;
    std::optional<std::optional<std::int64_t>> exitCode;
    std::optional<std::optional<std::string>> model;
    std::optional<std::string> outputMode;
    std::optional<std::string> path;
    std::optional<std::string> reviewVerdict;  // "PASS", "CHANGES" or "BLOCKED"
    std::optional<std::string> role;
    std::optional<std::optional<std::string>> routeReason;
    std::optional<std::optional<NumberAsWritten>> routerCostUsd;
    std::optional<std::vector<std::string>> skillsLoaded;
    std::optional<std::vector<std::string>> skillsMissing;
    std::optional<bool> succeeded;
    std::string taskId;
    std::optional<std::optional<std::string>> thinking;
    std::optional<std::optional<std::string>> tier;
    std::optional<bool> timedOut;
    std::optional<BuilderWorkerUsage> usage;
    std::map<std::string, Value> extra;
};
constexpr auto json_record(std::type_identity<BuilderWorkerReport>) {
    using R = BuilderWorkerReport;
    return record<R>("BuilderWorkerReport", omitted_field("assistantReply", &R::assistantReply),
                     omitted_field("branch", &R::branch), omitted_field("cancelled", &R::cancelled),
                     omitted_field("classifierSource", &R::classifierSource),
                     omitted_field("durationMs", &R::durationMs),
                     omitted_field("exitCode", &R::exitCode), omitted_field("model", &R::model),
                     omitted_field("outputMode", &R::outputMode), omitted_field("path", &R::path),
                     omitted_field("reviewVerdict", &R::reviewVerdict),
                     omitted_field("role", &R::role), omitted_field("routeReason", &R::routeReason),
                     omitted_field("routerCostUsd", &R::routerCostUsd),
                     omitted_field("skillsLoaded", &R::skillsLoaded),
                     omitted_field("skillsMissing", &R::skillsMissing),
                     omitted_field("succeeded", &R::succeeded),
                     required_field("taskId", &R::taskId), omitted_field("thinking", &R::thinking),
                     omitted_field("tier", &R::tier), omitted_field("timedOut", &R::timedOut),
                     omitted_field("usage", &R::usage), catch_all(&R::extra));
}

// One validator's run: its command, exit code (null: it never ended on its own), time and output.
struct BuilderValidationResult {
    std::optional<bool> aborted;
    std::string command;
    std::optional<NumberAsWritten> durationMs;
    std::optional<std::optional<std::int64_t>> exitCode;
    std::optional<std::string> output;
    std::optional<bool> timedOut;
};
constexpr auto json_record(std::type_identity<BuilderValidationResult>) {
    using R = BuilderValidationResult;
    return record<R>("BuilderValidationResult", omitted_field("aborted", &R::aborted),
                     required_field("command", &R::command),
                     omitted_field("durationMs", &R::durationMs),
                     omitted_field("exitCode", &R::exitCode), omitted_field("output", &R::output),
                     omitted_field("timedOut", &R::timedOut));
}

// The validators run over the merged result (or the reviewed candidate, `candidateCommit`).
struct BuilderCombinedValidation {
    std::optional<bool> aborted;
    std::optional<std::string> candidateCommit;
    std::optional<std::string> cwd;
    std::optional<std::string> error;
    std::optional<NumberAsWritten> finishedAt;
    std::optional<bool> passed;
    std::optional<std::vector<BuilderValidationResult>> results;
    std::optional<NumberAsWritten> startedAt;
    std::optional<std::string> status;  // "passed" or "failed"
};
constexpr auto json_record(std::type_identity<BuilderCombinedValidation>) {
    using R = BuilderCombinedValidation;
    return record<R>(
        "BuilderCombinedValidation", omitted_field("aborted", &R::aborted),
        omitted_field("candidateCommit", &R::candidateCommit), omitted_field("cwd", &R::cwd),
        omitted_field("error", &R::error), omitted_field("finishedAt", &R::finishedAt),
        omitted_field("passed", &R::passed), omitted_field("results", &R::results),
        omitted_field("startedAt", &R::startedAt), omitted_field("status", &R::status));
}

// A place in the candidate a reviewer cites.
struct BuilderReviewEvidence {
    std::string description;
    NumberAsWritten line;
    std::string path;
};
constexpr auto json_record(std::type_identity<BuilderReviewEvidence>) {
    using R = BuilderReviewEvidence;
    return record<R>("BuilderReviewEvidence", required_field("description", &R::description),
                     required_field("line", &R::line), required_field("path", &R::path));
}

// A reviewer's receipt at the review gate: its verdict, the commit it says it judged, the
// evidence that holds in the candidate, and whether the receipt counts.
struct BuilderGateReviewer {
    std::optional<std::vector<BuilderReviewEvidence>> evidence;
    std::optional<std::optional<std::string>> evidenceCommit;
    std::optional<std::string> integrityError;
    std::optional<std::string> taskId;
    std::optional<bool> valid;
    std::optional<std::optional<std::string>> verdict;  // "PASS", "CHANGES", "BLOCKED" or null
};
constexpr auto json_record(std::type_identity<BuilderGateReviewer>) {
    using R = BuilderGateReviewer;
    return record<R>("BuilderGateReviewer", omitted_field("evidence", &R::evidence),
                     omitted_field("evidenceCommit", &R::evidenceCommit),
                     omitted_field("integrityError", &R::integrityError),
                     omitted_field("taskId", &R::taskId), omitted_field("valid", &R::valid),
                     omitted_field("verdict", &R::verdict));
}

// The one answer of a round, whatever ended it: `ok` and the `stage` it reached, the tasks
// merged, conflicted, failed and without changes, the workers' reports, and for a Builder round
// the review gate's verdict, its reviewers' receipts, the commits it judged and the branches kept
// for recovery. Members this record does not name are kept after the named ones.
struct BuilderBatchResult {
    std::optional<std::string> builderGate;
    std::optional<bool> cancelled;
    std::optional<std::optional<std::string>> candidateCommit;  // null: no candidate was made
    std::optional<BuilderCombinedValidation> combinedValidation;
    std::vector<BuilderConflictEntry> conflicted;
    std::vector<BuilderTaskEntry> failed;
    std::optional<std::vector<BuilderGateReviewer>> gateReviewers;
    std::vector<BuilderMergedEntry> merged;
    std::optional<std::string> message;
    std::vector<BuilderTaskEntry> noop;
    bool ok = false;
    std::optional<std::vector<BuilderRecoveryEntry>> recovery;
    std::optional<std::vector<BuilderSkippedEntry>> skipped;
    std::optional<std::string> stage;
    std::optional<std::string> targetBaseCommit;
    std::optional<std::vector<BuilderWorkerReport>> workers;
    std::map<std::string, Value> extra;
};
constexpr auto json_record(std::type_identity<BuilderBatchResult>) {
    using R = BuilderBatchResult;
    return record<R>(
        "BuilderBatchResult", omitted_field("builderGate", &R::builderGate),
        omitted_field("cancelled", &R::cancelled),
        omitted_field("candidateCommit", &R::candidateCommit),
        omitted_field("combinedValidation", &R::combinedValidation),
        defaulted_field("conflicted", &R::conflicted), defaulted_field("failed", &R::failed),
        omitted_field("gateReviewers", &R::gateReviewers), defaulted_field("merged", &R::merged),
        omitted_field("message", &R::message), defaulted_field("noop", &R::noop),
        required_field("ok", &R::ok), omitted_field("recovery", &R::recovery),
        omitted_field("skipped", &R::skipped), omitted_field("stage", &R::stage),
        omitted_field("targetBaseCommit", &R::targetBaseCommit),
        omitted_field("workers", &R::workers), catch_all(&R::extra));
}

// ---------------------------------------------------------------- journal and receipt

// `<roundId>.started.json`: the round was claimed by the process `pid`.
struct BuilderJournal {
    std::string goalId;
    std::uint64_t pid = 0;
    std::uint64_t requestedAt = 0;
    std::uint64_t schema = 1;
    std::uint64_t startedAt = 0;
    std::string status;  // "running"
};
constexpr auto json_record(std::type_identity<BuilderJournal>) {
    using R = BuilderJournal;
    return record<R>(
        "BuilderJournal", required_field("goalId", &R::goalId), required_field("pid", &R::pid),
        required_field("requestedAt", &R::requestedAt), required_field("schema", &R::schema),
        required_field("startedAt", &R::startedAt), required_field("status", &R::status));
}

// `<roundId>.result.json`: the round's final result, kept for good.
struct BuilderReceipt {
    std::uint64_t finishedAt = 0;
    std::string goalId;
    std::uint64_t requestedAt = 0;
    BuilderBatchResult result;
    std::uint64_t schema = 1;
    std::string status;  // "complete" or "uncertain"
};
constexpr auto json_record(std::type_identity<BuilderReceipt>) {
    using R = BuilderReceipt;
    return record<R>("BuilderReceipt", required_field("finishedAt", &R::finishedAt),
                     required_field("goalId", &R::goalId),
                     required_field("requestedAt", &R::requestedAt),
                     required_field("result", &R::result), required_field("schema", &R::schema),
                     required_field("status", &R::status));
}

// `get_parallel_builder_batch_receipt`'s reply: a stored or settled result with its status
// ("complete" or "uncertain"), or the status alone ("missing", "in-progress").
struct BuilderRoundQuery {
    std::optional<BuilderBatchResult> result;
    std::string status;
};
constexpr auto json_record(std::type_identity<BuilderRoundQuery>) {
    using R = BuilderRoundQuery;
    return record<R>("BuilderRoundQuery", omitted_field("result", &R::result),
                     required_field("status", &R::status));
}

}  // namespace velmo::contract
