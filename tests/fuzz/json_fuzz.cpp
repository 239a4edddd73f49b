// libFuzzer target for the JSON reader; run it with tools/fuzz-json.sh.
//
// Checks, for any bytes: reading never crashes; whatever reads as an untyped
// value writes back to a text that reads to the same value and the same text
// (compact and indented); skipping accepts everything reading accepts; a
// typed record read either succeeds or fails with a positioned text; and
// nlohmann's independent parser agrees on validity except where our rules
// are stricter on purpose (depth limit, numbers past the double range).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "contract/json.hpp"

namespace fuzz {
struct Item {
    std::string id;
    std::optional<std::int64_t> at;
    std::vector<std::string> notes;
    std::map<std::string, velmo::contract::Value> extra;
};
constexpr auto json_record(std::type_identity<Item>) {
    using namespace velmo::contract;
    return record<Item>("Item", required_field("id", &Item::id), optional_field("at", &Item::at),
                        defaulted_field("notes", &Item::notes), catch_all(&Item::extra));
}
struct Pair {
    std::uint32_t n = 0;
    std::optional<double> f;
    bool b = false;
};
constexpr auto json_record(std::type_identity<Pair>) {
    using namespace velmo::contract;
    return record<Pair>("Pair", required_field("n", &Pair::n), optional_field("f", &Pair::f),
                        defaulted_field("b", &Pair::b));
}
}  // namespace fuzz

namespace {
void check(bool ok) {
    if (!ok) std::abort();
}
// Whether the text ends in " at line L column C".
bool positioned(const std::string& error) {
    const auto at = error.rfind(" at line ");
    if (at == std::string::npos) return false;
    const std::string_view rest = std::string_view(error).substr(at + 9);
    const auto column = rest.find(" column ");
    if (column == std::string_view::npos || column == 0 || column + 8 >= rest.size()) return false;
    const auto digits = [](std::string_view s) {
        return s.find_first_not_of("0123456789") == std::string_view::npos;
    };
    return digits(rest.substr(0, column)) && digits(rest.substr(column + 8));
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace velmo::contract;
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    auto value = parse_json_text(text);
    {
        JsonReader r(text);
        auto skipped = r.skip();
        const bool skip_ok = skipped && r.finish();
        if (value) check(skip_ok);
    }
    // nlohmann stops at a NUL byte as if the input ended there.
    const bool comparable = text.find('\0') == std::string_view::npos;
    const bool nlohmann_ok = comparable && Value::accept(text);
    if (value) {
        check(nlohmann_ok || !comparable);
        const std::string compact = to_compact(*value);
        auto again = parse_json_text(compact);
        check(again.has_value() && to_compact(*again) == compact);
        auto from_indented = parse_json_text(to_indented(*value));
        check(from_indented.has_value() && to_compact(*from_indented) == compact);
        auto as_value = read_json_value<Value>(*value);
        check(as_value.has_value() && to_compact(*as_value) == compact);
        auto item = read_json_value<fuzz::Item>(*value);
        if (!item) check(!positioned(item.error()));
    } else {
        check(positioned(value.error()));
        if (nlohmann_ok) {
            check(value.error().starts_with("recursion limit exceeded") ||
                  value.error().starts_with("number out of range"));
        }
    }
    const auto error_of = [](const auto& result) {
        return result ? std::string() : result.error();
    };
    for (const std::string& error :
         {error_of(read_json_text<fuzz::Item>(text)), error_of(read_json_text<fuzz::Pair>(text)),
          error_of(read_json_text<std::vector<fuzz::Pair>>(text))}) {
        if (!error.empty()) check(positioned(error));
    }
    return 0;
}
