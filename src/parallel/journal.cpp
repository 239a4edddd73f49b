// The round's journal and receipt: exclusive publication, readers, the claim, the query and
// the liveness of a journal's owner.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <limits>

#include "parallel/round_files.hpp"
#include "platform/filesystem.hpp"
#include "platform/process.hpp"
#include "platform/uuid.hpp"
#include "text/system_error.hpp"
#include "text/unicode.hpp"

namespace velmo::parallel {

namespace fs = std::filesystem;

namespace {

// Turns a pattern and an optional cause into an error through text::fill, so each failure path
// below is a single return.
std::unexpected<std::string> fail(std::string_view pattern, std::string_view cause = {}) {
    return std::unexpected(text::fill(pattern, cause));
}

// A JSON integer from 0 to 2^64 - 1 (the reader gives non-negative integers as unsigned).
std::optional<std::uint64_t> as_unsigned(const Value* value) {
    // A negative, fractional or non-number value gives none, so a schema of -1 or 1.0 never
    // matches 1.
    if (value == nullptr || !value->is_number_unsigned()) return std::nullopt;
    return value->get<std::uint64_t>();
}

// A missing member or a non-string is never equal; strings are compared byte for byte.
bool is_text(const Value* value, std::string_view expected) {
    return value != nullptr && value->is_string() &&
           value->get_ref<const std::string&>() == expected;
}

// Whether a journal or receipt belongs to this round: schema 1, same goalId and requestedAt.
bool names_round(const Value& document, const BuilderRound& round) {
    // A missing requestedAt gives none, which never equals the round's value, so the document
    // reads as another round's.
    auto schema = as_unsigned(contract::member_of(document, "schema"));
    auto requested = as_unsigned(contract::member_of(document, "requestedAt"));
    return schema == 1u && is_text(contract::member_of(document, "goalId"), round.goal_id) &&
           requested == round.requested_at;
}

// Writes `bytes` to a new temporary file beside `target`, flushed, and publishes it as
// `target` without ever replacing one; then flushes the folder. The temporary file never stays
// behind, except after a failed rename other than "exists".
enum class PublishStep { CREATE, WRITE, EXISTS, RENAME };
// `step` decides which failure text each caller picks; `cause` carries the system's text for it.
struct PublishFailure {
    PublishStep step;
    std::string cause;
};
// The temporary name is "<temp_stem>.<uuid>.tmp" in the target's own folder, so concurrent writers
// never share a temporary file and the rename stays within one folder.
std::expected<void, PublishFailure> publish_new_file(const fs::path& target, std::string_view bytes,
                                                     std::string_view temp_stem) {
    const fs::path dir = target.parent_path();
    const std::string temp = std::string(temp_stem) + "." + platform::uuid_v4() + ".tmp";
    const fs::path temp_path = dir / temp;
    // Mode 0600 because journals and receipts hold worker replies and validator output.
    auto created = platform::create_file_at(AT_FDCWD, temp_path.native(), 0600);
    if (!created) return std::unexpected(PublishFailure{PublishStep::CREATE, created.error().text});
    platform::UniqueFd fd = std::move(*created);
    auto written = platform::write_all_fd(fd.get(), bytes);
    // The flush runs only after a full write; otherwise `synced` is a default success, so the
    // error reported below is the write's.
    auto synced = written ? platform::sync_fd(fd.get()) : platform::FsResult<void>{};
    // The descriptor is closed before the unlink or the rename.
    fd.reset();
    if (!written || !synced) {
        ::unlink(temp_path.c_str());
        return std::unexpected(
            PublishFailure{PublishStep::WRITE, (!written ? written : synced).error().text});
    }
    // The no-replace rename fails with EEXIST when the target already exists; this is what lets
    // exactly one claim or receipt win between calls and instances.
    auto renamed =
        platform::rename_no_replace_at(AT_FDCWD, temp_path.native(), AT_FDCWD, target.native());
    if (!renamed) {
        if (renamed.error().code == EEXIST) {
            ::unlink(temp_path.c_str());
            return std::unexpected(PublishFailure{PublishStep::EXISTS, renamed.error().text});
        }
        return std::unexpected(PublishFailure{PublishStep::RENAME, renamed.error().text});
    }
    // Flushing the folder makes the new name itself durable; its outcome does not change the
    // answer.
    platform::sync_folder(dir);
    return {};
}

// The file's bytes; none when it does not exist; else the cause.
std::expected<std::optional<std::string>, std::string> read_round_file(const fs::path& path) {
    // Reads at most MAX_ROUND_FILE_BYTES (64 MiB).
    auto read = platform::read_regular_file_at(AT_FDCWD, path.native(), MAX_ROUND_FILE_BYTES);
    if (!read) {
        // A missing file is an empty optional, so callers can tell "no file" from a read failure.
        if (read.error().missing()) return std::optional<std::string>{};
        return std::unexpected(std::move(read.error().text));
    }
    // Past the bound it cannot be a document we wrote; it reads as unparsable.
    if (read->truncated) return std::optional<std::string>{std::string("\x01")};
    // The bytes are handed on unparsed; each caller does its own schema checks.
    return std::optional<std::string>{std::move(read->bytes)};
}

}  // namespace

// For a round id "abc" this is <host_dir>/abc.started.json; the other two paths follow the same
// pattern.
fs::path BuilderRound::journal_path() const {
    return host_dir / (round_id + ".started.json");
}
fs::path BuilderRound::receipt_path() const {
    return host_dir / (round_id + ".result.json");
}
fs::path BuilderRound::marker_path() const {
    return host_dir / (round_id + ".cancel");
}

// A wall clock before the epoch, say -5, becomes 0 so the unsigned fields stay meaningful.
std::uint64_t unix_millis_now(const platform::Clock& clock) {
    const std::int64_t now = clock.wall_now_millis();
    return now < 0 ? 0 : static_cast<std::uint64_t>(now);
}

bool process_is_running(std::uint64_t pid, std::uint64_t started_at) {
    // 0 and anything past INT_MAX would address a process group once cast to pid_t.
    if (pid == 0 || pid > static_cast<std::uint64_t>(INT_MAX)) return false;
    // The range check above makes this cast lossless.
    const auto id = static_cast<pid_t>(pid);
    if (!platform::process_is_running(id, std::nullopt)) return false;
    // An unreadable start time counts as gone, so the round is judged abandoned rather than
    // running.
    auto started = platform::process_start_unix_millis(id);
    if (!started) return false;
    // The latest start time allowed is started_at + 2000 ms, clamped to the int64 maximum so the
    // sum cannot overflow; for started_at 1,000,000 a process started at 1,002,001 holds a reused
    // pid.
    const std::int64_t latest =
        started_at > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max() -
                                                PID_REUSE_SLACK_MILLIS)
            ? std::numeric_limits<std::int64_t>::max()
            : static_cast<std::int64_t>(started_at) + PID_REUSE_SLACK_MILLIS;
    return *started <= latest;
}

bool journal_owner_alive(const Value& journal, const platform::Clock& clock) {
    // A missing, negative or over-32-bit pid counts as a dead owner.
    auto pid = as_unsigned(contract::member_of(journal, "pid"));
    if (!pid || *pid > std::numeric_limits<std::uint32_t>::max()) return false;
    // A missing startedAt reads as 0, so the age becomes the whole time since the epoch and the
    // journal is abandoned.
    const std::uint64_t started =
        as_unsigned(contract::member_of(journal, "startedAt")).value_or(0);
    const std::uint64_t now = unix_millis_now(clock);
    // A startedAt in the future gives age 0 instead of wrapping around.
    const std::uint64_t age = now > started ? now - started : 0;
    // 10,800,000 ms is three hours; past that the pid is not even checked.
    if (age > static_cast<std::uint64_t>(OWNER_MAX_AGE_MILLIS)) return false;
    return process_is_running(*pid, started);
}

Result<std::optional<StoredReceipt>> read_builder_receipt(const BuilderRound& round) {
    auto bytes = read_round_file(round.receipt_path());
    if (!bytes) return fail(RECEIPT_READ_FAILED_TEXT, bytes.error());
    if (!*bytes) return std::optional<StoredReceipt>{};
    auto parsed = contract::parse_json_text(**bytes);
    // Truncated files arrive as a single non-JSON byte and also land here.
    if (!parsed) return fail(RECEIPT_CORRUPTED_TEXT);
    const Value* status = contract::member_of(*parsed, "status");
    const bool known_status = is_text(status, STATUS_COMPLETE) || is_text(status, STATUS_UNCERTAIN);
    // Status and identity are both checked before the result, so another round's receipt never
    // lends its result.
    if (!names_round(*parsed, round) || !known_status) return fail(RECEIPT_MISMATCH_TEXT);
    const Value* result = contract::member_of(*parsed, "result");
    if (result == nullptr || !result->is_object()) return fail(RECEIPT_RESULT_INVALID_TEXT);
    return std::optional<StoredReceipt>{StoredReceipt{status->get<std::string>(), *result}};
}

Result<void> write_builder_receipt(const BuilderRound& round, const platform::Clock& clock,
                                   std::string_view status, const Value& result) {
    Value receipt = Value::object();
    receipt["finishedAt"] = unix_millis_now(clock);
    receipt["goalId"] = round.goal_id;
    receipt["requestedAt"] = round.requested_at;
    receipt["result"] = result;
    receipt["schema"] = 1u;
    receipt["status"] = std::string(status);
    // The host folder is made again here so the receipt can be stored even if the folder vanished
    // during the round.
    if (auto made = platform::make_private_folder(round.host_dir); !made)
        return fail(RECEIPT_FOLDER_FAILED_TEXT, made.error());
    auto published = publish_new_file(round.receipt_path(), contract::to_compact(receipt),
                                      round.round_id + ".result");
    if (published) return {};
    const PublishFailure& failure = published.error();
    // EXISTS means a receipt was already stored; it is kept and this result is dropped.
    switch (failure.step) {
        case PublishStep::CREATE:
            return fail(RECEIPT_CREATE_FAILED_TEXT, failure.cause);
        case PublishStep::WRITE:
            return fail(RECEIPT_PERSIST_FAILED_TEXT, failure.cause);
        case PublishStep::EXISTS:
            return fail(RECEIPT_EXISTS_TEXT);
        case PublishStep::RENAME:
            break;
    }
    // Only a failed rename other than EEXIST reaches here, and its temporary file may remain.
    return fail(RECEIPT_FINALIZE_FAILED_TEXT, failure.cause);
}

Result<BuilderRoundClaim> claim_builder_round(const BuilderRound& round,
                                              const platform::Clock& clock) {
    using Kind = BuilderRoundClaim::Kind;
    // Only the receipt's result is carried on; its status is dropped.
    auto stored = [](StoredReceipt receipt) {
        return BuilderRoundClaim{Kind::STORED, std::move(receipt.result), {}};
    };
    // The receipt is read first, so a finished round is answered from disk and never run again.
    auto receipt = read_builder_receipt(round);
    if (!receipt) return std::unexpected(std::move(receipt.error()));
    if (*receipt) return stored(std::move(**receipt));

    Value journal = Value::object();
    journal["goalId"] = round.goal_id;
    // The pid and startedAt let later claims and queries judge, through journal_owner_alive,
    // whether this owner is still alive.
    journal["pid"] = static_cast<std::uint64_t>(::getpid());
    journal["requestedAt"] = round.requested_at;
    journal["schema"] = 1u;
    journal["startedAt"] = unix_millis_now(clock);
    journal["status"] = "running";
    auto published = publish_new_file(round.journal_path(), contract::to_compact(journal),
                                      round.round_id + ".started");
    if (published) return BuilderRoundClaim{Kind::CLAIMED, {}, {}};
    // Only EXISTS goes on: another claim won the rename and its journal decides the answer.
    switch (published.error().step) {
        case PublishStep::WRITE:
            return fail(JOURNAL_WRITE_FAILED_TEXT, published.error().cause);
        case PublishStep::CREATE:
        case PublishStep::RENAME:
            return fail(CLAIM_FAILED_TEXT, published.error().cause);
        case PublishStep::EXISTS:
            break;
    }

    // Another call claimed it first; it may have finished meanwhile.
    auto again = read_builder_receipt(round);
    if (!again) return std::unexpected(std::move(again.error()));
    if (*again) return stored(std::move(**again));
    auto bytes = read_round_file(round.journal_path());
    if (!bytes) return fail(JOURNAL_READ_FAILED_TEXT, bytes.error());
    // The journal existed at the rename yet is gone now; reported with the system's "no such file"
    // text.
    if (!*bytes) return fail(JOURNAL_READ_FAILED_TEXT, text::system_error_text(ENOENT));
    auto parsed = contract::parse_json_text(**bytes);
    // An unparsable or oversized journal is a failure, not a claim, so nothing runs.
    if (!parsed) return fail(JOURNAL_INTERRUPTED_TEXT);
    // Unlike the query, a foreign journal here is an uncertain claim, not a failure.
    if (!names_round(*parsed, round))
        return BuilderRoundClaim{Kind::UNCERTAIN, {}, std::string(JOURNAL_MISMATCH_TEXT)};
    if (journal_owner_alive(*parsed, clock)) return BuilderRoundClaim{Kind::IN_PROGRESS, {}, {}};
    return BuilderRoundClaim{Kind::UNCERTAIN, {}, std::string(JOURNAL_ABANDONED_TEXT)};
}

// Only reads; no journal, receipt or folder is created.
Result<Value> query_builder_round(const BuilderRound& round, const platform::Clock& clock) {
    auto receipt = read_builder_receipt(round);
    if (!receipt) return std::unexpected(std::move(receipt.error()));
    Value status = Value::object();
    // A receipt answers on its own; its status is "complete" or "uncertain".
    if (*receipt) {
        status["result"] = std::move((*receipt)->result);
        status["status"] = std::move((*receipt)->status);
        return status;
    }
    auto bytes = read_round_file(round.journal_path());
    if (!bytes) return fail(JOURNAL_QUERY_FAILED_TEXT, bytes.error());
    // Neither receipt nor journal: the round was never claimed here.
    if (!*bytes) {
        status["status"] = "missing";
        return status;
    }
    auto parsed = contract::parse_json_text(**bytes);
    if (!parsed) return fail(JOURNAL_INTERRUPTED_TEXT);
    // Unlike the claim, a foreign journal or one whose status is not "running" fails here.
    if (!names_round(*parsed, round) || !is_text(contract::member_of(*parsed, "status"), "running"))
        return fail(JOURNAL_MISMATCH_TEXT);
    if (journal_owner_alive(*parsed, clock)) {
        status["status"] = STAGE_IN_PROGRESS;
        return status;
    }
    // The stub gets no task ids, so its `failed` list is empty.
    status["result"] = builder_result_stub(STAGE_UNCERTAIN, JOURNAL_ABANDONED_TEXT, {});
    status["status"] = STATUS_UNCERTAIN;
    return status;
}

}  // namespace velmo::parallel
