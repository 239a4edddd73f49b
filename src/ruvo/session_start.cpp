// start_ruvo_session: from the request to a registered runtime with its three threads.
#include "ruvo/session_start.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "contract/json.hpp"
#include "lib/path_helpers.hpp"
#include "platform/app_paths.hpp"
#include "platform/filesystem.hpp"
#include "platform/uuid.hpp"
#include "ruvo/events.hpp"
#include "ruvo/frames.hpp"
#include "text/system_error.hpp"
#include "text/unicode.hpp"

namespace velmo::ruvo {

// Generated from the extension module list: the module bytes and their names, in write order.
std::string_view embedded_extension_bytes(int index);
// Both functions take an index counting from 0, and an empty name ends the list, which is how
// extension_modules finds where to stop.
std::string_view embedded_extension_name(int index);

namespace fs = std::filesystem;

namespace {

// How failure texts name a module: the shared ones by their own label, every module of the goal
// extension as the extension.
std::string_view extension_module_label(std::string_view file_name) {
    // Any file name other than these three is labelled GOAL_EXTENSION_LABEL.
    if (file_name == "limits.gen.mjs") return LIMITS_MODULE_LABEL;
    if (file_name == "goalValidation.mjs") return GOAL_VALIDATOR_LABEL;
    if (file_name == "pipelinePrograms.mjs") return PIPELINES_MODULE_LABEL;
    return GOAL_EXTENSION_LABEL;
}

}  // namespace

// Fork sources are conversation files; this bounds what one start holds in memory.
inline constexpr std::uint64_t MAX_FORK_SOURCE_BYTES = 512u * 1024u * 1024u;

std::span<const ExtensionModule> extension_modules() {
    // Built once on the first call (a function-local static, initialised once by the language) and
    // kept for the process; entries keep the embedded order, so back() is the last module in write
    // order, the one start_ruvo_runtime passes as --extension.
    static const std::vector<ExtensionModule> modules = [] {
        std::vector<ExtensionModule> list;
        for (int i = 0; !embedded_extension_name(i).empty(); ++i) {
            const std::string_view name = embedded_extension_name(i);
            list.push_back(
                ExtensionModule{name, extension_module_label(name), embedded_extension_bytes(i)});
        }
        return list;
    }();
    return modules;
}

namespace {

// Deletes a fork history file unless the runtime took it over.
struct ForkFileGuard {
    // Set only once the fork copy is written; release hands it to the runtime, whose own release
    // deletes it instead.
    std::optional<fs::path> path;
    ~ForkFileGuard() {
        if (path) {
            // The error_code overload of remove reports failure instead of throwing, so a
            // destructor never throws here.
            std::error_code ignored;
            fs::remove(*path, ignored);
        }
    }
    std::optional<fs::path> release() { return std::exchange(path, std::nullopt); }
};

bool is_existing_file(const std::string& path) {
    std::error_code ec;
    // Errors such as a missing path or no permission read as false, and directories or other
    // non-regular entries are false as well.
    return fs::is_regular_file(fs::path(path), ec);
}

bool is_blank(const std::optional<std::string>& value) {
    // An absent value or one holding only white space, e.g. "  ", counts as blank.
    return !value || text::trim_white_space(*value).empty();
}

// The lines of the fork source up to the entry `entry_id`, each ending with a line feed.
std::expected<std::string, std::string> fork_history(const std::string& source,
                                                     const std::string& entry_id) {
    if (!is_existing_file(source)) return std::unexpected(std::string(SESSION_FILE_GONE_TEXT));
    auto read = platform::read_regular_file(source, MAX_FORK_SOURCE_BYTES);
    if (!read) return std::unexpected(text::fill(FORK_READ_FAILED_TEXT, read.error()));
    // A read cut short at MAX_FORK_SOURCE_BYTES is refused, so a fork never starts from a partial
    // history.
    if (read->truncated) {
        return std::unexpected(text::fill(FORK_SOURCE_TOO_LARGE_TEXT, MAX_FORK_SOURCE_BYTES));
    }
    const std::string& text = read->bytes;
    if (!text::is_valid_utf8(text)) return std::unexpected(std::string(FORK_SOURCE_NOT_UTF8_TEXT));
    std::string kept;
    std::size_t start = 0;
    // Walks line by line; a last line without a line feed is still examined, and every kept line
    // gains one.
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        std::size_t next = end == std::string::npos ? text.size() : end + 1;
        std::string_view line(text.data() + start,
                              (end == std::string::npos ? text.size() : end) - start);
        // A CR before the LF is dropped, so CRLF input comes out with bare LF; a CR at the very
        // end of a file with no final LF is kept.
        if (end != std::string::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
        // Every line up to and including the match must parse as JSON; the first that does not
        // ends the fork with its parse error.
        auto value = contract::parse_json_text(line);
        if (!value)
            return std::unexpected(text::fill(FORK_SOURCE_INVALID_JSON_TEXT, value.error()));
        kept.append(line);
        kept.push_back('\n');
        // Only an object whose "id" is a string equal to entry_id ends the copy, and that line is
        // included; a numeric id never matches.
        if (value->is_object()) {
            auto id = value->find("id");
            if (id != value->end() && id->is_string() &&
                id->get_ref<const std::string&>() == entry_id) {
                return kept;
            }
        }
        start = next;
    }
    // Reaching the end, which includes an empty file, means the entry is not in the source.
    return std::unexpected(std::string(FORK_ENTRY_GONE_TEXT));
}

std::expected<fs::path, std::string> write_fork_file(const platform::Environment& env,
                                                     const std::string& history) {
    // Every failure below is wrapped in FORK_FILE_FAILED_TEXT with its own cause.
    auto fail = [](const std::string& cause) {
        return std::unexpected(text::fill(FORK_FILE_FAILED_TEXT, cause));
    };
    auto paths = platform::AppPaths::from_environment(env);
    if (!paths) return fail(paths.error());
    auto dir = platform::ensure_private_temp_dir(*paths);
    if (!dir) return fail(dir.error());
    auto file = platform::create_private_file(*dir, "ruvo-studio-fork-", ".jsonl");
    if (!file) return fail(file.error());
    std::size_t done = 0;
    // Loops because write can take fewer bytes than asked; EINTR repeats the same call, and any
    // other error deletes the partial file before failing.
    while (done < history.size()) {
        ssize_t n = ::write(file->fd.get(), history.data() + done, history.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            std::string cause = text::system_error_text(errno);
            std::error_code ignored;
            fs::remove(file->path, ignored);
            return fail(cause);
        }
        done += static_cast<std::size_t>(n);
    }
    return file->path;
}

// Stops a child that will not be registered; results are ignored.
void abandon_child(const std::shared_ptr<platform::Child>& child) {
    (void)child->kill_tree();
}

}  // namespace

std::expected<void, std::string> write_file_if_changed(const fs::path& path, std::string_view bytes,
                                                       std::string_view label) {
    auto written = platform::write_file_if_changed(path, bytes);
    if (written) return {};
    // A failure at the RENAME step is reported as activating the module, any other step as writing
    // it, both with the module's label and the cause.
    const bool renaming = written.error().step == platform::AtomicWriteStep::RENAME;
    return std::unexpected(
        text::fill(renaming ? MODULE_ACTIVATE_FAILED_TEXT : MODULE_WRITE_FAILED_TEXT, label,
                   written.error().cause));
}

std::expected<SessionOpening, std::string> begin_start(RuvoRegistry& registry,
                                                       const std::optional<std::string>& request_id,
                                                       std::uint64_t page) {
    // Takes only the openings lock; a poisoned one yields OPENINGS_UNAVAILABLE_TEXT before the
    // request id is looked at.
    auto openings = registry.openings->lock();
    if (!openings) return std::unexpected(std::string(OPENINGS_UNAVAILABLE_TEXT));
    return begin_session_opening(**openings, request_id, page);
}

// Every check and file write comes before the first pending check, and the process is spawned only
// after it, so a replaced opening costs no process; the ticket is checked again under both locks
// at registration because a cancel can arrive while the process starts.
std::expected<std::uint64_t, std::string> start_ruvo_runtime(
    const std::shared_ptr<RuvoRegistry>& registry, const StartRequest& request,
    const SessionOpening& opening, const StartHooks& hooks) {
    const RuvoSystem& system = registry->system;

    // The project folder: trimmed, an existing directory, in canonical form.
    std::string cwd(text::trim_white_space(request.cwd));
    std::error_code ec;
    // With the error_code overload a failed query counts as not a directory, so it gets the same
    // missing-folder text.
    if (cwd.empty() || !fs::is_directory(fs::path(cwd), ec)) {
        return std::unexpected(std::string(PROJECT_FOLDER_MISSING_TEXT));
    }
    auto project = platform::canonical_path(cwd);
    if (!project) return std::unexpected(text::fill(PROJECT_FOLDER_FAILED_TEXT, project.error()));
    const std::string project_display = display_path(*project);

    // The executable.
    auto resolved = find_ruvo_binary(system, request.binary);
    if (!resolved) return std::unexpected(resolved.error());

    // The extension modules, rewritten only where their bytes changed.
    auto paths = platform::AppPaths::from_environment(system.env);
    if (!paths) return std::unexpected(text::fill(DATA_FOLDER_FAILED_TEXT, paths.error()));
    const fs::path extensions = paths->roaming_data_dir / "extensions";
    // An existing folder is not an error here; only a real failure sets ec.
    fs::create_directories(extensions, ec);
    if (ec) {
        return std::unexpected(
            text::fill(EXTENSIONS_FOLDER_FAILED_TEXT, text::system_error_text(ec)));
    }
    // Modules are written in list order, and the first failure ends the start before anything is
    // spawned.
    for (const ExtensionModule& module : extension_modules()) {
        auto written =
            write_file_if_changed(extensions / module.file_name, module.bytes, module.label);
        if (!written) return std::unexpected(written.error());
    }

    // A fork starts from a copy of the history up to the chosen entry.
    std::optional<std::string> fork_file = request.fork_session_file;
    // Declared before the copy is written, so any early return below deletes it; only registration
    // releases it.
    ForkFileGuard fork_guard;
    // Forking needs both a non-blank entry id and a source file; otherwise a given
    // fork_session_file is passed on unchanged.
    if (!is_blank(request.fork_entry_id) && request.fork_session_file) {
        auto history = fork_history(*request.fork_session_file, *request.fork_entry_id);
        if (!history) return std::unexpected(history.error());
        auto written = write_fork_file(system.env, *history);
        if (!written) return std::unexpected(written.error());
        fork_guard.path = *written;
        fork_file = written->string();
    }

    // The command line.
    std::vector<std::string> args = {
        "--mode", "rpc-ui", "--extension",
        display_path(extensions / extension_modules().back().file_name)};
    // A resume file wins: with both present only --resume is passed, yet a fork copy written above
    // still goes to the runtime, which deletes it on release.
    if (!is_blank(request.resume_session_file)) {
        if (!is_existing_file(*request.resume_session_file)) {
            return std::unexpected(std::string(SESSION_FILE_GONE_TEXT));
        }
        args.insert(args.end(), {"--resume", display_path(fs::path(*request.resume_session_file))});
    } else if (!is_blank(fork_file)) {
        // Checked even for the copy just written, since it is the same existence test as for a
        // caller's file.
        if (!is_existing_file(*fork_file))
            return std::unexpected(std::string(SESSION_FILE_GONE_TEXT));
        args.insert(args.end(), {"--fork", display_path(fs::path(*fork_file))});
    }
    args.insert(args.end(), {"--cwd", project_display});

    // Nothing is started for an opening that another request has replaced.
    if (hooks.before_pending_check) hooks.before_pending_check();
    {
        auto openings = registry->openings->lock();
        if (!openings) return std::unexpected(std::string(OPENINGS_UNAVAILABLE_TEXT));
        // The lock is held only for this check; a cancel after it is caught by the second check at
        // registration.
        if (!opening_is_pending(**openings, opening.ticket)) {
            return std::unexpected(std::string(OPENING_REPLACED_TEXT));
        }
    }

    // A new runtime generation, announced as starting.
    const std::uint64_t generation = registry->take_generation();
    emit_status(*registry->events, "starting", std::nullopt, project_display, generation);

    // The process, with its three standard streams piped.
    platform::Command command;
    command.program = resolved->binary;
    command.args = args;
    command.env = system.env;
    command.env_added = {
        {"ZU_RPC_EMIT_TITLE", "1"}, {"ZU_NO_PTY", "1"}, {"ZU_NOTIFICATIONS", "off"}};
    command.cwd = *project;
    command.stdin_mode = platform::Stdio::PIPED;
    command.stdout_mode = platform::Stdio::PIPED;
    command.stderr_mode = platform::Stdio::PIPED;
    auto spawned = platform::spawn(command);
    if (!spawned) return std::unexpected(text::fill(SPAWN_FAILED_TEXT, spawned.error()));
    // Shared, because both the runtime's slot and its input hold the same child.
    std::shared_ptr<platform::Child> child = std::move(*spawned);
    platform::PipeReader output = child->take_stdout();
    platform::PipeReader errors = child->take_stderr();
    // Without both readers the child is killed and not registered; when stdout is missing
    // NO_STDOUT_TEXT is reported even if stderr is missing too.
    if (!output.valid() || !errors.valid()) {
        abandon_child(child);
        return std::unexpected(std::string(!output.valid() ? NO_STDOUT_TEXT : NO_STDERR_TEXT));
    }

    // Registration, unless the opening was called off meanwhile.
    auto flags = std::make_shared<RuntimeFlags>();
    if (hooks.before_registration) hooks.before_registration();
    {
        // Runtime lock before openings lock, the order the state requires; each failure path
        // releases the held locks before abandon_child, so the kill runs with neither held.
        auto map = registry->runtimes->lock();
        if (!map) {
            abandon_child(child);
            return std::unexpected(std::string(RUNTIMES_UNAVAILABLE_TEXT));
        }
        auto openings = registry->openings->lock();
        if (!openings) {
            map.reset();
            abandon_child(child);
            return std::unexpected(std::string(OPENINGS_UNAVAILABLE_TEXT));
        }
        // Checked under both locks so a cancel that drops the pending opening cannot slip between
        // this check and the insert.
        if (!opening_is_pending(**openings, opening.ticket)) {
            openings.reset();
            map.reset();
            abandon_child(child);
            return std::unexpected(std::string(START_CANCELLED_TEXT));
        }
        RuvoRuntime runtime;
        runtime.child = child;
        // From here the runtime owns the fork copy and the guard deletes nothing on return.
        runtime.fork_history_file = fork_guard.release();
        runtime.request_id = opening.request_id;
        runtime.ticket = opening.ticket;
        runtime.page = opening.page;
        // Stdin gets its own lock, so writing frames needs neither registry lock.
        runtime.input = std::make_shared<RuvoInput>();
        runtime.input->child = child;
        runtime.flags = flags;
        (*map)->emplace(generation, std::move(runtime));
    }

    // The output and error readers and the ready watchdog take over.
    start_runtime_threads(
        RuntimeThreadsContext{registry, flags, project_display, opening.ticket, generation},
        std::move(output), std::move(errors));
    // The generation is the runtime's key in the map and the one announced in the starting status
    // above.
    return generation;
}

}  // namespace velmo::ruvo
