// The typed rows' argument reading: straight from the payload text when it reads whole, key by
// key otherwise. Both must give the same record and the same first error for every payload; and
// the page-side form of a record keeps its required and optional fields.
#include "lib/typed_command.hpp"

#include <gtest/gtest.h>

namespace velmo {
namespace {

struct Inner {
    std::string name;
    std::optional<std::string> binary;
    bool createFolder = false;
};
constexpr auto json_record(std::type_identity<Inner>) {
    using R = Inner;
    return contract::record<R>("Inner", contract::required_field("name", &R::name),
                               contract::optional_field("binary", &R::binary),
                               contract::defaulted_field("createFolder", &R::createFolder));
}

// Mixes every reader kind: a required string, an optional string, a u64, a free JSON value and a
// nested optional record.
struct Arguments {
    std::string root;
    std::optional<std::string> relativePath;
    std::uint64_t generation = 0;
    contract::Value frame;
    std::optional<Inner> inner;
};
constexpr auto json_record(std::type_identity<Arguments>) {
    using R = Arguments;
    return contract::record<R>("Arguments", contract::required_field("root", &R::root),
                               contract::optional_field("relativePath", &R::relativePath),
                               contract::required_field("generation", &R::generation),
                               contract::required_field("frame", &R::frame),
                               contract::optional_field("inner", &R::inner));
}

// Both outcomes are folded into one string ("ok " plus JSON, or "error " plus the message), so one
// equality compares record and error alike.
std::string read(const std::string& payload, bool key_by_key) {
    contract::CommandArguments arguments("cmd", IpcPayload::json(payload));
    // Any earlier key read leaves only the key-by-key path.
    if (key_by_key) (void)arguments.lookup("-");
    auto read = contract::read_arguments<Arguments>(arguments);
    return read ? "ok " + contract::to_compact_json(*read) : "error " + read.error();
}

// Cases cover duplicate keys (both paths must pick the same value), u64 overflow, floats,
// negatives, escaped surrogates, trailing text, missing keys, wrong types, deep nesting, and
// non-object and empty payloads.
TEST(TypedArguments, TextAndKeyByKeyReadingsAgree) {
    const std::string cases[] = {
        R"({"root":"/p","generation":7,"frame":{"type":"prompt","a":[1,2.5,null]}})",
        R"({"root":"/p","relativePath":null,"generation":7,"frame":null,"extra":{"x":[[]]}})",
        R"({"root":"/a","root":"/b","generation":1,"frame":1,"inner":{"name":"n","binary":null}})",
        R"({"root":"/p","generation":1,"frame":1,"inner":{"name":"n","name":"m"}})",
        R"({"root":"/p","relativePath":"a","relativePath":null,"generation":1,"frame":0})",
        R"({"root":"/p","generation":1.0,"frame":1})",
        R"({"root":"/p","generation":18446744073709551616,"frame":1})",
        R"({"root":"/p","generation":-1,"frame":1})",
        R"({"root":"/p","generation":1e3,"frame":1})",
        R"({"root":"\u0000\ud83d\ude00","generation":1,"frame":"\ud800"})",
        R"({"root":"/p","generation":1,"frame":1} x)",
        R"({"root":"/p","frame":1})",
        R"({"root":5,"generation":1,"frame":1})",
        R"({"root":"/p","generation":1,"frame":1,"inner":{"binary":"b"}})",
        R"({"root":"/p","generation":1,"frame":1,"inner":[]})",
        R"({"root":"/p","generation":1,"frame":1,"deep":)" + std::string(200, '[') +
            std::string(200, ']') + "}",
        R"([{"root":"/p"}])",
        "",
        "{}",
    };
    // Only agreement is checked for most payloads; the exact text is checked once, below.
    for (const std::string& payload : cases) {
        EXPECT_EQ(read(payload, false), read(payload, true)) << payload;
    }
    // Record fields come out in declaration order with absent optionals as null, while keys inside
    // the free frame value are sorted ("a" before "type").
    EXPECT_EQ(read(cases[0], false),
              R"(ok {"root":"/p","relativePath":null,"generation":7,"frame":{"a":[1,2.5,null],)"
              R"("type":"prompt"},"inner":null})");
}

// Both optional and defaulted fields become "?:" on the page side, but only the optional one also
// admits null. The declaration body keeps a space at each end.
TEST(TypedArguments, RecordsKeepRequiredAndOptionalFieldsOnThePageSide) {
    contract::TsTypes types;
    EXPECT_EQ(types.type_of<std::vector<Inner>>(), "Inner[]");
    EXPECT_EQ(types.declarations().at("Inner"),
              " name: string; binary?: string | null; createFolder?: boolean ");
    // InRequest wraps the record under a single required request key.
    EXPECT_EQ(types.object_of<InRequest<Inner>>(), "{ request: Inner }");
    using Extra = std::optional<std::map<std::string, contract::Value>>;
    EXPECT_EQ(types.type_of<Extra>(), "Record<string, unknown> | null");
    EXPECT_TRUE(types.conflicts().empty());
}

}  // namespace
}  // namespace velmo
