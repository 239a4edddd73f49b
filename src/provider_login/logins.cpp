// The login table, the login processes and their output pumps.
#include <string.h>

#include <atomic>
#include <list>
#include <map>
#include <system_error>
#include <thread>
#include <vector>

#include "background/poison_mutex.hpp"
#include "lib/app_context.hpp"
#include "platform/process.hpp"
#include "platform/uuid.hpp"
#include "provider_login/provider_login.hpp"
#include "text/system_error.hpp"
#include "text/unicode.hpp"

namespace velmo::provider_login {

namespace {

// An answer the user typed: zeroed before its memory is given back. Never copied or moved, so
// no second clear copy is left behind.
class Secret {
  public:
    // Reserves the full length first, so that appending the text and the suffix stays within one
    // buffer and no reallocation frees an old buffer that still holds part of the answer.
    explicit Secret(std::string_view text, std::string_view suffix = {}) {
        text_.reserve(text.size() + suffix.size());
        text_.append(text).append(suffix);
    }
    Secret(const Secret&) = delete;
    Secret& operator=(const Secret&) = delete;
    // Zeroes the whole capacity rather than just the size, so bytes past the end are cleared as
    // well. explicit_bzero is not dropped by the optimiser as a dead store.
    ~Secret() { ::explicit_bzero(text_.data(), text_.capacity()); }
    std::string_view view() const noexcept { return text_; }

  private:
    std::string text_;
};

using Output = PoisonGuarded<std::string>;

// The writer to a login's standard input, under the input lock.
struct InputWriter {
    // Serialises writes to the child's standard input, so that two answers sent at the same time
    // do not interleave on the pipe.
    PoisonMutex lock;
    std::shared_ptr<platform::Child> child;
};

// One running login: its process, every answer sent so far, its start time for the timeout, the
// output buffer shared with its two pumps, and the input writer. It is held by unique_ptr in the
// table, so whichever path destroys it stops the process.
struct LoginRecord {
    std::shared_ptr<platform::Child> child;
    // A std::list, because Secret can be neither copied nor moved: each answer is constructed in
    // place and never relocated as more arrive.
    std::list<Secret> answers;
    std::chrono::steady_clock::time_point started;
    std::shared_ptr<Output> output;
    std::shared_ptr<InputWriter> input;

    LoginRecord() = default;
    LoginRecord(const LoginRecord&) = delete;
    LoginRecord& operator=(const LoginRecord&) = delete;
    ~LoginRecord();
};

// Kills the login's whole tree and forgets its input. The tree is killed also when the agent
// itself has ended, so nothing it left behind keeps running (or keeps the pumps reading).
// Failures are ignored: there is nobody to tell.
void stop_login_process(LoginRecord& record) {
    // A record with no child has only its input dropped.
    if (record.child) {
        (void)record.child->kill_tree();
        record.child->close_stdin();
    }
    // Once the writer is dropped, send_login_input refuses further answers with
    // LOGIN_UNAVAILABLE_TEXT.
    record.input.reset();
}

// Destruction stops the tree, whether it comes from cancel, from shutdown's clear or from an early
// return in start_login_process.
LoginRecord::~LoginRecord() {
    stop_login_process(*this);
}

struct Table {
    std::map<std::string, std::unique_ptr<LoginRecord>, std::less<>> logins;
    // Set by shutdown and never cleared, so every later start is refused with SHUTTING_DOWN_TEXT.
    bool shutting_down = false;
};

}  // namespace

struct ProviderLoginState::Shared {
    Shared(platform::Environment env, const platform::Clock& clock)
        : environment(std::move(env)), clock(clock) {}
    PoisonGuarded<Table> table;
    platform::Environment environment;
    // Held by reference, so the clock must outlive this state.
    const platform::Clock& clock;
    // Pumps outlive their login, so the count is shared with them.
    std::shared_ptr<std::atomic<std::size_t>> pumps = std::make_shared<std::atomic<std::size_t>>(0);
};

namespace {

// Keeps the last LOGIN_OUTPUT_MAX_BYTES of `text`, starting on a whole character.
void keep_output_window(std::string& text) {
    if (text.size() <= LOGIN_OUTPUT_MAX_BYTES) return;
    // Example: with LOGIN_OUTPUT_MAX_BYTES = M and a text of M+3 bytes, cut starts at 3. If byte 3
    // is a UTF-8 continuation byte (10xxxxxx), cut moves on to the next lead byte, so the window
    // kept can be a few bytes shorter than M.
    std::size_t cut = text.size() - LOGIN_OUTPUT_MAX_BYTES;
    while (cut < text.size() && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) ++cut;
    text.erase(0, cut);
}

void pump_login_output(std::shared_ptr<Output> output, platform::PipeReader pipe,
                       std::shared_ptr<std::atomic<std::size_t>> pumps) {
    while (true) {
        auto chunk = pipe.read_chunk(LOGIN_READ_CHUNK_BYTES);
        // A read error, or an empty chunk at end of file once every writer of the pipe has gone,
        // ends the pump.
        if (!chunk || chunk->empty()) break;
        // Each chunk is decoded on its own: a character split between reads is replaced.
        std::string text = text::to_valid_utf8(*chunk);
        auto locked = output->lock();
        // With a poisoned output lock the chunk is dropped, but reading goes on, so the pipe keeps
        // being drained.
        if (!locked) continue;
        **locked += text;
        keep_output_window(**locked);
    }
    // Decremented only after the loop, so running_output_pumps counts a pump until it no longer
    // touches the output.
    pumps->fetch_sub(1);
}

// Starts one detached pump. Fails with the thread's start failure.
Result<void> start_pump(const std::shared_ptr<Output>& output, platform::PipeReader pipe,
                        const std::shared_ptr<std::atomic<std::size_t>>& pumps) {
    // Counted before the thread exists, so the thread's own decrement cannot run first. The count
    // is undone if the thread cannot be started.
    pumps->fetch_add(1);
    try {
        std::thread(pump_login_output, output, std::move(pipe), pumps).detach();
    } catch (const std::system_error& e) {
        pumps->fetch_sub(1);
        return std::unexpected(text::system_error_text(e.code()));
    }
    return {};
}

// The status of one login, under the table lock.
Result<ProviderLoginStatus> snapshot_login(const std::string& id, LoginRecord& record,
                                           const platform::Clock& clock) {
    // The timeout is checked only when a status is taken. The stopped record stays in the table
    // until it is cancelled or shut down.
    if (clock.monotonic_now() - record.started > LOGIN_TIMEOUT) stop_login_process(record);
    // Gives an error, an empty value while the process runs, or the exit status once it has ended.
    auto ended = record.child->try_wait();
    if (!ended) return std::unexpected(std::move(ended.error()));
    std::string copy;
    {
        auto locked = record.output->lock();
        if (!locked) return std::unexpected(std::string(OUTPUT_UNAVAILABLE_TEXT));
        copy = **locked;
    }
    std::vector<std::string_view> answers;
    // Views into the record's Secrets; they stay valid because the caller holds the table lock for
    // the whole snapshot.
    for (const Secret& answer : record.answers) answers.push_back(answer.view());
    ProviderLoginStatus status;
    status.id = id;
    status.output = mask_login_output(std::move(copy), answers);
    status.done = ended->has_value();
    // success can be true only for a login that is done.
    status.success = ended->has_value() && (*ended)->success();
    return status;
}

bool is_line_break(char c) {
    return c == '\n' || c == '\r';
}

}  // namespace

ProviderLoginState::~ProviderLoginState() {
    // Stops any remaining logins when the last owner lets go, even if the close path never called
    // shutdown.
    shutdown_provider_logins(*this);
}

std::shared_ptr<ProviderLoginState> new_provider_login_state(platform::Environment environment,
                                                             const platform::Clock& clock) {
    return std::make_shared<ProviderLoginState>(
        std::make_shared<ProviderLoginState::Shared>(std::move(environment), clock));
}

std::shared_ptr<ProviderLoginState> manage_provider_login_state(AppContext& app) {
    auto state = new_provider_login_state(app.environment(), app.clock());
    app.manage(state);
    return state;
}

bool is_valid_provider_id(std::string_view provider) {
    // Example: "acme.v2" passes, while "-x" (leading hyphen) and "Acme" (upper case) fail.
    if (provider.empty() || provider.size() > PROVIDER_ID_MAX_LEN || provider.front() == '-')
        return false;
    return std::all_of(provider.begin(), provider.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_';
    });
}

Result<ProviderLoginStatus> start_login_process(ProviderLoginState& state,
                                                const std::string& executable,
                                                const std::string& provider) {
    auto& shared = state.shared();
    // The table lock is held through the spawn and the pump start, so the MAX_PROVIDER_LOGINS
    // check and the final insert cannot be interleaved with another start.
    auto table = shared.table.lock();
    if (!table) return std::unexpected(std::string(START_UNAVAILABLE_TEXT));
    if ((*table)->shutting_down) return std::unexpected(std::string(SHUTTING_DOWN_TEXT));
    if ((*table)->logins.size() >= MAX_PROVIDER_LOGINS)
        return std::unexpected(std::string(TOO_MANY_LOGINS_TEXT));

    platform::Command command;
    command.program = executable;
    command.args = {"login", provider};
    command.env = shared.environment;
    command.stdin_mode = platform::Stdio::PIPED;
    command.stdout_mode = platform::Stdio::PIPED;
    command.stderr_mode = platform::Stdio::PIPED;
    auto spawned = platform::spawn(command);
    if (!spawned) return std::unexpected(std::move(spawned.error()));

    // From here on the record owns the process: releasing it on any failure stops the tree.
    auto record = std::make_unique<LoginRecord>();
    record->child = std::shared_ptr<platform::Child>(std::move(*spawned));
    record->output = std::make_shared<Output>();
    if (auto out = start_pump(record->output, record->child->take_stdout(), shared.pumps); !out)
        return std::unexpected(std::move(out.error()));
    if (auto err = start_pump(record->output, record->child->take_stderr(), shared.pumps); !err)
        return std::unexpected(std::move(err.error()));
    // The id is drawn only after both pumps are running.
    std::string id = platform::uuid_v4();
    record->input = std::make_shared<InputWriter>();
    record->input->child = record->child;
    record->started = shared.clock.monotonic_now();

    // If this first snapshot fails, the record is destroyed on return, its tree is killed, and the
    // login never enters the table.
    auto status = snapshot_login(id, *record, shared.clock);
    if (!status) return status;
    (*table)->logins.emplace(std::move(id), std::move(record));
    return status;
}

Result<ProviderLoginStatus> send_login_input(ProviderLoginState& state, const std::string& id,
                                             const std::string& value) {
    // Example: "  abc " is sent as "abc\n". A blank value, an untrimmed value over
    // LOGIN_ANSWER_MAX_BYTES, or any CR or LF is refused.
    std::string_view trimmed = text::trim_white_space(value);
    if (trimmed.empty() || value.size() > LOGIN_ANSWER_MAX_BYTES ||
        std::any_of(value.begin(), value.end(), is_line_break))
        return std::unexpected(std::string(INVALID_ANSWER_TEXT));

    auto& shared = state.shared();
    std::shared_ptr<InputWriter> input;
    {
        auto table = shared.table.lock();
        if (!table) return std::unexpected(std::string(LOGIN_UNAVAILABLE_TEXT));
        auto found = (*table)->logins.find(id);
        if (found == (*table)->logins.end()) return std::unexpected(std::string(LOGIN_GONE_TEXT));
        LoginRecord& record = *found->second;
        auto ended = record.child->try_wait();
        if (!ended) return std::unexpected(std::move(ended.error()));
        // An answer to a login that has already ended is refused.
        if (*ended) return std::unexpected(std::string(LOGIN_ENDED_TEXT));
        // From here on the answer is kept in the record, even when the writer is missing or the
        // write below fails.
        record.answers.emplace_back(trimmed);
        if (!record.input) return std::unexpected(std::string(LOGIN_UNAVAILABLE_TEXT));
        // The writer is taken out so the table lock is released before writing. A blocking write
        // then holds only this login's input lock, and the shared_ptr keeps the writer alive if
        // the login is cancelled meanwhile.
        input = record.input;
    }
    {
        auto guard = input->lock.lock();
        if (!guard) return std::unexpected(std::string(LOGIN_UNAVAILABLE_TEXT));
        // The newline is appended inside a Secret, so the full line sent is zeroed after the write
        // as well.
        Secret line(trimmed, "\n");
        auto written = input->child->write_stdin(line.view());
        if (!written) return std::unexpected(std::move(written.error()));
    }
    // Takes the table lock again; a login cancelled in between gives LOGIN_GONE_TEXT.
    return login_status(state, id);
}

Result<ProviderLoginStatus> login_status(ProviderLoginState& state, const std::string& id) {
    auto& shared = state.shared();
    auto table = shared.table.lock();
    if (!table) return std::unexpected(std::string(LOGIN_UNAVAILABLE_TEXT));
    auto found = (*table)->logins.find(id);
    if (found == (*table)->logins.end()) return std::unexpected(std::string(LOGIN_GONE_TEXT));
    return snapshot_login(id, *found->second, shared.clock);
}

Result<void> cancel_login(ProviderLoginState& state, const std::string& id) {
    std::unique_ptr<LoginRecord> removed;
    {
        auto table = state.shared().table.lock();
        if (!table) return std::unexpected(std::string(LOGIN_UNAVAILABLE_TEXT));
        auto found = (*table)->logins.find(id);
        // An unknown id counts as success, so cancelling twice is harmless.
        if (found == (*table)->logins.end()) return {};
        removed = std::move(found->second);
        (*table)->logins.erase(found);
    }
    // The record is destroyed, and its tree killed, only after the table lock is released.
    removed.reset();
    return {};
}

void shutdown_provider_logins(ProviderLoginState& state) {
    // Ignores poison so that shutdown still runs after an earlier failure. Clearing the table
    // destroys each record, and a second call finds the table empty.
    auto table = state.shared().table.lock_ignoring_poison();
    table->shutting_down = true;
    table->logins.clear();
}

std::size_t running_output_pumps(const ProviderLoginState& state) {
    // Pumps outlive their records, so this can be nonzero after a cancel until the pipes reach end
    // of file.
    return state.shared().pumps->load();
}

}  // namespace velmo::provider_login
