// Preview and import of a program from a source file the user picked: reading and hashing the
// source, the candidate, the manifest and the publication of a staged program folder.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

#include "contract/json.hpp"
#include "lib/command_call.hpp"
#include "lib/path_helpers.hpp"
#include "pipelines/pipelines.hpp"
#include "pipelines/scope_folders.hpp"
#include "platform/errors.hpp"
#include "platform/filesystem.hpp"
#include "platform/sha256.hpp"
#include "text/unicode.hpp"

namespace velmo::pipelines {

namespace fs = std::filesystem;

namespace {

using contract::PipelineImportCandidate;
using contract::PipelineImportManifest;

// Name given to a candidate when the source yields no program and its file name is empty (not
// valid UTF-8).
constexpr std::string_view DEFAULT_CANDIDATE_NAME = "programa";

// Puts `separator` only between items: {"a","b"} with "; " gives "a; b"; an empty list gives an
// empty string.
std::string join(const std::vector<std::string>& items, std::string_view separator) {
    std::string out;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0) out += separator;
        out += items[i];
    }
    return out;
}

// A source opened for reading: its canonical path, its size when opened, and the descriptor.
struct OpenedSource {
    // The path after "~" and %NAME% expansion and canonical resolution; later reported as the
    // source path.
    fs::path canonical;
    std::string file_name;  // the last component; empty when it is not valid UTF-8
    platform::UniqueFd fd;
    std::uint64_t size = 0;
};

// Expands the typed path with the host environment, resolves it canonically, then opens it; a
// resolution failure and an open failure give different texts.
Result<OpenedSource> open_source(const PipelineHost& host, std::string_view source_path) {
    fs::path typed = expand_user_path(source_path, host.environment);
    auto canonical = platform::canonical_path(typed);
    if (!canonical) return std::unexpected(text::fill(SOURCE_INVALID_TEXT, canonical.error()));
    // Opened without blocking and accepted only as a regular file: a FIFO or a device reports
    // no size and would be read without end.
    auto opened = platform::open_regular_file_at(AT_FDCWD, canonical->native(), true);
    if (!opened) {
        const auto& error = opened.error();
        return std::unexpected(text::fill(SOURCE_UNREADABLE_TEXT,
                                          error.code == 0 ? NOT_A_REGULAR_FILE_CAUSE : error.text));
    }
    OpenedSource out;
    out.canonical = std::move(*canonical);
    std::string name = out.canonical.filename().native();
    // An empty name makes the source check see no extension and makes candidate_of fall back to
    // DEFAULT_CANDIDATE_NAME.
    out.file_name = text::is_valid_utf8(name) ? name : std::string();
    // Size as reported at open time; callers compare it with MAX_SOURCE_BYTES before reading, and
    // the bounded read catches later growth.
    out.size = static_cast<std::uint64_t>(opened->info.st_size);
    out.fd = std::move(opened->fd);
    return out;
}

// The source's bytes; none when it grew past the limit while read.
Result<std::optional<std::string>> read_source(const OpenedSource& source) {
    // Reads at most MAX_SOURCE_BYTES; `truncated` means more bytes were there. For example,
    // 500,000 bytes at open that grow to 600,000 before the read give none, which callers report
    // as SOURCE_TOO_LARGE_TEXT.
    auto read = platform::read_fd_bounded(source.fd.get(), MAX_SOURCE_BYTES);
    if (!read) return std::unexpected(text::fill(SOURCE_UNREADABLE_TEXT, read.error()));
    if (read->truncated) return std::optional<std::string>{};
    return std::optional<std::string>{std::move(read->bytes)};
}

PipelineImportCandidate candidate_of(const PipelineSourceCheck& check, const OpenedSource& source) {
    PipelineImportCandidate out;
    out.compatibility = check.compatibility;
    // Only "incompatible" is refused, so an "adaptable" source counts as compatible.
    out.compatible = check.compatibility != "incompatible";
    out.errors = check.errors;
    out.warnings = check.warnings;
    // Errors take precedence: with any error, the warnings are left out of the joined `warning`
    // text.
    if (!check.errors.empty()) {
        out.warning = join(check.errors, "; ");
    } else if (!check.warnings.empty()) {
        out.warning = join(check.warnings, "; ");
    }
    if (check.program) {
        out.id = check.program->id;
        out.name = check.program->name;
        out.description = check.program->description;
        out.steps = check.program->steps.size();
    } else {
        // Without a program there is no id or step count, only a display name.
        out.name =
            source.file_name.empty() ? std::string(DEFAULT_CANDIDATE_NAME) : source.file_name;
    }
    return out;
}

std::string source_path_text(const OpenedSource& source) {
    // The native path may hold bytes that are not UTF-8; they are made valid for the contract.
    return text::to_valid_utf8(source.canonical.native());
}

// Whether anything, a dangling link included, is at `path`.
bool item_exists(const fs::path& path) {
    // A status error other than missing or ENOTDIR counts as present, so import skips instead of
    // writing.
    auto status = platform::status_at(AT_FDCWD, path.native(), false);
    if (status) return true;
    return !(status.error().missing() || status.error().code == ENOTDIR);
}

}  // namespace

Result<PipelineImportPreview> preview_pipeline_from_source(
    const PipelineHost& host, const PreviewPipelineImportRequest& request) {
    // The source is opened before the scope is resolved, so a bad source is reported before any
    // scope error.
    VELMO_TRY(source, open_source(host, request.sourcePath));
    VELMO_TRY(scope, pipeline_scope_dir(host.system, request.scoped));

    std::optional<std::string> bytes;
    // A source over the limit at open is never read; `bytes` stays empty and the candidate becomes
    // incompatible with SOURCE_TOO_LARGE_TEXT and no sourceHash.
    if (source->size <= MAX_SOURCE_BYTES) {
        VELMO_TRY(read, read_source(*source));
        bytes = std::move(*read);
    }
    PipelineImportPreview out;
    out.sourcePath = source_path_text(*source);
    out.targetPath = text::to_valid_utf8(scope->programs_dir.native());
    PipelineSourceCheck check;
    if (!bytes) {
        check = {"incompatible", {std::string(SOURCE_TOO_LARGE_TEXT)}, {}, std::nullopt};
    } else {
        // The hash covers the raw bytes before UTF-8 repair, the same bytes import hashes, so the
        // two hashes can be compared.
        out.sourceHash = platform::sha256_hex(*bytes);
        check = check_pipeline_source_file(text::to_valid_utf8(*bytes), source->file_name);
    }
    auto candidate = candidate_of(check, *source);
    if (check.program)
        candidate.alreadyInstalled = item_exists(scope->programs_dir / check.program->id);
    out.candidates.push_back(std::move(candidate));
    return out;
}

Result<PipelineImportResult> import_pipeline_from_source(
    const PipelineHost& host, const ImportPipelineProgramRequest& request) {
    VELMO_TRY(source, open_source(host, request.sourcePath));
    // Unlike the preview, import refuses an oversized source outright instead of reporting a
    // candidate.
    if (source->size > MAX_SOURCE_BYTES) return std::unexpected(std::string(SOURCE_TOO_LARGE_TEXT));
    VELMO_TRY(bytes, read_source(*source));
    // The file grew past the limit between the open and the read.
    if (!*bytes) return std::unexpected(std::string(SOURCE_TOO_LARGE_TEXT));
    std::string source_hash = platform::sha256_hex(**bytes);
    // When the request carries the preview's hash, the bytes read now must match it; a file edited
    // after the preview is refused.
    if (request.expectedSourceHash && *request.expectedSourceHash != source_hash)
        return std::unexpected(std::string(SOURCE_CHANGED_TEXT));
    auto check = check_pipeline_source_file(text::to_valid_utf8(**bytes), source->file_name);
    // Any validation error means no program; an "adaptable" source still imports, and its warnings
    // are recorded as ignoredFields.
    if (!check.program)
        return std::unexpected(text::fill(INCOMPATIBLE_PROGRAM_TEXT, join(check.errors, "; ")));
    const PipelineProgram& program = *check.program;

    VELMO_TRY(scope, pipeline_scope_dir(host.system, request.scoped));
    // In the project scope, the folder chain is checked before anything is written.
    if (auto local = require_local_pipelines_folder(*scope, program.id); !local)
        return std::unexpected(std::move(local.error()));
    PipelineImportResult out;
    out.targetPath = text::to_valid_utf8(scope->programs_dir.native());
    fs::path folder = scope->programs_dir / program.id;
    // An existing item of any kind at the target is a success with `skipped`, and nothing is
    // written.
    if (item_exists(folder)) {
        out.skipped.push_back(program.id);
        return out;
    }

    // programHash is taken over exactly the text that goes to disk.
    std::string program_text = write_pipeline_program(program);
    PipelineImportManifest manifest;
    manifest.compatibility = check.compatibility;
    manifest.ignoredFields = check.warnings;
    manifest.importedAt = utc_timestamp_now(host.clock);
    manifest.kind = std::string(MANIFEST_KIND);
    manifest.programHash = platform::sha256_hex(program_text);
    manifest.programId = program.id;
    manifest.programName = program.name;
    manifest.programSchemaVersion = program.schemaVersion;
    manifest.schema = 1;
    manifest.scope = std::string(scope->project_dir ? scope::PROJECT : scope::USER);
    manifest.sourceHash = source_hash;
    manifest.sourceHashAlgorithm = "sha256";
    manifest.sourcePath = source_path_text(*source);
    // The trailing line feed matches the one ending program.json.
    std::string manifest_text = contract::to_indented_json(manifest) + "\n";

    VELMO_TRY(dir, open_programs_dir(*scope, true));
    // The leading "." keeps the listing from showing a half-written folder. For example, id
    // "review" at 0.042 s gives ".review.importing-0280de80".
    std::string staging = "." + program.id + ".importing-" + import_staging_suffix(host.clock);
    if (auto published =
            publish_staged_program(dir->get(), staging, program_text, manifest_text, program.id);
        !published) {
        (void)platform::remove_tree_at(dir->get(), staging);
        return std::unexpected(std::move(published.error()));
    }
    out.imported.push_back(program.id);
    out.programPath = text::to_valid_utf8((folder / PROGRAM_FILE).native());
    return out;
}

namespace {

// Creates the file, writes all of `text`, then fsyncs; the first failing step's error is returned.
platform::FsResult<void> write_new_file(int dir_fd, std::string_view name, std::string_view text) {
    auto file = platform::create_file_at(dir_fd, name);
    if (!file) return std::unexpected(std::move(file.error()));
    if (auto written = platform::write_all_fd(file->get(), text); !written) return written;
    // Complete on disk before the folder is published.
    if (::fsync(file->get()) != 0)
        return std::unexpected(platform::FsError{errno, platform::detail::errno_text(errno)});
    return {};
}

}  // namespace

Result<void> publish_staged_program(int programs_dir_fd, std::string_view staging_name,
                                    std::string_view program_text, std::string_view manifest_text,
                                    std::string_view program_id) {
    // Only one level is created, and an existing item at `staging_name` fails.
    if (auto made = platform::make_dir_at(programs_dir_fd, staging_name); !made)
        return std::unexpected(text::fill(PREPARE_IMPORT_FAILED_TEXT, made.error().text));
    auto staged = platform::open_dir_at(programs_dir_fd, staging_name, false);
    if (!staged)
        return std::unexpected(text::fill(PREPARE_IMPORT_FAILED_TEXT, staged.error().text));
    if (auto written = write_new_file(staged->get(), PROGRAM_FILE, program_text); !written)
        return std::unexpected(text::fill(WRITE_PROGRAM_FAILED_TEXT, written.error().text));
    if (auto written = write_new_file(staged->get(), MANIFEST_FILE, manifest_text); !written)
        return std::unexpected(text::fill(WRITE_MANIFEST_FAILED_TEXT, written.error().text));
    // A named point where tests can stop the import after both files are written but before
    // publishing.
    platform::fault_point("pipelines:before-publish");
    // The no-replace rename makes publishing all-or-nothing: an item that appeared at `program_id`
    // meanwhile makes it fail instead of being overwritten.
    if (auto renamed = platform::rename_no_replace_at(programs_dir_fd, staging_name,
                                                      programs_dir_fd, program_id);
        !renamed)
        return std::unexpected(text::fill(PUBLISH_FAILED_TEXT, renamed.error().text));
    return {};
}

std::string utc_timestamp(std::int64_t wall_millis) {
    // Times before 1970 clamp to the epoch.
    if (wall_millis < 0) wall_millis = 0;
    std::int64_t days = wall_millis / 86'400'000;
    std::int64_t in_day = wall_millis % 86'400'000;
    // Civil date from days since 1970-01-01 in the proleptic Gregorian calendar.
    std::int64_t z = days + 719'468;
    std::int64_t era = z / 146'097;
    std::int64_t doe = z - era * 146'097;
    std::int64_t yoe = (doe - doe / 1'460 + doe / 36'524 - doe / 146'096) / 365;
    std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    std::int64_t mp = (5 * doy + 2) / 153;
    std::int64_t day = doy - (153 * mp + 2) / 5 + 1;
    std::int64_t month = mp < 10 ? mp + 3 : mp - 9;
    std::int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
    char out[64];
    std::snprintf(
        out, sizeof out, "%04lld-%02lld-%02lldT%02lld:%02lld:%02lld.%03lldZ",
        static_cast<long long>(year), static_cast<long long>(month), static_cast<long long>(day),
        static_cast<long long>(in_day / 3'600'000), static_cast<long long>(in_day / 60'000 % 60),
        static_cast<long long>(in_day / 1'000 % 60), static_cast<long long>(in_day % 1'000));
    return out;
}

std::string utc_timestamp_now(const platform::Clock& clock) {
    return utc_timestamp(clock.wall_now_millis());
}

std::string import_staging_suffix(const platform::Clock& clock) {
    std::int64_t millis = clock.wall_now_millis();
    // Only millisecond resolution: the largest value, 999,000,000, fits in 32 bits and eight hex
    // digits.
    std::uint32_t nanos = millis < 0 ? 0 : static_cast<std::uint32_t>(millis % 1'000 * 1'000'000);
    // Eight digits plus the terminator.
    char out[9];
    std::snprintf(out, sizeof out, "%08x", nanos);
    return out;
}

}  // namespace velmo::pipelines
