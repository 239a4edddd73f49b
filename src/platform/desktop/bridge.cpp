/*
 * Builds the two scripts injected into the page and the JSON text the host sends back. The
 * page-world script queues each delivered batch and settles pending invokes, and the bridge-world
 * script relays requests with the token and exposes __velmoDeliver. On the host side, messages
 * must pass accept_bridge_message, and replies and events become items through reply_item,
 * event_item and body_item, which batch_text joins. Large bodies wait in ReplyBodies under a
 * random path until the page fetches them through take, or until drop_before removes them for an
 * older page generation.
 */
#include "platform/desktop/bridge.hpp"

#include <sys/random.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cstdio>

#include "contract/json.hpp"

namespace velmo::desktop {

namespace {

// Fills at most 32 bytes, so a larger byte_count is cut to 32, and repeats getrandom until every
// requested byte is filled; each byte becomes two lower-case hex digits, so 16 bytes give 32
// characters.
std::string random_hex(std::size_t byte_count) {
    unsigned char bytes[32];
    byte_count = std::min(byte_count, sizeof bytes);
    std::size_t got = 0;
    while (got < byte_count) {
        const ssize_t n = ::getrandom(bytes + got, byte_count - got, 0);
        if (n > 0) got += static_cast<std::size_t>(n);
    }
    std::string hex;
    for (std::size_t i = 0; i < byte_count; ++i) {
        char buf[3];
        std::snprintf(buf, sizeof buf, "%02x", bytes[i]);
        hex += buf;
    }
    return hex;
}

}  // namespace

std::string make_bridge_token() {
    return random_hex(32);
}

namespace {

void replace_all(std::string& text, std::string_view from, std::string_view to) {
    // The search resumes after the inserted text, so a replacement that contains `from` is not
    // replaced again.
    for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size()) {
        text.replace(at, from.size(), to);
    }
}

// Runs in the top frame only, and only once, because a second run finds __VELMO_HOST__ already
// defined and returns. Delivered items pass through one queue: a "b" item sets fetching, which
// halts drain until the fetch settles and its finally calls drain again, so later items cannot
// pass it. A new batch replaces the queue only when every earlier item has been drained; otherwise
// it is appended.
constexpr std::string_view PAGE_WORLD_SCRIPT = R"JS((() => {
  "use strict";
  if (window !== window.top || Object.prototype.hasOwnProperty.call(window, "__VELMO_HOST__")) return;
  const REQUEST = "velmo-bridge-request:@CHANNEL@";
  const DELIVER = "velmo-bridge-deliver:@CHANNEL@";
  const REPLY_BODY_FAILED = @REPLY_BODY_FAILED@;
  const pending = new Map();
  const listeners = new Map();
  let nextId = 1;
  const fetchBody = window.fetch.bind(window);  // the page's own scripts may replace fetch later
  // Test builds keep, for the last large replies, when the item naming the body arrived, when
  // the fetch answered and when the body was read and parsed (page clock), and how long the host
  // held the command (the item's fourth element), for the benchmarks.
  const timings = @REPLY_TIMINGS@ ? [] : null;
  if (timings) Object.defineProperty(window, "__VELMO_REPLY_TIMINGS__", { value: timings });
  // Items wait here while a large reply's body is being fetched, so none overtakes it.
  let queue = [];
  let next = 0;
  let fetching = false;
  const settle = (id, ok, value) => {
    const waiting = pending.get(id);
    if (!waiting) return;
    pending.delete(id);
    if (ok) waiting.resolve(value); else waiting.reject(value);
  };
  const drain = () => {
    while (!fetching && next < queue.length) {
      const item = queue[next++];
      if (item[0] === "r") {
        settle(item[1], item[2], item[3]);
      } else if (item[0] === "b") {
        fetching = true;
        const timing = timings && { id: item[1], held: typeof item[3] === "number" ? item[3] : null, arrived: performance.now(), answered: 0, parsed: 0 };
        if (timing) { timings.push(timing); if (timings.length > 1000) timings.shift(); }
        fetchBody(item[2], { cache: "no-store" })
          .then((response) => {
            if (!response.ok) throw response.status;
            if (!timing) return response.json();
            timing.answered = performance.now();
            return response.json().then((value) => {
              timing.parsed = performance.now();
              return value;
            });
          })
          // The engine's own failure texts are English: the page gets ours, as from the back end.
          .then((value) => settle(item[1], true, value), () => settle(item[1], false, REPLY_BODY_FAILED))
          .finally(() => { fetching = false; drain(); });
      } else if (item[0] === "e") {
        const handlers = listeners.get(item[1]);
        if (!handlers) continue;
        for (const handler of [...handlers]) {
          try { handler(item[2]); } catch (error) { console.error(error); }
        }
      }
    }
  };
  document.addEventListener(DELIVER, (event) => {
    if (typeof event.detail !== "string") return;
    let batch;
    try { batch = JSON.parse(event.detail); } catch { return; }
    if (!Array.isArray(batch)) return;
    if (next === queue.length) { queue = batch; next = 0; } else { for (const item of batch) queue.push(item); }
    drain();
  });
  const invoke = (cmd, args) => new Promise((resolve, reject) => {
    let argsText;
    try { argsText = JSON.stringify(args === undefined ? {} : args); } catch (error) { reject(String(error)); return; }
    const id = nextId++;
    pending.set(id, { resolve, reject });
    document.dispatchEvent(new CustomEvent(REQUEST, { detail: JSON.stringify({ id, cmd: String(cmd), args: argsText }) }));
  });
  const listen = (event, handler) => {
    const name = String(event);
    let handlers = listeners.get(name);
    if (!handlers) { handlers = new Set(); listeners.set(name, handlers); }
    const own = (payload) => handler(payload);
    handlers.add(own);
    return () => { handlers.delete(own); };
  };
  Object.defineProperty(window, "__VELMO_HOST__", {
    value: Object.freeze({ platform: "linux", invoke, listen }),
    writable: false, configurable: false, enumerable: false,
  });
  // Links that would open a new browsing context go to the default browser instead.
  window.addEventListener("click", (event) => {
    if (event.defaultPrevented || event.button !== 0 || event.metaKey || event.altKey) return;
    const link = event.target instanceof Element ? event.target.closest("a, area") : null;
    if (!link || !link.href) return;
    if (link.target !== "_blank" && !event.ctrlKey && !event.shiftKey) return;
    if (!["http:", "https:", "mailto:", "tel:"].includes(link.protocol)) return;
    event.preventDefault();
    invoke("plugin:opener|open_url", { url: link.href }).catch(() => {});
  });
})();
)JS";

// Holds the token and the message handler out of the page's reach. It forwards only requests whose
// id, cmd and args have the expected types, and a delivery reaches the page only as a DOM event
// carrying the batch text.
constexpr std::string_view BRIDGE_WORLD_SCRIPT = R"JS((() => {
  "use strict";
  if (window !== window.top) return;
  const TOKEN = "@TOKEN@";
  const REQUEST = "velmo-bridge-request:@CHANNEL@";
  const DELIVER = "velmo-bridge-deliver:@CHANNEL@";
  const handler = window.webkit.messageHandlers.velmo;
  document.addEventListener(REQUEST, (event) => {
    if (typeof event.detail !== "string") return;
    let request;
    try { request = JSON.parse(event.detail); } catch { return; }
    if (typeof request.id !== "number" || typeof request.cmd !== "string" || typeof request.args !== "string") return;
    handler.postMessage({ token: TOKEN, id: request.id, cmd: request.cmd, args: request.args });
  });
  globalThis.__velmoDeliver = (batch) => {
    document.dispatchEvent(new CustomEvent(DELIVER, { detail: batch }));
    return true;
  };
})();
)JS";

}  // namespace

// The same channel must be given to both scripts, because the request and delivery event names are
// built from it. The failure text goes in as a JSON string literal, and the timings switch goes in
// as a literal true or false.
std::string page_world_script(std::string_view channel) {
    std::string script(PAGE_WORLD_SCRIPT);
    replace_all(script, "@CHANNEL@", channel);
    replace_all(script, "@REPLY_BODY_FAILED@", json_string(REPLY_BODY_FAILED));
    replace_all(script, "@REPLY_TIMINGS@", VELMO_TEST_HOOKS ? "true" : "false");
    return script;
}

std::string bridge_world_script(std::string_view channel, std::string_view token) {
    std::string script(BRIDGE_WORLD_SCRIPT);
    replace_all(script, "@CHANNEL@", channel);
    replace_all(script, "@TOKEN@", token);
    return script;
}

bool accept_bridge_message(std::string_view expected_token, std::string_view token,
                           std::string_view page_uri) {
    // A length mismatch returns at once. Tokens of equal length are compared over every byte by
    // ORing their XOR differences, without stopping at the first difference. An empty expected
    // token matches nothing.
    if (expected_token.empty() || token.size() != expected_token.size()) return false;
    unsigned char diff = 0;
    for (std::size_t i = 0; i < token.size(); ++i) {
        diff |= static_cast<unsigned char>(token[i] ^ expected_token[i]);
    }
    return diff == 0 && page_uri.starts_with(APP_PAGE_PREFIX);
}

std::string valid_utf8(std::string_view text) {
    // Text that is all ASCII is already valid UTF-8 and skips the ICU round trip.
    if (std::all_of(text.begin(), text.end(), [](char c) { return (c & 0x80) == 0; })) {
        return std::string(text);
    }
    // ICU replaces each maximal invalid subsequence with one U+FFFD.
    icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(
        icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    std::string valid;
    unicode.toUTF8String(valid);
    return valid;
}

std::string json_string(std::string_view text) {
    std::string out;
    contract::append_quoted(out, valid_utf8(text));
    return out;
}

std::string event_item(std::string_view event, std::string_view payload_json) {
    std::string item = "[\"e\",";
    item += json_string(event);
    item += ',';
    // An empty payload becomes null so that the item stays valid JSON.
    item += payload_json.empty() ? std::string_view("null") : payload_json;
    item += ']';
    return item;
}

std::string reply_item(std::uint64_t id, bool ok, std::string_view reply_json_or_text) {
    std::string item = "[\"r\",";
    item += std::to_string(id);
    item += ok ? ",true," : ",false,";
    // A success inserts the reply as raw JSON text, with empty becoming null; a failure quotes the
    // text as a JSON string, which the page's promise rejects with.
    if (ok) {
        item += reply_json_or_text.empty() ? std::string_view("null") : reply_json_or_text;
    } else {
        item += json_string(reply_json_or_text);
    }
    item += ']';
    return item;
}

std::string body_item(std::uint64_t id, std::string_view path, std::optional<double> held_ms) {
    std::string item = "[\"b\",";
    item += std::to_string(id);
    item += ',';
    item += json_string(path);
    if (held_ms) {
        char held[32];
        // Negative times clamp to 0 and three decimals are kept, so 1.23456 becomes ,1.235.
        std::snprintf(held, sizeof held, ",%.3f", std::max(0.0, *held_ms));
        item += held;
    }
    item += ']';
    return item;
}

std::string ReplyBodies::put(std::string body, std::uint64_t page) {
    // The path is the prefix plus 32 hex characters from 16 random bytes, and the body is wrapped
    // before the lock is taken.
    std::string path = std::string(REPLY_BODY_PATH_PREFIX) + random_hex(16);
    auto kept = std::make_shared<const std::string>(std::move(body));
    std::lock_guard lock(mutex_);
    kept_.insert_or_assign(path, Kept{std::move(kept), page});
    return path;
}

std::shared_ptr<const std::string> ReplyBodies::take(std::string_view url) {
    std::string_view path = url;
    if (path.starts_with(APP_PAGE_PREFIX)) path.remove_prefix(APP_PAGE_PREFIX.size() - 1);
    path = path.substr(0, path.find_first_of("?#"));
    std::lock_guard lock(mutex_);
    const auto found = kept_.find(path);
    if (found == kept_.end()) return nullptr;
    // The body is moved out and the entry erased, so a second fetch of the same path gets null.
    auto body = std::move(found->second.body);
    kept_.erase(found);
    return body;
}

void ReplyBodies::drop_before(std::uint64_t page) {
    std::lock_guard lock(mutex_);
    // Keeps bodies of generation `page` and later; with page 5, entries of generations 3 and 4 are
    // removed.
    std::erase_if(kept_, [page](const auto& entry) { return entry.second.page < page; });
}

std::size_t ReplyBodies::size() const {
    std::lock_guard lock(mutex_);
    return kept_.size();
}

std::string batch_text(const std::vector<std::string>& items) {
    // Reserves two brackets plus each item and one comma: items a and bc reserve 7 for the 6
    // characters of [a,bc].
    std::size_t size = 2;
    for (const auto& item : items) size += item.size() + 1;
    std::string text;
    text.reserve(size);
    text += '[';
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0) text += ',';
        text += items[i];
    }
    text += ']';
    return text;
}

}  // namespace velmo::desktop
