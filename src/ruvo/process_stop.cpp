/*
 * Stops one agent child: kill_ruvo_process_tree passes on the platform's kill_tree result, and
 * stop_ruvo_process moves the child out of the caller's slot, queries it, kills its tree, closes
 * its stdin and, where needed, waits up to 10 s, keeping the first failure it meets.
 */
#include "ruvo/process_stop.hpp"

#include <chrono>
#include <optional>

#include "text/unicode.hpp"

namespace velmo::ruvo {

std::expected<void, std::string> kill_ruvo_process_tree(platform::Child& child) {
    auto killed = child.kill_tree();
    if (!killed) return std::unexpected(killed.error());
    return {};
}

std::expected<void, std::string> stop_ruvo_process(ChildSlot& slot) {
    ChildSlot child = std::move(slot);
    slot.reset();
    if (!child) return {};
    std::optional<std::string> failure;
    bool ended = false;
    auto status = child->try_wait();
    if (!status) {
        failure = text::fill(PROCESS_QUERY_FAILED_TEXT, status.error());
    } else {
        auto killed = kill_ruvo_process_tree(*child);
        if (killed) {
            ended = true;
        } else {
            failure = text::fill(PROCESS_KILL_FAILED_TEXT, killed.error());
        }
    }
    child->close_stdin();
    // The bounded wait runs only when the query or the kill failed; a successful kill_tree has
    // already ended and reaped the child.
    if (!ended) {
        auto waited = child->wait_for(std::chrono::seconds(10));
        std::string error;
        if (!waited) {
            error = waited.error();
        } else if (!*waited) {
            error = PROCESS_WAIT_TIMED_OUT_TEXT;
        }
        if (!error.empty() && !failure) {
            failure = text::fill(PROCESS_WAIT_FAILED_TEXT, error);
        }
    }
    if (failure) return std::unexpected(*failure);
    return {};
}

}  // namespace velmo::ruvo
