#pragma once
// Text helpers of the agent runtime: UTF-8 checks and cuts, Unicode white-space trimming.

#include <concepts>
#include <cstddef>
#include <string>
#include <string_view>

namespace velmo::ruvo {

// Whether `bytes` is well-formed UTF-8 (no overlongs, surrogates or values past U+10FFFF).
// Any thread.
bool is_valid_utf8(std::string_view bytes);

// `text` without leading and trailing Unicode White_Space. Invalid UTF-8 is left as it is.
// Any thread.
std::string_view trim_white_space(std::string_view text);

// The first `max_chars` Unicode scalar values of valid UTF-8 `text` (all of it when shorter).
// Any thread.
std::string_view first_chars(std::string_view text, std::size_t max_chars);

// Lossy decode as the agent's outputs are read: invalid sequences become U+FFFD. Any thread.
std::string lossy_utf8(std::string_view bytes);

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
// integers in decimal). Any thread.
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

}  // namespace velmo::ruvo
