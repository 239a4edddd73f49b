#pragma once
// Standard Base64 (RFC 4648 section 4, "=" padding, no line breaks), for replies that carry
// file bytes. Pure; any thread.

#include <cstddef>
#include <string>
#include <string_view>

namespace velmo {

// The encoded length of `size` bytes.
constexpr std::size_t base64_length(std::size_t size) {
    return 4 * ((size + 2) / 3);
}

// Appends the encoding of `bytes` to `out`, growing it once (reserve beforehand to place the
// encoding inside a larger reply without another copy).
void append_base64_standard(std::string& out, std::string_view bytes);

// The encoding of `bytes`.
std::string encode_base64_standard(std::string_view bytes);

}  // namespace velmo
