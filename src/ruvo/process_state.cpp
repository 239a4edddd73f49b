// Session openings, the runtime registry and the end of the application.
#include "ruvo/process_state.hpp"

#include <algorithm>
#include <limits>
#include <system_error>

#include "ruvo/events.hpp"

namespace velmo::ruvo {

namespace {

bool is_hex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

}  // namespace

// Accepts only the 36-character 8-4-4-4-12 hex form and lowercases it, so IDs that differ only in
// case compare equal, e.g. "ABCDEF01-…" becomes "abcdef01-…".
std::expected<std::string, std::string> parse_opening_request_id(std::string_view text) {
    if (text.size() != 36) return std::unexpected(std::string(REQUEST_ID_INVALID_TEXT));
    std::string id(text);
    for (std::size_t i = 0; i < id.size(); ++i) {
        bool hyphen_here = i == 8 || i == 13 || i == 18 || i == 23;
        if (hyphen_here ? id[i] != '-' : !is_hex(id[i])) {
            return std::unexpected(std::string(REQUEST_ID_INVALID_TEXT));
        }
        if (id[i] >= 'A' && id[i] <= 'F') id[i] = static_cast<char>(id[i] - 'A' + 'a');
    }
    return id;
}

// Checks in order: shutting down, page already ended, malformed ID, cancelled ID, tickets
// exhausted. Page 0 is exempt from the ended-page check.
std::expected<SessionOpening, std::string> begin_session_opening(
    SessionOpenings& openings, const std::optional<std::string>& request_id, std::uint64_t page) {
    if (openings.shutting_down) return std::unexpected(std::string(SHUTTING_DOWN_TEXT));
    if (page != 0 && page < openings.first_live_page) {
        return std::unexpected(std::string(OPENING_CANCELLED_TEXT));
    }
    std::optional<std::string> normalised;
    if (request_id) {
        auto parsed = parse_opening_request_id(*request_id);
        if (!parsed) return std::unexpected(parsed.error());
        // The cancelled list holds normalised IDs (cancel_ruvo_startup parses before marking), so
        // the comparison uses the normalised form.
        if (std::find(openings.cancelled.begin(), openings.cancelled.end(), *parsed) !=
            openings.cancelled.end()) {
            return std::unexpected(std::string(OPENING_CANCELLED_TEXT));
        }
        normalised = std::move(*parsed);
    }
    // Pre-increment means tickets start at 1 and 0 is never issued. At the maximum, openings are
    // refused rather than wrapping onto a live ticket.
    if (openings.next_ticket == std::numeric_limits<std::uint64_t>::max()) {
        return std::unexpected(std::string(OPENINGS_EXHAUSTED_TEXT));
    }
    SessionOpening opening{std::move(normalised), ++openings.next_ticket, page};
    openings.pending.emplace(opening.ticket, opening);
    return opening;
}

bool opening_is_pending(const SessionOpenings& openings, std::uint64_t ticket) {
    // While shutting down, every ticket reads as not pending, even before the pending map is
    // cleared.
    return !openings.shutting_down && openings.pending.contains(ticket);
}

void finish_session_opening(SessionOpenings& openings, std::uint64_t ticket) {
    openings.pending.erase(ticket);
}

// Keeps each ID once, in a list of at most CANCELLED_OPENINGS_MAX where the oldest is dropped
// first. Pending openings with that ID are also removed, so opening_is_pending turns false for
// them.
void mark_opening_cancelled(SessionOpenings& openings, const std::string& request_id) {
    if (std::find(openings.cancelled.begin(), openings.cancelled.end(), request_id) ==
        openings.cancelled.end()) {
        openings.cancelled.push_back(request_id);
        if (openings.cancelled.size() > CANCELLED_OPENINGS_MAX) openings.cancelled.pop_front();
    }
    std::erase_if(openings.pending,
                  [&](const auto& entry) { return entry.second.request_id == request_id; });
}

// Storing under the mutex means a waiter cannot miss the change between testing its condition and
// sleeping. Waiters are notified after the lock is released.
void RuntimeFlags::set_alive(bool value) {
    {
        std::lock_guard lock(mutex_);
        alive_.store(value);
    }
    changed_.notify_all();
}

void RuntimeFlags::set_ready() {
    {
        std::lock_guard lock(mutex_);
        ready_.store(true);
    }
    changed_.notify_all();
}

bool RuntimeFlags::wait_ready_or_gone(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    // Returns true only when the limit passed while the runtime was still alive and not ready.
    return !changed_.wait_for(lock, limit, [&] { return !alive_.load() || ready_.load(); });
}

RuvoRuntime::~RuvoRuntime() {
    if (fork_history_file) {
        std::error_code ignored;
        std::filesystem::remove(*fork_history_file, ignored);
    }
}

// Emits hold a shared lock and may run at once. close takes the exclusive lock, so it waits for
// emits in flight, and every later emit fails with EVENTS_CLOSED_TEXT.
std::expected<void, std::string> RuvoEvents::emit(std::string_view event,
                                                  std::string payload_json) {
    std::shared_lock lock(mutex_);
    if (emitter_ == nullptr) return std::unexpected(std::string(EVENTS_CLOSED_TEXT));
    return emitter_->emit(event, std::move(payload_json));
}

std::expected<void, std::string> RuvoEvents::emit_replaceable(std::string_view event,
                                                              std::string payload_json,
                                                              std::string key) {
    std::shared_lock lock(mutex_);
    if (emitter_ == nullptr) return std::unexpected(std::string(EVENTS_CLOSED_TEXT));
    return emitter_->emit_replaceable(event, std::move(payload_json), std::move(key));
}

void RuvoEvents::close() {
    std::unique_lock lock(mutex_);
    emitter_ = nullptr;
}

void ThreadCount::enter() {
    std::lock_guard lock(mutex_);
    ++count_;
}

void ThreadCount::leave() {
    {
        std::lock_guard lock(mutex_);
        --count_;
    }
    idle_.notify_all();
}

// True when the count reached zero within the limit.
bool ThreadCount::wait_idle(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return idle_.wait_for(lock, limit, [&] { return count_ == 0; });
}

RuvoRegistry::RuvoRegistry(EventEmitter& emitter, RuvoSystem system_in)
    : runtimes(std::make_shared<PoisonGuarded<RuntimeMap>>()),
      openings(std::make_shared<PoisonGuarded<SessionOpenings>>()),
      events(std::make_shared<RuvoEvents>(emitter)),
      threads(std::make_shared<ThreadCount>()),
      system(std::move(system_in)) {}

// Destroying the registry stops every runtime it still holds.
RuvoRegistry::~RuvoRegistry() {
    stop_all_ruvo_runtimes(*this);
}

namespace {

// Takes each runtime `chosen` names out of the map and stops it silently, under the runtime
// lock (held by the caller).
template <class Chosen>
void stop_runtimes_silently(RuntimeMap& map, Chosen chosen) {
    for (auto it = map.begin(); it != map.end();) {
        if (!chosen(it->second)) {
            ++it;
            continue;
        }
        // Post-incrementing before extract keeps the loop iterator valid. The extracted runtime is
        // destroyed at the end of each iteration, after its flags are marked gone and its process
        // stopped. Stop failures are ignored and no status is emitted.
        auto node = map.extract(it++);
        RuvoRuntime runtime = std::move(node.mapped());
        if (runtime.flags) runtime.flags->set_alive(false);
        (void)stop_ruvo_process(runtime.child);
    }
}

}  // namespace

void stop_all_ruvo_runtimes(RuvoRegistry& registry) {
    auto map = registry.runtimes->lock();
    // A poisoned runtime lock leaves every runtime running.
    if (!map) return;
    stop_runtimes_silently(**map, [](const RuvoRuntime&) { return true; });
}

// Ends every page numbered below `page`; page 0 is never ended. For example, page 5 ends pages 1
// to 4. first_live_page only rises, and openings are updated even when the runtime lock is
// poisoned.
void end_ruvo_pages_before(RuvoRegistry& registry, std::uint64_t page) {
    auto ended = [page](std::uint64_t asked_by) { return asked_by != 0 && asked_by < page; };
    auto map = registry.runtimes->lock();
    {
        auto openings = registry.openings->lock();
        if (openings) {
            (*openings)->first_live_page = std::max((*openings)->first_live_page, page);
            std::erase_if((*openings)->pending,
                          [&](const auto& entry) { return ended(entry.second.page); });
        }
    }
    if (!map) return;
    stop_runtimes_silently(**map, [&](const RuvoRuntime& runtime) { return ended(runtime.page); });
}

RuvoProcessState::RuvoProcessState(EventEmitter& emitter, RuvoSystem system)
    : registry_(std::make_shared<RuvoRegistry>(emitter, std::move(system))) {}

RuvoProcessState::~RuvoProcessState() {
    shutdown();
}

void RuvoProcessState::shutdown() {
    // call_once keeps the destructor from repeating an explicit shutdown. The order matters:
    // refuse openings, stop runtimes, wait up to 15 s for their threads, and only then close the
    // events.
    std::call_once(shutdown_once_, [&] {
        {
            // A poisoned openings lock already refuses every opening and every pending check,
            // which is all the flag would do.
            auto openings = registry_->openings->lock();
            if (openings) {
                (*openings)->shutting_down = true;
                (*openings)->pending.clear();
            }
        }
        stop_all_ruvo_runtimes(*registry_);
        // The stopped runtimes' threads see their pipes close and end; wait for them so none
        // outlives the emitter.
        (void)registry_->threads->wait_idle(std::chrono::seconds(15));
        registry_->events->close();
    });
}

// Cancels only a runtime with this request ID that is not yet ready; a ready one is left alone.
// Finding none counts as success.
std::expected<void, std::string> cancel_ruvo_runtime_by_request(RuvoRegistry& registry,
                                                                const std::string& request_id) {
    auto map = registry.runtimes->lock();
    if (!map) return std::unexpected(std::string(RUNTIMES_UNAVAILABLE_TEXT));
    auto found = std::find_if((*map)->begin(), (*map)->end(), [&](const auto& entry) {
        return entry.second.request_id == request_id && !entry.second.flags->ready();
    });
    if (found == (*map)->end()) return {};
    std::uint64_t generation = found->first;
    auto node = (*map)->extract(found);
    RuvoRuntime runtime = std::move(node.mapped());
    runtime.flags->set_alive(false);
    auto stopped = stop_ruvo_process(runtime.child);
    // On a stop failure the runtime has already left the map, and no status is emitted.
    if (!stopped) return std::unexpected(stopped.error());
    // The "superseded" status carries the cancelled runtime's generation.
    emit_status(*registry.events, "superseded", OPENING_CANCELLED_TEXT, std::nullopt, generation);
    return {};
}

std::expected<void, std::string> cancel_ruvo_startup(RuvoRegistry& registry,
                                                     std::string_view request_id) {
    auto id = parse_opening_request_id(request_id);
    if (!id) return std::unexpected(id.error());
    {
        auto openings = registry.openings->lock();
        if (!openings) return std::unexpected(std::string(OPENINGS_UNAVAILABLE_TEXT));
        // The ID is recorded as cancelled before any runtime is stopped, so an opening that has
        // not yet registered its runtime is refused later. The openings lock is released before
        // the runtime lock is taken.
        mark_opening_cancelled(**openings, *id);
    }
    return cancel_ruvo_runtime_by_request(registry, *id);
}

}  // namespace velmo::ruvo
