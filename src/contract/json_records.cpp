// Out-of-line helpers of the record reader.
#include "contract/json.hpp"

namespace velmo::contract::detail {

// Writes the set-aside members back as one object in stored order, names quoted, raw texts copied
// unchanged; no members gives "{}".
void write_set_aside(const SetAside& aside, std::string& text) {
    text += '{';
    bool first = true;
    for (const auto& [name, raw] : aside.members) {
        if (!first) text += ',';
        first = false;
        append_quoted(text, name);
        text += ':';
        text += raw;
    }
    text += '}';
}

// For example, got 3, name "Point", fields 2 gives "invalid length 3, expected struct Point with 2
// elements"; one field reads "element".
std::string invalid_length_struct(std::size_t got, std::string_view name, std::size_t fields) {
    return "invalid length " + std::to_string(got) + ", expected struct " + std::string(name) +
           " with " + std::to_string(fields) + (fields == 1 ? " element" : " elements");
}

}  // namespace velmo::contract::detail
