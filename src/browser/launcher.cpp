// The launcher: folders, scripts and the Node.js probe, then under the area lock the recorded
// host or a new one, and the action sent over the host's loopback interface.
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <thread>

#include "browser/browser.hpp"
#include "platform/app_paths.hpp"
#include "platform/filesystem.hpp"
#include "platform/node_probe.hpp"
#include "platform/process.hpp"
#include "platform/sha256.hpp"
#include "platform/url.hpp"

namespace velmo::browser {

namespace fs = std::filesystem;

namespace {

// A token must be exactly 64 characters, each a hex digit of either case; std::isxdigit gets an
// unsigned char so bytes above 127 stay within its defined input range.
bool is_hex_token(const std::string& token) {
    return token.size() == 64 && std::all_of(token.begin(), token.end(),
                                             [](unsigned char c) { return std::isxdigit(c) != 0; });
}

bool is_host_address(const std::string& url) {
    auto parsed = platform::parse_url(url);
    return parsed && parsed->scheme == "http" && parsed->host == "127.0.0.1" &&
           parsed->pathname() == "/action";
}

// Returns a pointer into `object`, valid while it lives unchanged, or null when it is not an
// object, lacks `name`, or that member is not a string.
const std::string* text_member(const Value& object, const char* name) {
    if (!object.is_object()) return nullptr;
    auto found = object.find(name);
    return found != object.end() && found->is_string() ? found->get_ptr<const std::string*>()
                                                       : nullptr;
}

// runtime.json as a regular file of bounded size, parsed; anything else counts as absent.
std::optional<Value> read_runtime(const fs::path& path) {
    auto read = platform::read_regular_file(path, RUNTIME_MAX_BYTES);
    // A read cut at RUNTIME_MAX_BYTES is treated like a missing or unreadable file rather than
    // parsed in part.
    if (!read || read->truncated) return std::nullopt;
    auto parsed = contract::parse_json_text(read->bytes);
    if (!parsed) return std::nullopt;
    return std::move(*parsed);
}

std::optional<pid_t> recorded_pid(const Value& runtime) {
    if (!runtime.is_object()) return std::nullopt;
    auto found = runtime.find("pid");
    // Only an unsigned JSON integer counts; a negative, fractional or string pid gives nullopt,
    // which never equals a host's pid in start_host.
    if (found == runtime.end() || !found->is_number_unsigned()) return std::nullopt;
    return static_cast<pid_t>(found->get<std::uint64_t>());
}

Result<std::string> probe_node(const platform::Environment& env) {
    auto run = platform::probe_node22(env, NODE_PROBE_TIME_LIMIT);
    // The exit code is not examined: an old Node.js may print nothing and still exit 0.
    if (!run) return std::unexpected(std::string(NODE_MISSING_TEXT));
    // A probe that ran but produced an empty path is answered as a too-old Node.js, not a missing
    // one.
    if (run->path.empty()) return std::unexpected(std::string(NODE_TOO_OLD_TEXT));
    return std::move(run->path);
}

struct Paths {
    fs::path scripts;
    fs::path runtime;
};

Result<Paths> prepare_folders(const platform::Environment& env, const fs::path& project) {
    auto app_paths = platform::AppPaths::from_environment(env);
    if (!app_paths) return std::unexpected(std::move(app_paths.error()));
    // With local data dir D, the record lands at D/browsers/<key>/runtime.json, while
    // D/browsers/scripts holds the three scripts shared by every project.
    const fs::path browsers = app_paths->local_data_dir / BROWSERS_FOLDER;
    const fs::path runtime_dir = browsers / project_key(project);
    const fs::path scripts = browsers / SCRIPTS_FOLDER;
    // The profile below the runtime folder holds the project's cookies.
    for (const fs::path& dir : {browsers, runtime_dir, scripts}) {
        if (auto made = platform::make_private_folder(dir); !made)
            return std::unexpected(std::move(made.error()));
    }
    // Each call compares every script with its embedded bytes, so a changed embedded script
    // replaces the copy on disk before any host is reached or started.
    for (std::string_view name : {DRIVER_SCRIPT, HOST_SCRIPT, MCP_SCRIPT}) {
        auto written =
            write_browser_script_if_changed(scripts / name, embedded_browser_script(name));
        if (!written) return std::unexpected(std::move(written.error()));
    }
    return Paths{scripts, runtime_dir / RUNTIME_FILE};
}

// Starts a host and waits for its runtime record and first answer. The host stays with the
// state's reaper once it answers (also with a failure text: it keeps running).
Result<Value> start_host(const BrowserLaunch& launch, platform::HttpClient& client,
                         const std::string& node, const Paths& paths, std::string_view action,
                         const Value& args) {
    platform::Command command;
    command.program = node;
    // The host is given the runtime record's path and this process's pid.
    command.args = {(paths.scripts / HOST_SCRIPT).string(), "--runtime", paths.runtime.string(),
                    "--parent", std::to_string(::getpid())};
    command.env = launch.environment;
    // The host's output is discarded; it reports only through its runtime record and its HTTP
    // replies.
    command.stdout_mode = platform::Stdio::DEV_NULL;
    command.stderr_mode = platform::Stdio::DEV_NULL;
    auto spawned = platform::spawn(command);
    if (!spawned) return std::unexpected(std::string(HOST_START_FAILED_PREFIX) + spawned.error());
    std::unique_ptr<platform::Child> host = std::move(*spawned);
    // At most 60 polls of 100 ms sleep, about 6 s, plus the time of each request that is tried, up
    // to HOST_REQUEST_TIME_LIMIT each.
    for (int attempt = 0; attempt < HOST_START_ATTEMPTS; ++attempt) {
        std::this_thread::sleep_for(HOST_START_INTERVAL);
        auto status = host->try_wait();
        if (!status) return std::unexpected(std::move(status.error()));
        // A status present means the host has already exited, so waiting longer cannot help.
        if (*status) return std::unexpected(std::string(HOST_ENDED_TEXT));
        auto runtime = read_runtime(paths.runtime);
        // A record left by an earlier host does not count.
        if (!runtime || recorded_pid(*runtime) != host->pid()) continue;
        HostOutcome outcome = send_browser_action(client, *runtime, action, args);
        // The host's record exists but its request did not complete yet; poll again.
        if (std::holds_alternative<HostUnreachable>(outcome)) continue;
        // Adopted before the outcome is inspected, so a host that answered with a failure text
        // stays running under the reaper.
        launch.state.hosts.adopt(std::move(host));
        if (auto* text = std::get_if<std::string>(&outcome))
            return std::unexpected(std::move(*text));
        return std::get<Value>(std::move(outcome));
    }
    // The host may be starting its browser: let it close that first, then end the whole tree.
    (void)host->terminate_group();
    (void)host->wait_for(HOST_TERMINATE_GRACE);
    (void)host->kill_tree();
    // Reached only after every attempt found no matching record or no completed reply.
    return std::unexpected(std::string(HOST_TIMEOUT_TEXT));
}

}  // namespace

std::string project_key(const fs::path& canonical_project) {
    // Hashes the native path bytes, keeping 24 of the 64 hex digits; a symlinked path gives the
    // same key only because the caller passes the canonical path.
    return platform::sha256_hex(canonical_project.native()).substr(0, PROJECT_KEY_DIGITS);
}

Result<void> write_browser_script_if_changed(const fs::path& path, std::string_view bytes) {
    // The scripts are owner-only (0600), and only the error's cause text is passed on.
    auto written = platform::write_file_if_changed(path, bytes, 0600);
    if (!written) return std::unexpected(std::move(written.error().cause));
    return {};
}

void attach_browser_mcp_entry(Value& reply, const fs::path& node, const fs::path& mcp_script,
                              const fs::path& runtime) {
    reply["mcpCommand"] = node.string();
    // Both callers pass an object checked by send_browser_action, so these members are added to
    // it, replacing any of the same names.
    reply["mcpArgs"] = Value::array({mcp_script.string(), "--runtime", runtime.string()});
}

HostOutcome send_browser_action(platform::HttpClient& client, const Value& runtime,
                                std::string_view action, const Value& args) {
    const std::string* url = text_member(runtime, "url");
    const std::string* token = text_member(runtime, "token");
    // A malformed record is a final text, not HostUnreachable, so the caller reports it instead of
    // starting another host.
    if (url == nullptr || token == nullptr || !is_hex_token(*token) || !is_host_address(*url))
        return std::string(RUNTIME_INVALID_TEXT);
    platform::HttpRequest request;
    request.method = "POST";
    request.url = *url;
    request.bearer_token = *token;
    request.json_body =
        contract::to_compact_json(contract::BrowserActionRequest{std::string(action), args});
    auto response = client.fetch(request, HOST_REPLY_MAX_BYTES);
    if (!response) {
        // A CALLBACK error is a final invalid-reply text; every other fetch failure counts as
        // unreachable, so the caller may start or keep waiting for a host.
        if (response.error().kind == platform::HttpErrorKind::CALLBACK)
            return std::string(REPLY_INVALID_TEXT);
        return HostUnreachable{};
    }
    const long status = response->head.status;
    // Our hosts answer JSON to every holder of their token: an empty refusal comes from another
    // project's host on a reused port.
    if ((status == 401 || status == 403) && response->body.empty()) return HostUnreachable{};
    auto body = contract::parse_json_text(response->body);
    if (!body) return std::string(REPLY_INVALID_TEXT);
    // The body has already parsed as JSON; its string `error` is passed on, else the generic
    // failure text.
    if (status < 200 || status > 299) {
        const std::string* error = text_member(*body, "error");
        return error != nullptr ? *error : std::string(ACTION_FAILED_TEXT);
    }
    // A successful reply must be an object, since the MCP entry is attached to it afterwards.
    if (!body->is_object()) return std::string(REPLY_INVALID_TEXT);
    return std::move(*body);
}

Result<Value> run_managed_browser_action(const BrowserLaunch& launch, std::string_view root,
                                         std::string_view action,
                                         const std::optional<Value>& args) {
    // A path that cannot be made canonical is answered as a missing project; an existing
    // non-folder gets its own text.
    auto project = platform::canonical_path(fs::path(std::string(root)));
    if (!project) return std::unexpected(std::string(PROJECT_MISSING_TEXT));
    // The error_code form does not throw; an error reads as not a folder.
    std::error_code ec;
    if (!fs::is_directory(*project, ec))
        return std::unexpected(std::string(PROJECT_NOT_FOLDER_TEXT));
    auto paths = prepare_folders(launch.environment, *project);
    if (!paths) return std::unexpected(std::move(paths.error()));

    platform::HttpClientOptions options;
    options.connect_timeout = HOST_CONNECT_TIME_LIMIT;
    options.total_timeout = HOST_REQUEST_TIME_LIMIT;
    options.protocols = "http";
    // An empty environment: no proxy variable may send the token off the loopback.
    auto client = platform::HttpClient::create(std::move(options));
    if (!client) return std::unexpected(std::move(client.error()));

    auto node = probe_node(launch.environment);
    if (!node) return std::unexpected(std::move(node.error()));

    // A missing or JSON-null `args` is sent as an empty object.
    const Value body = args && !args->is_null() ? *args : Value::object();
    // Folders, scripts and the Node.js probe run before the lock; from here to the return it is
    // held, so the record is read and a host is started by one call at a time.
    auto guard = MANAGED_BROWSER_LOCK.lock();
    if (!guard) return std::unexpected(std::string(LOCK_UNAVAILABLE_TEXT));

    std::optional<Value> reply;
    // Without a readable record, or when the recorded host is unreachable, a new host is started;
    // a final text from the recorded host is returned without starting one.
    if (auto runtime = read_runtime(paths->runtime)) {
        HostOutcome outcome = send_browser_action(*client, *runtime, action, body);
        if (auto* text = std::get_if<std::string>(&outcome))
            return std::unexpected(std::move(*text));
        if (auto* value = std::get_if<Value>(&outcome)) reply = std::move(*value);
    }
    if (!reply) {
        auto started = start_host(launch, *client, *node, *paths, action, body);
        if (!started) return std::unexpected(std::move(started.error()));
        reply = std::move(*started);
    }
    // The MCP entry is attached whichever host answered, pointing at the same runtime record.
    attach_browser_mcp_entry(*reply, *node, paths->scripts / MCP_SCRIPT, paths->runtime);
    return std::move(*reply);
}

}  // namespace velmo::browser
