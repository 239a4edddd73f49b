// Stored message payloads against the compact text the JSON writer gives, without building
// values or writing text: a session of thousands of messages is loaded and re-saved often,
// and nearly every payload is already stored in exactly that form.
#pragma once

#include <string_view>

#include "contract/json.hpp"

namespace velmo::catalog {

// True when `text` is exactly what the compact writer gives for the value the JSON reader
// reads from it (`to_compact(parse_json_text(text))`): no white space, members in ascending
// byte order without repeats, the writer's escapes and number forms, valid UTF-8, within the
// reader's depth. False for anything else, including text that does not parse; a false answer
// only means the caller must parse. Pure; any thread.
bool is_canonical_json(std::string_view text);

// True when `text` equals `to_compact(value)`, decided while walking both, without writing
// the text. Pure; any thread.
bool is_compact_text_of(const contract::Value& value, std::string_view text);

// Starts bringing the texts of `value` into the processor's cache, so a comparison that
// follows while other work runs finds them there. Pure; any thread.
void prefetch_compact_text_of(const contract::Value& value);

}  // namespace velmo::catalog
