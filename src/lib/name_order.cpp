#include <unicode/locid.h>
#include <unicode/unistr.h>
#include <unicode/ustring.h>

#include "lib/path_helpers.hpp"

namespace velmo {
namespace {

std::string full_lower_case(std::string_view text) {
    icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(
        icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    // The root locale gives the default (not language-specific) mapping, final sigma included.
    unicode.toLower(icu::Locale::getRoot());
    std::string lowered;
    unicode.toUTF8String(lowered);
    return lowered;
}

}  // namespace

bool compare_names_case_insensitive(std::string_view left, std::string_view right) {
    // std::string compares as unsigned bytes (char_traits<char>::lt is unsigned), which is
    // code-point order for UTF-8.
    return full_lower_case(left) < full_lower_case(right);
}

std::string to_valid_utf8(std::string_view bytes) {
    icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(
        icu::StringPiece(bytes.data(), static_cast<int32_t>(bytes.size())));
    std::string text;
    unicode.toUTF8String(text);
    return text;
}

}  // namespace velmo
