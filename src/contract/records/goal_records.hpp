/*
 * Gives each goal record a constexpr json_record that lists its JSON keys through record<R>, with
 * required_field for the few keys a record cannot lack and omitted_field for the rest. GoalState
 * is the root record. It nests GoalValidation (per-command results and a workspace fingerprint),
 * GoalBatch (planned tasks plus a GoalBatchResult carrying worker reports and a combined
 * GoalValidation), GoalProgram, and GoalBuilder with its roster. Fields drawn from a closed set of
 * texts are typed OneOf over the constexpr arrays declared here, so those arrays are where each
 * set of accepted texts is kept. BUILDER_ROLE_IDS is computed from BUILDER_ROLES in
 * builder_records.hpp, so roster roles follow that list without being copied by hand.
 */
#pragma once

// The goal as the page sees it: what the page keeps of the goal extension's state notice once
// each field is read (a field of the wrong kind dropped, texts and lists cut), in the order the
// page writes it. The goal extension's record carries more (its counters, retry keys, the
// program it runs); those members are left unread here. The build writes these records as the
// page's TypeScript types and the status list for the page and the scripts (tools/contract_gen).
// Plain values: any thread, no locks.

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "contract/json.hpp"
#include "contract/narrow_kinds.hpp"
#include "contract/records/builder_records.hpp"

namespace velmo::contract {

// A goal's statuses; "idle" is no goal's status but the notice that clears it.
inline constexpr std::array<std::string_view, 11> GOAL_STATUSES{
    "active",
    "paused",
    "stopped",
    "blocked",
    "budget-limited",
    "complete-pending-validation",
    "validation-running",
    "validation-failed",
    "validation-stale",
    "validated",
    "manual-confirmed",
};
// The goal extension's written order of a new goal's fields (fields added by later transitions
// follow in the order they were added).
inline constexpr std::array<std::string_view, 26> GOAL_RECORD_FIELDS{
    "schema",
    "id",
    "status",
    "objective",
    "criteria",
    "cwd",
    "validators",
    "checkpoint",
    "evidence",
    "continuations",
    "maxContinuations",
    "maxDelegations",
    "delegationsUsed",
    "parallelTasksUsed",
    "builder",
    "stagnantContinuations",
    "progressRevision",
    "consumedProgressRevision",
    "repeatedFailureCount",
    "startedAt",
    "maxDurationSeconds",
    "elapsedSeconds",
    "activeSince",
    "updatedAt",
    "idempotencyKeys",
    "program",
};
// The size of each of these arrays is written by hand. An extra initializer fails to compile, but
// a missing one silently leaves an empty string_view at the end, so a size must change together
// with its list.
inline constexpr std::array<std::string_view, 4> GOAL_VALIDATION_STATUSES{"running", "passed",
                                                                          "failed", "stale"};
// Only GoalBatch::status uses this list, and that member is optional and omitted_field, so a batch
// may also carry no status at all.
inline constexpr std::array<std::string_view, 2> GOAL_BATCH_STATUSES{"pending-host", "done"};
// The review gate's last verdict on a Builder goal.
inline constexpr std::array<std::string_view, 5> BUILDER_GATES{
    "pending", "review-passed", "changes-required", "blocked", "missing-review-verdict"};
// Used by GoalWorkerReport::reviewVerdict. These are upper-case words, while BUILDER_GATES spells
// outcomes in lower-case hyphenated form ("review-passed", "changes-required"), so a verdict text
// is not one of the gate texts as it stands.
inline constexpr std::array<std::string_view, 3> REVIEW_VERDICTS{"PASS", "CHANGES", "BLOCKED"};
// One entry only, so "sha256" is the sole text listed for GoalWorkspaceFingerprint::algorithm.
inline constexpr std::array<std::string_view, 1> FINGERPRINT_ALGORITHMS{"sha256"};
// An immediately invoked lambda copies BUILDER_ROLES[i].id into slot i, so the ids keep the order
// and count of BUILDER_ROLES; with three roles, out holds exactly their three ids. Being inline
// constexpr, this needs BUILDER_ROLES and each id to be usable in a constant expression.
inline constexpr auto BUILDER_ROLE_IDS = [] {
    std::array<std::string_view, BUILDER_ROLES.size()> out{};
    for (std::size_t i = 0; i < BUILDER_ROLES.size(); ++i) out[i] = BUILDER_ROLES[i].id;
    return out;
}();

using Number = NumberAsWritten;

// ---------------------------------------------------------------- validation

struct GoalValidationResult {
    std::string command;
    std::optional<std::int64_t> exitCode;  // null: the validator never ended on its own
    std::optional<bool> timedOut;
    std::optional<bool> aborted;
    std::optional<Number> durationMs;
    std::optional<std::string> output;
};
// command and exitCode are the two required_field keys. exitCode is declared required even though
// its type admits null, and it is the only member here paired that way; the other four are
// omitted_field.
constexpr auto json_record(std::type_identity<GoalValidationResult>) {
    using R = GoalValidationResult;
    return record<R>("GoalValidationResult", required_field("command", &R::command),
                     required_field("exitCode", &R::exitCode),
                     omitted_field("timedOut", &R::timedOut), omitted_field("aborted", &R::aborted),
                     omitted_field("durationMs", &R::durationMs),
                     omitted_field("output", &R::output));
}

// The digest of the workspace a validation ran over.
struct GoalWorkspaceFingerprint {
    OneOf<FINGERPRINT_ALGORITHMS> algorithm;
    std::string digest;
    std::uint64_t files = 0;
    std::uint64_t bytes = 0;
};
// All four keys are required_field, unlike the enclosing GoalValidation, whose members are all
// omitted_field. files and bytes start at 0 until read.
constexpr auto json_record(std::type_identity<GoalWorkspaceFingerprint>) {
    using R = GoalWorkspaceFingerprint;
    return record<R>("GoalWorkspaceFingerprint", required_field("algorithm", &R::algorithm),
                     required_field("digest", &R::digest), required_field("files", &R::files),
                     required_field("bytes", &R::bytes));
}

// Every member is optional and omitted_field. The same record serves both GoalState::validation
// and GoalBatchResult::combinedValidation, so changing it changes both places.
struct GoalValidation {
    // Tied to GOAL_VALIDATION_STATUSES ("running", "passed", …). This is a different set from the
    // goal-level "validation-running" or "validation-failed" texts in GOAL_STATUSES.
    std::optional<OneOf<GOAL_VALIDATION_STATUSES>> status;
    std::optional<std::string> cwd;
    std::optional<Number> startedAt;
    std::optional<Number> finishedAt;
    std::optional<bool> passed;
    std::optional<std::string> error;
    std::optional<std::vector<GoalValidationResult>> results;
    std::optional<GoalWorkspaceFingerprint> workspaceFingerprint;
};
constexpr auto json_record(std::type_identity<GoalValidation>) {
    using R = GoalValidation;
    return record<R>("GoalValidation", omitted_field("status", &R::status),
                     omitted_field("cwd", &R::cwd), omitted_field("startedAt", &R::startedAt),
                     omitted_field("finishedAt", &R::finishedAt),
                     omitted_field("passed", &R::passed), omitted_field("error", &R::error),
                     omitted_field("results", &R::results),
                     omitted_field("workspaceFingerprint", &R::workspaceFingerprint));
}

// ---------------------------------------------------------------- a round's batch

struct GoalTaskEntry {
    std::string taskId;
    std::string reason;
};
// Shared by the merged, conflicted, failed and noop lists of GoalBatchResult; both keys are
// required.
constexpr auto json_record(std::type_identity<GoalTaskEntry>) {
    using R = GoalTaskEntry;
    return record<R>("GoalTaskEntry", required_field("taskId", &R::taskId),
                     required_field("reason", &R::reason));
}

// Has the same two keys as GoalTaskEntry plus blockedBy, and all three are required. Only
// GoalBatchResult::skipped uses it.
struct GoalSkippedEntry {
    std::string taskId;
    std::string reason;
    std::string blockedBy;
};
constexpr auto json_record(std::type_identity<GoalSkippedEntry>) {
    using R = GoalSkippedEntry;
    return record<R>("GoalSkippedEntry", required_field("taskId", &R::taskId),
                     required_field("reason", &R::reason),
                     required_field("blockedBy", &R::blockedBy));
}

// All four counters are optional Numbers declared omitted_field, so a usage object may lack any of
// them.
struct GoalWorkerUsage {
    std::optional<Number> inputTokens;
    std::optional<Number> outputTokens;
    std::optional<Number> totalTokens;
    std::optional<Number> costUsd;
};
constexpr auto json_record(std::type_identity<GoalWorkerUsage>) {
    using R = GoalWorkerUsage;
    return record<R>("GoalWorkerUsage", omitted_field("inputTokens", &R::inputTokens),
                     omitted_field("outputTokens", &R::outputTokens),
                     omitted_field("totalTokens", &R::totalTokens),
                     omitted_field("costUsd", &R::costUsd));
}

// A worker's report as the card shows it: the route's members the host wrote as null are absent.
struct GoalWorkerReport {
    // taskId is the only required key among the fifteen members; the other fourteen are
    // omitted_field.
    std::string taskId;
    // role is a plain string here, not OneOf<BUILDER_ROLE_IDS> as in GoalRosterEntry, so no role
    // list constrains it.
    std::optional<std::string> role;
    std::optional<std::string> outputMode;
    std::optional<std::vector<std::string>> skillsLoaded;
    std::optional<std::vector<std::string>> skillsMissing;
    std::optional<OneOf<REVIEW_VERDICTS>> reviewVerdict;
    std::optional<bool> succeeded;
    std::optional<std::string> model;
    std::optional<std::string> tier;
    std::optional<std::string> thinking;
    std::optional<std::string> classifierSource;
    std::optional<Number> routerCostUsd;
    std::optional<std::string> routeReason;
    std::optional<std::string> assistantReply;
    std::optional<GoalWorkerUsage> usage;
};
constexpr auto json_record(std::type_identity<GoalWorkerReport>) {
    using R = GoalWorkerReport;
    return record<R>("GoalWorkerReport", required_field("taskId", &R::taskId),
                     omitted_field("role", &R::role), omitted_field("outputMode", &R::outputMode),
                     omitted_field("skillsLoaded", &R::skillsLoaded),
                     omitted_field("skillsMissing", &R::skillsMissing),
                     omitted_field("reviewVerdict", &R::reviewVerdict),
                     omitted_field("succeeded", &R::succeeded), omitted_field("model", &R::model),
                     omitted_field("tier", &R::tier), omitted_field("thinking", &R::thinking),
                     omitted_field("classifierSource", &R::classifierSource),
                     omitted_field("routerCostUsd", &R::routerCostUsd),
                     omitted_field("routeReason", &R::routeReason),
                     omitted_field("assistantReply", &R::assistantReply),
                     omitted_field("usage", &R::usage));
}

// A round's result as the card shows it: the host's BuilderBatchResult cut to what it reads.
struct GoalBatchResult {
    // ok is the only required key and starts as false. The other ten members are optional and
    // omitted_field.
    bool ok = false;
    std::optional<std::string> stage;
    std::optional<bool> cancelled;
    std::optional<std::string> message;
    std::optional<std::vector<GoalTaskEntry>> merged;
    std::optional<std::vector<GoalTaskEntry>> conflicted;
    std::optional<std::vector<GoalTaskEntry>> failed;
    std::optional<std::vector<GoalTaskEntry>> noop;
    std::optional<std::vector<GoalSkippedEntry>> skipped;
    std::optional<std::vector<GoalWorkerReport>> workers;
    // Reuses GoalValidation, so it has the same all-optional shape as the goal's own validation.
    std::optional<GoalValidation> combinedValidation;
};
constexpr auto json_record(std::type_identity<GoalBatchResult>) {
    using R = GoalBatchResult;
    return record<R>("GoalBatchResult", required_field("ok", &R::ok),
                     omitted_field("stage", &R::stage), omitted_field("cancelled", &R::cancelled),
                     omitted_field("message", &R::message), omitted_field("merged", &R::merged),
                     omitted_field("conflicted", &R::conflicted),
                     omitted_field("failed", &R::failed), omitted_field("noop", &R::noop),
                     omitted_field("skipped", &R::skipped), omitted_field("workers", &R::workers),
                     omitted_field("combinedValidation", &R::combinedValidation));
}

// A planned task as the card shows it.
struct GoalBatchTask {
    // id is the only required key of the nine members.
    std::string id;
    std::optional<std::string> objective;
    // As in GoalWorkerReport, role is an unconstrained string rather than a BUILDER_ROLE_IDS
    // value.
    std::optional<std::string> role;
    std::optional<std::string> outputMode;
    std::optional<std::vector<std::string>> skills;
    std::optional<std::string> model;
    std::optional<std::string> thinking;
    std::optional<std::vector<std::string>> files;
    std::optional<std::vector<std::string>> dependsOn;
};
constexpr auto json_record(std::type_identity<GoalBatchTask>) {
    using R = GoalBatchTask;
    return record<R>("GoalBatchTask", required_field("id", &R::id),
                     omitted_field("objective", &R::objective), omitted_field("role", &R::role),
                     omitted_field("outputMode", &R::outputMode),
                     omitted_field("skills", &R::skills), omitted_field("model", &R::model),
                     omitted_field("thinking", &R::thinking), omitted_field("files", &R::files),
                     omitted_field("dependsOn", &R::dependsOn));
}

// The goal's current batch: planned, handed to the host, or done with its result.
struct GoalBatch {
    std::optional<OneOf<GOAL_BATCH_STATUSES>> status;
    std::optional<Number> requestedAt;
    std::optional<bool> recoveryRequired;
    std::optional<Number> builderRound;
    std::optional<std::vector<std::string>> taskIds;
    // A list of lists of strings, one level deeper than taskIds. The record does not check any
    // link between waves, taskIds and tasks.
    std::optional<std::vector<std::vector<std::string>>> waves;
    std::optional<std::vector<GoalBatchTask>> tasks;
    std::optional<GoalBatchResult> result;
};
// Every member is optional and omitted_field, so a batch that has only a status, or only a result,
// still fits this record.
constexpr auto json_record(std::type_identity<GoalBatch>) {
    using R = GoalBatch;
    return record<R>("GoalBatch", omitted_field("status", &R::status),
                     omitted_field("requestedAt", &R::requestedAt),
                     omitted_field("recoveryRequired", &R::recoveryRequired),
                     omitted_field("builderRound", &R::builderRound),
                     omitted_field("taskIds", &R::taskIds), omitted_field("waves", &R::waves),
                     omitted_field("tasks", &R::tasks), omitted_field("result", &R::result));
}

// ---------------------------------------------------------------- program and Builder

struct GoalProgram {
    std::optional<std::string> programId;
    std::optional<std::string> name;
    std::optional<std::string> rootObjective;
    // currentStepId and steps are required, while the three naming members are omitted_field.
    // Nothing here checks that currentStepId appears in steps.
    std::string currentStepId;
    std::vector<std::string> steps;
};
constexpr auto json_record(std::type_identity<GoalProgram>) {
    using R = GoalProgram;
    return record<R>(
        "GoalProgram", omitted_field("programId", &R::programId), omitted_field("name", &R::name),
        omitted_field("rootObjective", &R::rootObjective),
        required_field("currentStepId", &R::currentStepId), required_field("steps", &R::steps));
}

// One member of a Builder goal's team.
struct GoalRosterEntry {
    std::string id;
    // Tied to BUILDER_ROLE_IDS, so a role added to BUILDER_ROLES widens this set with no edit in
    // this file.
    OneOf<BUILDER_ROLE_IDS> role;
    std::optional<std::string> model;
    // thinking is required, while model may be absent.
    std::string thinking;
    std::optional<std::vector<std::string>> scope;
};
constexpr auto json_record(std::type_identity<GoalRosterEntry>) {
    using R = GoalRosterEntry;
    return record<R>("GoalRosterEntry", required_field("id", &R::id),
                     required_field("role", &R::role), omitted_field("model", &R::model),
                     required_field("thinking", &R::thinking), omitted_field("scope", &R::scope));
}

struct GoalBuilder {
    // Typed Fixed<true> rather than bool. Because GoalState::builder is optional, the type offers
    // no way to hold a builder with enabled false; a goal without Builder simply lacks the member.
    Fixed<true> enabled;
    Number maxRounds;
    // maxRounds and roundsUsed are both required. The record does not check that roundsUsed stays
    // within maxRounds.
    Number roundsUsed;
    std::optional<std::vector<GoalRosterEntry>> roster;
    // Tied to BUILDER_GATES, whose texts differ from the REVIEW_VERDICTS carried in worker
    // reports.
    std::optional<OneOf<BUILDER_GATES>> lastGate;
    std::optional<BuilderResume> resume;
};
constexpr auto json_record(std::type_identity<GoalBuilder>) {
    using R = GoalBuilder;
    return record<R>("GoalBuilder", required_field("enabled", &R::enabled),
                     required_field("maxRounds", &R::maxRounds),
                     required_field("roundsUsed", &R::roundsUsed),
                     omitted_field("roster", &R::roster), omitted_field("lastGate", &R::lastGate),
                     omitted_field("resume", &R::resume));
}

// ---------------------------------------------------------------- the goal

struct GoalState {
    // Typed Fixed<std::uint64_t{1}>, which matches "schema" leading GOAL_RECORD_FIELDS.
    Fixed<std::uint64_t{1}> schema;
    std::string id;
    // Tied to GOAL_STATUSES, which leaves out "idle".
    OneOf<GOAL_STATUSES> status;
    std::string objective;
    std::optional<Number> startedAt;
    std::optional<std::string> cwd;
    std::optional<std::string> criteria;
    std::optional<std::vector<std::string>> validators;
    std::optional<std::string> checkpoint;
    std::optional<std::vector<std::string>> evidence;
    std::optional<Number> continuations;
    std::optional<Number> maxContinuations;
    // delegationsUsed comes before maxDelegations here, the reverse of their order in
    // GOAL_RECORD_FIELDS.
    std::optional<Number> delegationsUsed;
    std::optional<Number> maxDelegations;
    std::optional<Number> parallelTasksUsed;
    std::optional<Number> elapsedSeconds;
    std::optional<Number> maxDurationSeconds;
    // pauseReason, manualConfirmedAt, validation and parallelBatch are absent from
    // GOAL_RECORD_FIELDS, which lists only a new goal's fields.
    std::optional<std::string> pauseReason;
    std::optional<Number> updatedAt;
    std::optional<Number> manualConfirmedAt;
    std::optional<GoalValidation> validation;
    std::optional<GoalBatch> parallelBatch;
    std::optional<GoalProgram> program;
    std::optional<GoalBuilder> builder;
};
// The four required keys are schema, id, status and objective; the other twenty are omitted_field.
// Keys follow the page's order, not GOAL_RECORD_FIELDS: startedAt is fifth here but twentieth
// there. Six entries of that list have no member here: stagnantContinuations, progressRevision,
// consumedProgressRevision, repeatedFailureCount, activeSince and idempotencyKeys.
constexpr auto json_record(std::type_identity<GoalState>) {
    using R = GoalState;
    return record<R>(
        "GoalState", required_field("schema", &R::schema), required_field("id", &R::id),
        required_field("status", &R::status), required_field("objective", &R::objective),
        omitted_field("startedAt", &R::startedAt), omitted_field("cwd", &R::cwd),
        omitted_field("criteria", &R::criteria), omitted_field("validators", &R::validators),
        omitted_field("checkpoint", &R::checkpoint), omitted_field("evidence", &R::evidence),
        omitted_field("continuations", &R::continuations),
        omitted_field("maxContinuations", &R::maxContinuations),
        omitted_field("delegationsUsed", &R::delegationsUsed),
        omitted_field("maxDelegations", &R::maxDelegations),
        omitted_field("parallelTasksUsed", &R::parallelTasksUsed),
        omitted_field("elapsedSeconds", &R::elapsedSeconds),
        omitted_field("maxDurationSeconds", &R::maxDurationSeconds),
        omitted_field("pauseReason", &R::pauseReason), omitted_field("updatedAt", &R::updatedAt),
        omitted_field("manualConfirmedAt", &R::manualConfirmedAt),
        omitted_field("validation", &R::validation),
        omitted_field("parallelBatch", &R::parallelBatch), omitted_field("program", &R::program),
        omitted_field("builder", &R::builder));
}

}  // namespace velmo::contract
