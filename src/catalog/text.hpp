// Unicode text rules of the catalogue: trimming of typed texts and the lower-case form used
// by search and name orders.
#pragma once

#include <string>
#include <string_view>

namespace velmo::catalog {

// `text` without leading and trailing Unicode White_Space characters. Any thread.
std::string trim_white_space(std::string_view text);

// The full Unicode lower-case form of UTF-8 `text` (root locale, full mappings: "İ" becomes
// "i" followed by U+0307). Ill-formed bytes become U+FFFD. Any thread.
std::string unicode_lower(std::string_view text);

}  // namespace velmo::catalog
