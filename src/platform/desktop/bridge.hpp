// The command bridge between the page and the host, without GTK: the scripts injected into the
// page, the sender check, and the text of the batches the host hands to the page.
//
// Protocol (documented here because the front end codes against it):
//   The page sees a frozen `window.__VELMO_HOST__` in the top frame of velmo://localhost only:
//     invoke(cmd, args) -> Promise   resolves with the parsed reply, rejects with the back
//                                     end's error text (a string);
//     listen(event, handler) -> unlisten   handler(payload) gets the parsed payload;
//     platform: "linux".
//   invoke posts {id, cmd, args: JSON text} through a DOM event to an isolated script world,
//   which alone holds the message handler and the per-run token. The host answers through the
//   same isolated world with batches: a JSON array of ["e", event, payload],
//   ["r", id, ok, reply-or-text] and ["b", id, path] items, delivered in the order they were
//   queued; an event queued as replaceable (an agent message's growing copy) is left out when a
//   later one of its key follows with nothing else between them (main_queue.hpp). A "b" item stands
//   for a large successful reply: the page fetches `path` from its own origin (once; the address is
//   random and answered only to our page) and resolves with the parsed body; items after it wait
//   until it has resolved, so the order holds (a test build adds a fourth element to a "b" item:
//   how long the host held the command, from its message to its reply, in milliseconds, which
//   the benchmarks read). Events reach only our own page; a foreign page shown
//   in the window hears nothing. Drags of files from other applications arrive as events:
//   "velmo://drag-enter" and "velmo://drag-drop" with {paths, position: {x, y}},
//   "velmo://drag-over" with {position}, "velmo://drag-leave" with null (positions in the view's
//   logical pixels).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmo::desktop {

inline constexpr std::string_view BRIDGE_WORLD = "velmo-bridge";
inline constexpr std::string_view BRIDGE_HANDLER = "velmo";
inline constexpr std::string_view APP_PAGE_PREFIX = "velmo://localhost/";

// 64 hexadecimal characters of fresh randomness (getrandom). Any thread.
std::string make_bridge_token();

// Script for the page's own world: defines `__VELMO_HOST__` and the link interception.
std::string page_world_script(std::string_view channel);
// Script for the isolated world: relays requests with `token`, delivers batches.
std::string bridge_world_script(std::string_view channel, std::string_view token);
// Body run in the isolated world to hand one batch (argument `batch`, JSON text) to the page.
inline constexpr std::string_view DELIVER_FUNCTION_BODY = "return __velmoDeliver(batch);";

// Whether a message that reached the handler may be obeyed: the token must equal the run's
// token (compared in constant time) and the view must show the app's own page. Any thread.
bool accept_bridge_message(std::string_view expected_token, std::string_view token,
                           std::string_view page_uri);

// `text` with every invalid UTF-8 sequence replaced by U+FFFD: paths and error texts need not
// be UTF-8, but what the page gets must be. Any thread.
std::string valid_utf8(std::string_view text);

// `text` as a JSON string literal; invalid UTF-8 becomes U+FFFD. Any thread.
std::string json_string(std::string_view text);

// One batch item. `payload_json` must be compact JSON text.
std::string event_item(std::string_view event, std::string_view payload_json);
std::string reply_item(std::uint64_t id, bool ok, std::string_view reply_json_or_text);
// "[item,item,…]"
std::string batch_text(const std::vector<std::string>& items);

// Replies from this size on travel as a "b" item and a fetch of the app's own scheme: the
// page's fetch and Response.json() take the body without the copies and the string hand-over of
// a script call, and the window's thread never copies it (bench/desktop/delivery_bench). Below
// it the inline item is cheaper than the fetch's fixed cost.
inline constexpr std::size_t REPLY_BODY_MIN_SIZE = 256 * 1024;
// Where the bodies are served, under velmo://localhost.
inline constexpr std::string_view REPLY_BODY_PATH_PREFIX = "/__velmo-reply/";
// Failure: what the page's call rejects with when a large reply's body cannot be fetched or read.
inline constexpr std::string_view REPLY_BODY_FAILED =
    "Não foi possível receber a resposta do Velmo. Tente novamente.";

// `held_ms`, given by test builds only: the host's time from the command's message to its reply.
std::string body_item(std::uint64_t id, std::string_view path,
                      std::optional<double> held_ms = std::nullopt);

// Large reply bodies waiting for the page's fetch, each under a fresh random path and taken at
// most once. Any thread.
class ReplyBodies {
  public:
    // Keeps `body` for page generation `page` and returns its path (REPLY_BODY_PATH_PREFIX and
    // 32 hexadecimal characters).
    std::string put(std::string body, std::uint64_t page);
    // The body kept under the path of `url` (query and fragment ignored), removed from the
    // store; null when none is (never put, already taken, or dropped).
    std::shared_ptr<const std::string> take(std::string_view url);
    // Drops every body kept for a page generation before `page` (its page is gone).
    void drop_before(std::uint64_t page);
    std::size_t size() const;

  private:
    struct Kept {
        std::shared_ptr<const std::string> body;
        std::uint64_t page = 0;
    };
    mutable std::mutex mutex_;
    std::map<std::string, Kept, std::less<>> kept_;
};

}  // namespace velmo::desktop
