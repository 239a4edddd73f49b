/*
 * Checks how record descriptions built from required, optional, defaulted, flattened and catch-all
 * fields turn JSON into small structs and write them back. Each fixture struct gets a json_record
 * overload picked by its std::type_identity tag; the quoted name in it is what failures call
 * "struct ...", and the field order sets both the array-form positions and the order fields are
 * written in. value_outcome parses text to a Value before reading the record, while text_outcome
 * reads straight from text, so only the text path adds "at line L column C". Both helpers turn
 * success into "ok: " plus the compact rewrite, so one string checks the read fields and the
 * writer's order together.
 */
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "contract/json.hpp"

// Small records shaped like the real requests, declared only for these tests.
namespace fixture {

using velmo::contract::catch_all;
using velmo::contract::defaulted_field;
using velmo::contract::defaulted_optional_field;
using velmo::contract::flattened_group;
using velmo::contract::optional_field;
using velmo::contract::record;
using velmo::contract::required_field;
using velmo::contract::Value;

// Two required strings and a defaulted bool: a missing createFolder reads as false, while an
// explicit null is refused, since a defaulted field fills only absence.
struct Create {
    std::string name;
    std::string folderPath;
    bool createFolder = false;
};
constexpr auto json_record(std::type_identity<Create>) {
    return record<Create>("CreateProjectRequest", required_field("name", &Create::name),
                          required_field("folderPath", &Create::folderPath),
                          defaulted_field("createFolder", &Create::createFolder));
}

// Both members are optional, so {} reads and each unset member is written back as null.
struct ListServers {
    std::optional<std::string> binary;
    std::optional<std::string> projectPath;
};
constexpr auto json_record(std::type_identity<ListServers>) {
    return record<ListServers>("ListMcpServersRequest",
                               optional_field("binary", &ListServers::binary),
                               optional_field("projectPath", &ListServers::projectPath));
}

struct Refresh {
    bool refresh = false;
};
// A single required field, so the empty array form fails with the singular "1 element".
constexpr auto json_record(std::type_identity<Refresh>) {
    return record<Refresh>("BenchmarkRequest", required_field("refresh", &Refresh::refresh));
}

struct Import {
    std::string sourcePath;
    std::optional<std::string> binary;
    std::string scope;
    std::optional<std::string> projectPath;
    std::vector<std::string> folderNames;
    std::optional<std::string> expectedSha256;
    std::optional<std::string> expectedPackLockSha256;
    std::optional<std::string> expectedInstalledSha256;
};
// Eight fields, with the last three defaulted_optional: the array-form tests show these trailing
// ones may be left off, while folderNames, being required, must be present.
constexpr auto json_record(std::type_identity<Import>) {
    using R = Import;
    return record<R>(
        "ImportSkillsRequest", required_field("sourcePath", &R::sourcePath),
        optional_field("binary", &R::binary), required_field("scope", &R::scope),
        optional_field("projectPath", &R::projectPath),
        required_field("folderNames", &R::folderNames),
        defaulted_optional_field("expectedSha256", &R::expectedSha256),
        defaulted_optional_field("expectedPackLockSha256", &R::expectedPackLockSha256),
        defaulted_optional_field("expectedInstalledSha256", &R::expectedInstalledSha256));
}

struct Window {
    std::optional<std::string> id;
    std::optional<std::int64_t> resetsAt;
};
// Read nested inside Limit, either as an object or as the two-element array ["w",-5]; resetsAt
// refuses a floating value even when it is whole, like 1.0.
constexpr auto json_record(std::type_identity<Window>) {
    return record<Window>("UsageWindow", optional_field("id", &Window::id),
                          optional_field("resetsAt", &Window::resetsAt));
}

struct Limit {
    std::string id;
    std::optional<Window> window;
    Value raw;
    std::vector<std::string> notes;
    std::map<std::string, Value> metadata;
};
// raw is a required untyped Value, so null is accepted but absence is not; notes and metadata read
// as empty when absent, yet refuse null.
constexpr auto json_record(std::type_identity<Limit>) {
    return record<Limit>(
        "VendorLimit", required_field("id", &Limit::id), optional_field("window", &Limit::window),
        required_field("raw", &Limit::raw), defaulted_field("notes", &Limit::notes),
        defaulted_field("metadata", &Limit::metadata));
}

struct Scoped {
    std::optional<std::string> binary;
    std::optional<std::string> scope;
    std::optional<std::string> projectPath;
};
// All optional; used on its own and as a flattened group, where its members are read from the
// enclosing object.
constexpr auto json_record(std::type_identity<Scoped>) {
    return record<Scoped>("PipelineScopedRequest", optional_field("binary", &Scoped::binary),
                          optional_field("scope", &Scoped::scope),
                          optional_field("projectPath", &Scoped::projectPath));
}

struct Preview {
    std::string sourcePath;
    Scoped scoped;
};
// The group's members sit beside sourcePath in the same object and are written after it, while the
// outer record refuses the array form that Scoped alone accepts.
constexpr auto json_record(std::type_identity<Preview>) {
    return record<Preview>("PreviewPipelineImportRequest",
                           required_field("sourcePath", &Preview::sourcePath),
                           flattened_group(&Preview::scoped));
}

struct ImportProgram {
    std::string sourcePath;
    std::optional<std::string> expectedSourceHash;
    Scoped scoped;
};
constexpr auto json_record(std::type_identity<ImportProgram>) {
    return record<ImportProgram>(
        "ImportPipelineProgramRequest", required_field("sourcePath", &ImportProgram::sourcePath),
        optional_field("expectedSourceHash", &ImportProgram::expectedSourceHash),
        flattened_group(&ImportProgram::scoped));
}

struct Amount {
    std::optional<double> used;
    std::optional<double> limit;
    std::optional<std::string> unit;
    std::map<std::string, Value> extra;
};
// Members that no named field takes land in extra; they are written after the named fields with
// keys sorted, and a repeated unnamed key keeps its last value.
constexpr auto json_record(std::type_identity<Amount>) {
    return record<Amount>("UsageAmount", optional_field("used", &Amount::used),
                          optional_field("limit", &Amount::limit),
                          optional_field("unit", &Amount::unit), catch_all(&Amount::extra));
}

struct Pair {
    std::string a;
    std::string b;
};
constexpr auto json_record(std::type_identity<Pair>) {
    // Without the array form, an array input fails as "invalid type: sequence" even when its
    // length matches the two fields.
    return record<Pair>("Pair", required_field("a", &Pair::a), required_field("b", &Pair::b))
        .without_array_form();
}

}  // namespace fixture

namespace velmo::contract {
namespace {

using namespace fixture;

// Reads directly from text and returns the error untouched, so its position suffix stays part of
// the compared string.
template <class T>
std::string text_outcome(std::string_view text) {
    auto r = read_json_text<T>(text);
    if (!r) return r.error();
    return "ok: " + to_compact_json(*r);
}

template <class T>
std::string value_outcome(std::string_view text) {
    // A parse failure of the input gets the "bad fixture: " prefix, keeping it apart from record
    // errors, which on this path carry no position.
    auto v = parse_json_text(text);
    if (!v) return "bad fixture: " + v.error();
    auto r = read_json_value<T>(*v);
    if (!r) return r.error();
    return "ok: " + to_compact_json(*r);
}

// One input text and the exact outcome string expected from it.
struct Case {
    std::string_view input;
    std::string_view expected;
};

TEST(JsonRecords, ObjectFormFromArgumentValues) {
    const Case cases[] = {
        {R"({"name":"a","folderPath":"/p"})",
         R"(ok: {"name":"a","folderPath":"/p","createFolder":false})"},
        {R"({"name":"a","folderPath":"/p","createFolder":true})",
         R"(ok: {"name":"a","folderPath":"/p","createFolder":true})"},
        {R"({"name":"a"})", "missing field `folderPath`"},
        {R"({})", "missing field `name`"},
        {R"({"name":"a","folderPath":"/p","createFolder":null})",
         "invalid type: null, expected a boolean"},
        // Names are case-sensitive; unknown members are dropped at any depth.
        {R"({"Name":"a","folderPath":"/p"})", "missing field `name`"},
        {R"({"name":"a","folderPath":"/p","x":{"deep":[1,{"y":null}]}})",
         R"(ok: {"name":"a","folderPath":"/p","createFolder":false})"},
        // Arguments visit members ascending by name: folderPath before name.
        {R"({"name":6,"folderPath":5})", "invalid type: integer `5`, expected a string"},
        // A wrong kind is met before the end, so it wins over a missing field.
        {R"({"name":5})", "invalid type: integer `5`, expected a string"},
        {R"("x")", "invalid type: string \"x\", expected struct CreateProjectRequest"},
        {"null", "invalid type: null, expected struct CreateProjectRequest"},
        {"2.5", "invalid type: floating point `2.5`, expected struct CreateProjectRequest"},
    };
    // The input is streamed with each failure so the failing case names itself.
    for (const auto& c : cases) EXPECT_EQ(value_outcome<Create>(c.input), c.expected) << c.input;

    EXPECT_EQ(value_outcome<ListServers>("{}"), R"(ok: {"binary":null,"projectPath":null})");
    // For an optional field an explicit null and an absent member read the same.
    EXPECT_EQ(value_outcome<ListServers>(R"({"binary":null,"projectPath":"/p"})"),
              value_outcome<ListServers>(R"({"projectPath":"/p"})"));
}

// Array elements map to fields in declared order, and a short array is measured against every
// declared field, so ["a"] reports 3 elements even though two would do.
TEST(JsonRecords, ArrayFormFromArgumentValues) {
    const Case creates[] = {
        {R"(["a"])", "invalid length 1, expected struct CreateProjectRequest with 3 elements"},
        {R"(["a","/p"])", R"(ok: {"name":"a","folderPath":"/p","createFolder":false})"},
        {R"(["a","/p",true])", R"(ok: {"name":"a","folderPath":"/p","createFolder":true})"},
        {R"(["a","/p",true,1])", "invalid length 4, expected fewer elements in array"},
        {R"(["a",5])", "invalid type: integer `5`, expected a string"},
        {R"(["a","/p",null])", "invalid type: null, expected a boolean"},
    };
    for (const auto& c : creates) EXPECT_EQ(value_outcome<Create>(c.input), c.expected) << c.input;

    EXPECT_EQ(value_outcome<ListServers>(R"([null,"/p"])"),
              R"(ok: {"binary":null,"projectPath":"/p"})");
    EXPECT_EQ(value_outcome<ListServers>("[null]"),
              "invalid length 1, expected struct ListMcpServersRequest with 2 elements");
    EXPECT_EQ(value_outcome<Refresh>("[]"),
              "invalid length 0, expected struct BenchmarkRequest with 1 element");
    // Pair has two required strings, but its array form was turned off.
    EXPECT_EQ(value_outcome<Pair>(R"(["a","b"])"), "invalid type: sequence, expected struct Pair");

    // Trailing defaulted fields may be left off, the others may not.
    const std::string full = R"(["/src",null,"user",null,["a"],"h1","h2","h3")";
    // prefix[0] holds four elements and prefix[n] holds 4 + n, so the loop below tries 5 to 8
    // elements.
    const std::string prefix[] = {R"(["/src",null,"user",null)",
                                  R"(["/src",null,"user",null,["a"])",
                                  R"(["/src",null,"user",null,["a"],"h1")",
                                  R"(["/src",null,"user",null,["a"],"h1","h2")", full};
    // Four elements stop before the required folderNames, so the read fails, and the message
    // counts all eight fields.
    EXPECT_EQ(value_outcome<Import>(prefix[0] + "]"),
              "invalid length 4, expected struct ImportSkillsRequest with 8 elements");
    for (int n = 1; n <= 4; ++n) {
        // The streamed n + 4 is the element count being tried.
        EXPECT_EQ(value_outcome<Import>(prefix[n] + "]").substr(0, 4), "ok: ") << n + 4;
    }
    // Six elements: expectedSha256 takes "h1", and the two trailing defaulted_optional fields left
    // off read as null.
    EXPECT_EQ(value_outcome<Import>(prefix[2] + "]"),
              R"(ok: {"sourcePath":"/src","binary":null,"scope":"user","projectPath":null,)"
              R"("folderNames":["a"],"expectedSha256":"h1","expectedPackLockSha256":null,)"
              R"("expectedInstalledSha256":null})");
    // Nine elements, one beyond the eight fields, are refused.
    EXPECT_EQ(value_outcome<Import>(full + ",null]"),
              "invalid length 9, expected fewer elements in array");
}

// Same record as above, but read from text, so every failure ends with its line and column.
TEST(JsonRecords, TextsCarryPositionsDuplicatesAndTrailingForms) {
    const Case cases[] = {
        {R"({"name":"a"})", "missing field `folderPath` at line 1 column 12"},
        // Noticed on the byte after the value: here the line feed, so the
        // place is the start of the next line.
        {"{\n  \"name\": 5\n}", "invalid type: integer `5`, expected a string at line 3 column 0"},
        {"{\n  \"name\": 5 }", "invalid type: integer `5`, expected a string at line 2 column 12"},
        {R"({"name":"a","name":"b","folderPath":"/p"})",
         "duplicate field `name` at line 1 column 19"},
        // A repeated name that no field uses is skipped each time.
        {R"({"x":1,"x":[2],"name":"a","folderPath":"/p"})",
         R"(ok: {"name":"a","folderPath":"/p","createFolder":false})"},
        {R"(["a","/p",true,"more"])", "trailing characters at line 1 column 16"},
        {R"(["a","/p",true,])", "trailing comma at line 1 column 16"},
        {R"(["a"])",
         "invalid length 1, expected struct CreateProjectRequest with 3 elements at line 1 column "
         "5"},
        {R"({"name":"a","folderPath":"/p"} {"name":"b"})",
         "trailing characters at line 1 column 32"},
        // Text order is kept: name is met first here.
        {R"({"name":6,"folderPath":5})",
         "invalid type: integer `6`, expected a string at line 1 column 10"},
    };
    for (const auto& c : cases) EXPECT_EQ(text_outcome<Create>(c.input), c.expected) << c.input;

    // An optional member given twice is a duplicate too, even as null.
    EXPECT_EQ(text_outcome<ListServers>(R"({"binary":null,"binary":"b"})"),
              "duplicate field `binary` at line 1 column 24");
}

// Builds depth opening brackets then depth closing ones, 2 × depth characters; nested(3) is
// "[[[]]]".
std::string nested(std::size_t depth) {
    return std::string(depth, '[') + std::string(depth, ']');
}

TEST(JsonRecords, DepthLimitSparesSkippedMembers) {
    // 128 levels inside a member no field names read fine, even 100,000.
    EXPECT_EQ(text_outcome<Create>(R"({"x":)" + nested(128) + R"(,"name":"a","folderPath":"/p"})")
                  .substr(0, 4),
              "ok: ");
    EXPECT_EQ(
        text_outcome<Create>(R"({"x":)" + nested(100000) + R"(,"name":"a","folderPath":"/p"})")
            .substr(0, 4),
        "ok: ");
    // Inside a field that is read, the record itself is the first level.
    EXPECT_EQ(text_outcome<Limit>(R"({"id":"i","raw":)" + nested(126) + "}").substr(0, 4), "ok: ");
    // nested(127) plus the record makes 128 levels and fails; column 143 is the 127th '[' after
    // the 16-character prefix {"id":"i","raw":, while nested(126) above makes 127 levels and
    // reads.
    EXPECT_EQ(text_outcome<Limit>(R"({"id":"i","raw":)" + nested(127) + "}"),
              "recursion limit exceeded at line 1 column 143");
}

// A member that no field names is still parsed byte by byte, so bad text inside it fails the whole
// read.
TEST(JsonRecords, SkippedMembersMustStillBeValidText) {
    // The 0xFF byte is not valid UTF-8, and it fails inside a string no field reads.
    EXPECT_EQ(text_outcome<Create>("{\"x\":[\"\xFF\"],\"name\":\"a\",\"folderPath\":\"/p\"}"),
              "invalid unicode code point at line 1 column 9");
    EXPECT_EQ(text_outcome<Create>(R"({"x":{"\udc00":1},"name":"a","folderPath":"/p"})"),
              "lone leading surrogate in hex escape at line 1 column 13");
    EXPECT_EQ(text_outcome<Create>(R"({"x":[1,],"name":"a","folderPath":"/p"})"),
              "trailing comma at line 1 column 9");
}

TEST(JsonRecords, NestedRecordsListsMapsAndAnyValue) {
    EXPECT_EQ(text_outcome<Limit>(R"({"id":"q","raw":null})"),
              R"(ok: {"id":"q","window":null,"raw":null,"notes":[],"metadata":{}})");
    // A required untyped field takes null but not absence.
    EXPECT_EQ(text_outcome<Limit>(R"({"id":"q"})"), "missing field `raw` at line 1 column 10");
    // window is read from its array form, while raw's and metadata's object keys come back sorted
    // at every level.
    EXPECT_EQ(
        text_outcome<Limit>(
            R"({"id":"q","window":["w",-5],"raw":{"b":1,"a":2},"notes":["n"],"metadata":{"z":{"y":1,"x":2},"k":1}})"),
        R"(ok: {"id":"q","window":{"id":"w","resetsAt":-5},"raw":{"a":2,"b":1},"notes":["n"],)"
        R"("metadata":{"k":1,"z":{"x":2,"y":1}}})");
    // Nested failures carry no path to the member.
    EXPECT_EQ(value_outcome<Limit>(R"({"id":"q","raw":1,"window":{"resetsAt":1.0}})"),
              "invalid type: floating point `1.0`, expected i64");
    // The inner record's own name and field count appear, with nothing naming the member that
    // holds it.
    EXPECT_EQ(value_outcome<Limit>(R"({"id":"q","raw":1,"window":["w"]})"),
              "invalid length 1, expected struct UsageWindow with 2 elements");
    EXPECT_EQ(value_outcome<Limit>(R"({"id":"q","raw":1,"notes":null})"),
              "invalid type: null, expected a sequence");
    EXPECT_EQ(value_outcome<Limit>(R"({"id":"q","raw":1,"metadata":[]})"),
              "invalid type: sequence, expected a map");
    EXPECT_EQ(value_outcome<Limit>(R"({"id":"q","raw":1,"window":5})"),
              "invalid type: integer `5`, expected struct UsageWindow");
}

// Every field is written, unset ones included, in the order the record declares them.
TEST(JsonRecords, WritesEveryFieldInDeclaredOrder) {
    Limit limit;
    limit.id = "q";
    // An unset optional inside a nested record is written as null, not left out.
    limit.window = Window{std::nullopt, 7};
    limit.raw = Value::array({1.5, "x"});
    // Keys are inserted b then a, but the map's ordering writes a first, and the same holds for
    // keys inside a Value object.
    limit.metadata["b"] = 1;
    limit.metadata["a"] = Value::object({{"d", 1}, {"c", 2}});
    EXPECT_EQ(to_compact_json(limit),
              R"({"id":"q","window":{"id":null,"resetsAt":7},"raw":[1.5,"x"],"notes":[],)"
              R"("metadata":{"a":{"c":2,"d":1},"b":1}})");
    // The indented form puts one member per line with a two-space indent.
    EXPECT_EQ(to_indented_json(Window{"w", std::nullopt}),
              "{\n  \"id\": \"w\",\n  \"resetsAt\": null\n}");
    // Reading back what was written gives the same record.
    auto again = read_json_text<Limit>(to_indented_json(limit));
    ASSERT_TRUE(again) << again.error();
    // Comparing compact rewrites checks that the indented text reads back to an equal record.
    EXPECT_EQ(to_compact_json(*again), to_compact_json(limit));
}

// The record's own fields are checked first, over the whole object, and the flattened group is
// read from the same object afterwards.
TEST(JsonRecords, FlattenedGroupReadInTwoPasses) {
    const Case cases[] = {
        {R"({"sourcePath":"/f","scope":"user"})",
         R"(ok: {"sourcePath":"/f","binary":null,"scope":"user","projectPath":null})"},
        // The own required field is checked before the group is looked at.
        {R"({"scope":5})", "missing field `sourcePath`"},
        {R"({"scope":5,"sourcePath":"/f"})", "invalid type: integer `5`, expected a string"},
        {R"({"sourcePath":"/f","scope":null,"binary":"b","nested":{"scope":"user"}})",
         R"(ok: {"sourcePath":"/f","binary":"b","scope":null,"projectPath":null})"},
        // An own field of the wrong kind is reported before the group is read.
        {R"({"sourcePath":1,"scope":5})", "invalid type: integer `1`, expected a string"},
        {R"(["/f"])", "invalid type: sequence, expected struct PreviewPipelineImportRequest"},
    };
    for (const auto& c : cases) EXPECT_EQ(value_outcome<Preview>(c.input), c.expected) << c.input;

    // The own fields come first, then the group's members in Scoped's declared order.
    EXPECT_EQ(
        value_outcome<ImportProgram>(R"({"sourcePath":"/f","expectedSourceHash":null})"),
        R"(ok: {"sourcePath":"/f","expectedSourceHash":null,"binary":null,"scope":null,"projectPath":null})");
    EXPECT_EQ(value_outcome<Scoped>("{}"),
              R"(ok: {"binary":null,"scope":null,"projectPath":null})");
    // Scoped on its own still takes the array form that the records flattening it refuse.
    EXPECT_EQ(value_outcome<Scoped>(R"([null,"user",null])"),
              R"(ok: {"binary":null,"scope":"user","projectPath":null})");
    EXPECT_EQ(value_outcome<Scoped>(R"(["/f"])"),
              "invalid length 1, expected struct PipelineScopedRequest with 3 elements");
    // In a text, a group failure is placed where the object ends.
    EXPECT_EQ(text_outcome<Preview>(R"({"scope":5,"sourcePath":"/f"})"),
              "invalid type: integer `5`, expected a string at line 1 column 29");
}

TEST(JsonRecords, CatchAllKeepsEveryOtherMember) {
    EXPECT_EQ(text_outcome<Amount>("{}"), R"(ok: {"used":null,"limit":null,"unit":null})");
    // used reads as a double and is written as 5.0; the repeated unnamed y is kept as its last
    // value, while a repeated named field below fails.
    EXPECT_EQ(text_outcome<Amount>(R"({"used":5,"unit":"percent","z":{"b":1,"a":[]},"y":1,"y":2})"),
              R"(ok: {"used":5.0,"limit":null,"unit":"percent","y":2,"z":{"a":[],"b":1}})");
    EXPECT_EQ(text_outcome<Amount>(R"({"used":1,"used":2})"),
              "duplicate field `used` at line 1 column 17");
    EXPECT_EQ(text_outcome<Amount>(R"({"used":"5"})"),
              "invalid type: string \"5\", expected f64 at line 1 column 12");
    // The array form of a record with a catch-all is refused at its first byte, column 1.
    EXPECT_EQ(text_outcome<Amount>(R"([1,2,null])"),
              "invalid type: sequence, expected struct UsageAmount at line 1 column 1");
}

}  // namespace
}  // namespace velmo::contract
