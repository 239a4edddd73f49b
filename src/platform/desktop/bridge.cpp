#include "platform/desktop/bridge.hpp"

#include <sys/random.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cstdio>

#include "contract/json.hpp"

namespace velmo::desktop {

std::string make_bridge_token() {
    unsigned char bytes[32];
    std::size_t got = 0;
    while (got < sizeof bytes) {
        const ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
        if (n > 0) got += static_cast<std::size_t>(n);
    }
    std::string hex;
    for (unsigned char b : bytes) {
        char buf[3];
        std::snprintf(buf, sizeof buf, "%02x", b);
        hex += buf;
    }
    return hex;
}

namespace {

void replace_all(std::string& text, std::string_view from, std::string_view to) {
    for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size()) {
        text.replace(at, from.size(), to);
    }
}

constexpr std::string_view PAGE_WORLD_SCRIPT = R"JS((() => {
  "use strict";
  if (window !== window.top || Object.prototype.hasOwnProperty.call(window, "__VELMO_HOST__")) return;
  const REQUEST = "velmo-bridge-request:@CHANNEL@";
  const DELIVER = "velmo-bridge-deliver:@CHANNEL@";
  const pending = new Map();
  const listeners = new Map();
  let nextId = 1;
  document.addEventListener(DELIVER, (event) => {
    if (typeof event.detail !== "string") return;
    let batch;
    try { batch = JSON.parse(event.detail); } catch { return; }
    for (const item of batch) {
      if (item[0] === "r") {
        const waiting = pending.get(item[1]);
        if (!waiting) continue;
        pending.delete(item[1]);
        if (item[2]) waiting.resolve(item[3]); else waiting.reject(item[3]);
      } else if (item[0] === "e") {
        const handlers = listeners.get(item[1]);
        if (!handlers) continue;
        for (const handler of [...handlers]) {
          try { handler(item[2]); } catch (error) { console.error(error); }
        }
      }
    }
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

std::string page_world_script(std::string_view channel) {
    std::string script(PAGE_WORLD_SCRIPT);
    replace_all(script, "@CHANNEL@", channel);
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
    if (expected_token.empty() || token.size() != expected_token.size()) return false;
    unsigned char diff = 0;
    for (std::size_t i = 0; i < token.size(); ++i) {
        diff |= static_cast<unsigned char>(token[i] ^ expected_token[i]);
    }
    return diff == 0 && page_uri.starts_with(APP_PAGE_PREFIX);
}

std::string valid_utf8(std::string_view text) {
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
    item += payload_json.empty() ? std::string_view("null") : payload_json;
    item += ']';
    return item;
}

std::string reply_item(std::uint64_t id, bool ok, std::string_view reply_json_or_text) {
    std::string item = "[\"r\",";
    item += std::to_string(id);
    item += ok ? ",true," : ",false,";
    if (ok) {
        item += reply_json_or_text.empty() ? std::string_view("null") : reply_json_or_text;
    } else {
        item += json_string(reply_json_or_text);
    }
    item += ']';
    return item;
}

std::string batch_text(const std::vector<std::string>& items) {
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
