/*
 * Implements the catalogue's two text helpers with ICU. Trimming walks UTF-8 code points inward
 * from both ends. Lower-casing takes a byte loop when every byte is below 0x80, and otherwise
 * converts through a UTF-16 UnicodeString with root-locale case mapping.
 */
#include "catalog/text.hpp"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

namespace velmo::catalog {

std::string trim_white_space(std::string_view text) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    const auto length = static_cast<int32_t>(text.size());
    int32_t begin = 0;
    while (begin < length) {
        int32_t next = begin;
        UChar32 c = 0;
        U8_NEXT(bytes, next, length, c);
        // A negative c marks an ill-formed sequence, which ends the scan, so malformed bytes at an
        // edge stay in the result.
        if (c < 0 || !u_isUWhiteSpace(c)) break;
        begin = next;
    }
    int32_t end = length;
    while (end > begin) {
        int32_t prev = end;
        UChar32 c = 0;
        // Passing begin as the lower bound keeps the backward scan from reaching the trimmed
        // front; for "  " the first loop sets begin to 2, this loop never runs and the result is
        // empty.
        U8_PREV(bytes, begin, prev, c);
        if (c < 0 || !u_isUWhiteSpace(c)) break;
        end = prev;
    }
    return std::string(
        text.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin)));
}

std::string unicode_lower(std::string_view text) {
    bool ascii = true;
    for (char ch : text) {
        if (static_cast<unsigned char>(ch) >= 0x80) {
            ascii = false;
            break;
        }
    }
    std::string out;
    // ASCII-only input needs no ICU: "AbC" becomes "abc" by shifting 'A'..'Z' alone.
    if (ascii) {
        out.assign(text);
        for (char& ch : out) {
            if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
        }
        return out;
    }
    icu::UnicodeString wide = icu::UnicodeString::fromUTF8(
        icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    wide.toLower(icu::Locale::getRoot());
    wide.toUTF8String(out);
    return out;
}

}  // namespace velmo::catalog
