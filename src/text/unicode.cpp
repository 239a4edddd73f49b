/*
 * Implements the shared text rules. Validation goes through simdjson, while repair and
 * lower-casing go through ICU's UnicodeString. Trimming, searching, control checks and cuts walk
 * the bytes with ICU's U8 macros, and a negative code point marks an ill-formed subpart.
 * trim_white_space and first_chars return views into the argument, so the caller's text must
 * outlive them. Pure ASCII skips ICU where lower-casing allows it.
 */
#include "text/unicode.hpp"

#include <simdjson.h>
#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace velmo::text {

namespace {

// The top bit of each of eight bytes; any byte of 0x80 or more leaves a bit set after the mask.
constexpr std::uint64_t HIGH_BITS = 0x8080808080808080ULL;

// Tests eight bytes per step, using memcpy so the read needs no alignment, then tests the rest
// singly. A 13-byte text takes one word and five single bytes.
bool is_ascii(std::string_view text) {
    std::size_t i = 0;
    for (; i + 8 <= text.size(); i += 8) {
        std::uint64_t word;
        std::memcpy(&word, text.data() + i, sizeof word);
        if ((word & HIGH_BITS) != 0) return false;
    }
    for (; i < text.size(); ++i) {
        if (static_cast<unsigned char>(text[i]) >= 0x80) return false;
    }
    return true;
}

// The length is narrowed to int32_t for ICU; fromUTF8 turns each ill-formed subpart into U+FFFD.
icu::UnicodeString to_unicode(std::string_view text) {
    return icu::UnicodeString::fromUTF8(
        icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
    // simdjson's checker runs at memory speed on every processor it finds (SIMD picked at run
    // time): stored messages and frames pass through here by the megabyte.
    return simdjson::validate_utf8(bytes.data(), bytes.size());
}

// Valid input is copied as it is, without the round trip through UTF-16.
std::string to_valid_utf8(std::string_view bytes) {
    if (is_valid_utf8(bytes)) return std::string(bytes);
    std::string out;
    to_unicode(bytes).toUTF8String(out);
    return out;
}

// Scans forward from the start and backward from the end, stopping at the first non-space or
// ill-formed character. U8_PREV is bounded by `begin`, so the back scan never passes the trimmed
// front. "  a\t" gives begin 2 and end 3, so the result is "a". All-space text gives an empty
// view.
std::string_view trim_white_space(std::string_view text) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    const auto length = static_cast<int32_t>(text.size());
    int32_t begin = 0;
    while (begin < length) {
        int32_t next = begin;
        UChar32 c = 0;
        U8_NEXT(bytes, next, length, c);
        if (c < 0 || !u_isUWhiteSpace(c)) break;
        begin = next;
    }
    int32_t end = length;
    while (end > begin) {
        int32_t previous = end;
        UChar32 c = 0;
        U8_PREV(bytes, begin, previous, c);
        if (c < 0 || !u_isUWhiteSpace(c)) break;
        end = previous;
    }
    return text.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin));
}

std::size_t find_white_space(std::string_view text, std::size_t from) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    const auto length = static_cast<int32_t>(text.size());
    // A `from` past the end is clamped, so the loop does not run and text.size() is returned.
    auto at = static_cast<int32_t>(std::min(from, text.size()));
    while (at < length) {
        int32_t next = at;
        UChar32 c = 0;
        U8_NEXT(bytes, next, length, c);
        if (c >= 0 && u_isUWhiteSpace(c)) return static_cast<std::size_t>(at);
        at = next;
    }
    return text.size();
}

bool is_blank(std::string_view text) {
    return trim_white_space(text).empty();
}

// Works on raw bytes, so it also checks ill-formed text. A lone 0xC2 as the last byte does not
// count as a control.
bool has_control_character(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x20 || byte == 0x7F) return true;
        // C1 controls are C2 80 to C2 9F in UTF-8.
        if (byte == 0xC2 && i + 1 < text.size()) {
            auto next = static_cast<unsigned char>(text[i + 1]);
            if (next >= 0x80 && next <= 0x9F) return true;
        }
    }
    return false;
}

// Any ill-formed sequence returns false at once, since it is visible content; empty text returns
// true.
bool is_blank_or_control(std::string_view text) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    const auto length = static_cast<int32_t>(text.size());
    int32_t at = 0;
    while (at < length) {
        UChar32 c = 0;
        U8_NEXT(bytes, at, length, c);
        // General category Cc is exactly U+0000-001F and U+007F-009F.
        if (c < 0 || !(u_isUWhiteSpace(c) || u_charType(c) == U_CONTROL_CHAR)) return false;
    }
    return true;
}

std::string unicode_lower(std::string_view text) {
    std::string out;
    // ASCII has no special cases in full lower-casing, so byte-wise A-Z mapping gives the same
    // result as ICU.
    if (is_ascii(text)) {
        out.assign(text);
        for (char& ch : out) {
            if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
        }
        return out;
    }
    icu::UnicodeString wide = to_unicode(text);
    // The root locale gives the default (not language-specific) mapping, final sigma included.
    wide.toLower(icu::Locale::getRoot());
    wide.toUTF8String(out);
    return out;
}

// U8_FWD_1 steps over one scalar value or one ill-formed subpart. With "é" (two bytes) and
// max_chars 1 both bytes are kept, and max_chars 0 gives an empty view.
std::string_view first_chars(std::string_view text, std::size_t max_chars) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    const auto length = static_cast<int32_t>(text.size());
    int32_t end = 0;
    for (std::size_t n = 0; n < max_chars && end < length; ++n) U8_FWD_1(bytes, end, length);
    return text.substr(0, static_cast<std::size_t>(end));
}

}  // namespace velmo::text
