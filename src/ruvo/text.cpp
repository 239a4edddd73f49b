/*
 * UTF-8 helpers built on one decoder, decode_at, which reads a single scalar value and refuses
 * truncated, overlong, surrogate and out-of-range sequences. Validation, white-space trimming and
 * the character-count cut all walk the bytes through it.
 */
#include "ruvo/text.hpp"

#include <cstdint>
#include <cstring>
#include <optional>

#include "lib/path_helpers.hpp"

namespace velmo::ruvo {

namespace {

// A decoded scalar value and the number of bytes, 1 to 4, it took.
struct Decoded {
    char32_t code;
    std::size_t length;
};

// One scalar value at `pos`, or nullopt for an ill-formed sequence.
std::optional<Decoded> decode_at(std::string_view s, std::size_t pos) {
    // Callers keep pos below s.size(); only the continuation bytes are bounds-checked, by the
    // length test below.
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    unsigned char b0 = byte(pos);
    if (b0 < 0x80) return Decoded{b0, 1};
    std::size_t len;
    char32_t code;
    char32_t min;
    // The lead byte picks the length, its payload bits and the smallest value that length may
    // encode; C0 80 decodes to 0, below 0x80, so it is refused as overlong.
    if ((b0 & 0xE0) == 0xC0) {
        len = 2, code = b0 & 0x1F, min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        len = 3, code = b0 & 0x0F, min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        len = 4, code = b0 & 0x07, min = 0x10000;
    } else {
        return std::nullopt;
    }
    if (pos + len > s.size()) return std::nullopt;
    for (std::size_t i = 1; i < len; ++i) {
        unsigned char b = byte(pos + i);
        if ((b & 0xC0) != 0x80) return std::nullopt;
        code = (code << 6) | (b & 0x3F);
    }
    if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return std::nullopt;
    return Decoded{code, len};
}

bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
    constexpr std::uint64_t HIGH_BITS = 0x8080808080808080ull;
    for (std::size_t pos = 0; pos < bytes.size();) {
        // Agent frames are mostly ASCII: skip eight plain bytes at a time.
        if (pos + 8 <= bytes.size()) {
            std::uint64_t word;
            std::memcpy(&word, bytes.data() + pos, sizeof word);
            // No byte in the word has its top bit set, so all eight are ASCII.
            if ((word & HIGH_BITS) == 0) {
                pos += 8;
                continue;
            }
        }
        auto d = decode_at(bytes, pos);
        if (!d) return false;
        pos += d->length;
    }
    return true;
}

std::string_view trim_white_space(std::string_view text) {
    std::size_t start = 0;
    while (start < text.size()) {
        auto d = decode_at(text, start);
        if (!d || !is_white_space(d->code)) break;
        start += d->length;
    }
    std::size_t end = text.size();
    while (end > start) {
        // Step back to the start of the last scalar value.
        std::size_t back = end - 1;
        while (back > start && (static_cast<unsigned char>(text[back]) & 0xC0) == 0x80) --back;
        auto d = decode_at(text, back);
        // If the bytes from back do not form exactly one scalar ending at end, the tail is
        // ill-formed and is kept as it is.
        if (!d || back + d->length != end || !is_white_space(d->code)) break;
        end = back;
    }
    return text.substr(start, end - start);
}

std::string_view first_chars(std::string_view text, std::size_t max_chars) {
    std::size_t pos = 0;
    for (std::size_t n = 0; n < max_chars && pos < text.size(); ++n) {
        auto d = decode_at(text, pos);
        // An ill-formed byte counts as one character and advances by one, so the loop always moves
        // forward.
        pos += d ? d->length : 1;
    }
    return text.substr(0, pos);
}

std::string lossy_utf8(std::string_view bytes) {
    return to_valid_utf8(bytes);
}

}  // namespace velmo::ruvo
