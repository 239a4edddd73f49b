#pragma once
// The text rules every area shares, so that what counts as valid UTF-8, a blank title, a
// matching search or a cut excerpt never drifts between areas: strict UTF-8 checks and lossy
// repair, Unicode White_Space (ICU's property), full lower-casing, cuts by scalar value, and the
// "{}" filler of message patterns. None of them fails; every one may be called on any thread.

#include <concepts>
#include <cstddef>
#include <string>
#include <string_view>

namespace velmo::text {

// Whether `bytes` is well-formed UTF-8: no overlong forms, no surrogates, nothing past
// U+10FFFF, no cut or stray sequence.
bool is_valid_utf8(std::string_view bytes);

// `bytes` with every ill-formed sequence replaced by U+FFFD, one per maximal ill-formed
// subpart (as ICU and the WHATWG decoder do); valid text comes back unchanged.
std::string to_valid_utf8(std::string_view bytes);

// `text` without leading and trailing Unicode White_Space. Trimming stops at the first
// ill-formed byte from either end, which is left as it is.
std::string_view trim_white_space(std::string_view text);

// The byte offset of the first Unicode White_Space character at or after byte `from` (which
// must start a character), or text.size() when there is none; ill-formed bytes are content.
std::size_t find_white_space(std::string_view text, std::size_t from = 0);

// True when `text` is empty or holds only Unicode White_Space; ill-formed bytes are content.
bool is_blank(std::string_view text);

// True when `text` holds a C0 or C1 control character or DEL (U+0000-001F, U+007F-009F).
bool has_control_character(std::string_view text);

// True when `text` holds nothing but Unicode White_Space and those control characters (or is
// empty): a name made of them shows as nothing. Ill-formed bytes are content.
bool is_blank_or_control(std::string_view text);

// The full Unicode lower-case form of `text` (root locale, full mappings: "İ" becomes "i"
// followed by U+0307, a final sigma becomes "ς"). Ill-formed bytes become U+FFFD. Pure ASCII
// is lowered byte by byte without ICU.
std::string unicode_lower(std::string_view text);

// The first `max_chars` characters of `text` (all of it when shorter). A character is one
// scalar value; in ill-formed text a maximal ill-formed subpart counts as one, as it becomes one
// U+FFFD in to_valid_utf8, and a valid sequence is never split.
std::string_view first_chars(std::string_view text, std::size_t max_chars);

namespace detail {
inline std::string to_text(std::string_view s) {
    return std::string(s);
}
inline std::string to_text(const std::string& s) {
    return s;
}
inline std::string to_text(const char* s) {
    return s;
}
template <std::integral I>
std::string to_text(I value) {
    return std::to_string(value);
}
}  // namespace detail

// `pattern` with each "{}" replaced by the next argument, in order (texts as they are,
// integers in decimal); a "{}" past the last argument stays as it is. Call it as `text::fill`:
// unqualified, argument-dependent lookup can pick std::fill for two C-string arguments.
template <class... Args>
std::string fill(std::string_view pattern, const Args&... args) {
    std::string texts[] = {detail::to_text(args)..., std::string()};
    std::string out;
    std::size_t next = 0;
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] == '{' && i + 1 < pattern.size() && pattern[i + 1] == '}' &&
            next < sizeof...(Args)) {
            out += texts[next++];
            ++i;
        } else {
            out.push_back(pattern[i]);
        }
    }
    return out;
}

}  // namespace velmo::text
