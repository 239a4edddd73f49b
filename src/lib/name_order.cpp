#include "lib/path_helpers.hpp"
#include "text/unicode.hpp"

namespace velmo {

bool compare_names_case_insensitive(std::string_view left, std::string_view right) {
    // std::string compares as unsigned bytes (char_traits<char>::lt is unsigned), which is
    // code-point order for UTF-8.
    return text::unicode_lower(left) < text::unicode_lower(right);
}

}  // namespace velmo
