/*
 * Tests the JSON reader by turning each read into one comparable string, either the error text or
 * "ok: " followed by the value written back compactly. Error texts carry a 1-based line and a byte
 * column that points at the last byte read, and a line feed starts column 0 of the next line. The
 * tests cover syntax errors, untyped numbers and strings, typed reads with range and kind checks,
 * the nesting limit, skipping with and without checks, a very large string, and hand-driven
 * iteration, where begin, next, read and end calls must follow the document's own structure.
 */
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "contract/json.hpp"

namespace velmo::contract {
namespace {

// The error text of reading `text` as T, or "ok: " and the value written back.
template <class T>
std::string outcome(std::string_view text) {
    // An error from the typed read is returned as it is. On success the value is written back as
    // compact JSON, so every expectation compares plain text.
    auto r = read_json_text<T>(text);
    if (!r) return r.error();
    return "ok: " + to_compact_json(*r);
}

// Same, reading from the untyped value of `text` (the command argument path).
template <class T>
std::string value_outcome(std::string_view text) {
    // A failure to parse the fixture is labelled "bad fixture" so that it cannot be mistaken for
    // the conversion error under test.
    auto v = parse_json_text(text);
    if (!v) return "bad fixture: " + v.error();
    auto r = read_json_value<T>(*v);
    if (!r) return r.error();
    return "ok: " + to_compact_json(*r);
}

// One input text and the single outcome string expected from it.
struct Case {
    std::string_view text;
    std::string_view expected;
};

TEST(JsonReader, SyntaxErrorsWithPositions) {
    const Case cases[] = {
        {"", "EOF while parsing a value at line 1 column 0"},
        {"  \n ", "EOF while parsing a value at line 2 column 1"},
        {"\n", "EOF while parsing a value at line 2 column 0"},
        {"{}{}", "trailing characters at line 1 column 3"},
        {"{} x", "trailing characters at line 1 column 4"},
        {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
        {"@", "expected value at line 1 column 1"},
        {"[1,\n  x]", "expected value at line 2 column 3"},
        {"\v1", "expected value at line 1 column 1"},
        {"[1,]", "trailing comma at line 1 column 4"},
        {"{\"a\":1,}", "trailing comma at line 1 column 8"},
        {"[1 2]", "expected `,` or `]` at line 1 column 4"},
        {"{\"a\" 1}", "expected `:` at line 1 column 6"},
        {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
        {"{1:2}", "key must be a string at line 1 column 2"},
        {"[", "EOF while parsing a list at line 1 column 1"},
        {"[1", "EOF while parsing a list at line 1 column 2"},
        {"{", "EOF while parsing an object at line 1 column 1"},
        {"{\"a\"", "EOF while parsing an object at line 1 column 4"},
        {"{\"a\":", "EOF while parsing a value at line 1 column 5"},
        {"{\"a\":1", "EOF while parsing an object at line 1 column 6"},
        {"\"abc", "EOF while parsing a string at line 1 column 4"},
        {"nul", "EOF while parsing a value at line 1 column 3"},
        {"nulx", "expected ident at line 1 column 4"},
        {"trve", "expected ident at line 1 column 3"},
        {"[-]", "invalid number at line 1 column 3"},
        {"-", "EOF while parsing a value at line 1 column 1"},
        {"01", "invalid number at line 1 column 2"},
        {"1.", "EOF while parsing a value at line 1 column 2"},
        {"1.x", "invalid number at line 1 column 3"},
        {"1e", "EOF while parsing a value at line 1 column 2"},
        {"1e+x", "invalid number at line 1 column 4"},
        {"+1", "expected value at line 1 column 1"},
        {".5", "expected value at line 1 column 1"},
        {"1e400", "number out of range at line 1 column 5"},
        {"[-1.5e999]", "number out of range at line 1 column 9"},
        {"\"\\x\"", "invalid escape at line 1 column 3"},
        {"\"\\u12G4\"", "invalid escape at line 1 column 6"},
        {"\"\\u12", "EOF while parsing a string at line 1 column 5"},
        {"\"\\", "EOF while parsing a string at line 1 column 2"},
        {"\"\\udc00\"", "lone leading surrogate in hex escape at line 1 column 7"},
        {"\"\\ud800\"", "unexpected end of hex escape at line 1 column 8"},
        {"\"\\ud800\\n\"", "unexpected end of hex escape at line 1 column 9"},
        {"\"\\ud800\\u0041\"", "lone leading surrogate in hex escape at line 1 column 13"},
        {"\"a\x01\"",
         "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
        {std::string_view("\"\0\"", 3),
         "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 2"},
        // A raw line feed inside a string: nothing of the new line was read.
        {"\"a\nb\"",
         "control character (\\u0000-\\u001F) found while parsing a string at line 2 column 0"},
        // Invalid UTF-8 is noticed at the closing quote.
        {"\"\xC3\"", "invalid unicode code point at line 1 column 3"},
        {"\"ok\xFF rest\"", "invalid unicode code point at line 1 column 10"},
        {"\"\xED\xA0\x80\"", "invalid unicode code point at line 1 column 5"},
        {"\"\xC0\xAF\"", "invalid unicode code point at line 1 column 4"},
        {"\"\xF4\x90\x80\x80\"", "invalid unicode code point at line 1 column 6"},
        {"{\"k\xFF\":1}", "invalid unicode code point at line 1 column 5"},
        // Strings longer than a word: the special byte found past the first eight, and a
        // character cut by an escape (each run alone looks fine up to its end).
        {"\"0123456789\x1F\"",
         "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 12"},
        {"\"0123456789abcdef", "EOF while parsing a string at line 1 column 17"},
        {"\"abcdefg\xC3\\nabcdefgh\"", "invalid unicode code point at line 1 column 20"},
        {"\"abcdefghijklmno\xE2\x82\"", "invalid unicode code point at line 1 column 19"},
    };
    // Each case is read as an untyped Value, and a failure prints the input.
    for (const auto& c : cases) EXPECT_EQ(outcome<Value>(c.text), c.expected) << c.text;
}

TEST(JsonReader, UntypedValuesNumbersAndStrings) {
    // Integers above the u64 range or below the i64 range become floats. "-0" stays the integer 0
    // while "-0.0" keeps its sign, and underflow gives a signed 0.0. With a repeated key the last
    // value wins, and keys are written back sorted.
    const Case cases[] = {
        {" \t\r\n[ ]\n", "ok: []"},
        {"1.50", "ok: 1.5"},
        {"2e3", "ok: 2000.0"},
        {"1E2", "ok: 100.0"},
        {"0.1e1", "ok: 1.0"},
        {"-0", "ok: 0"},
        {"-0.0", "ok: -0.0"},
        {"18446744073709551615", "ok: 18446744073709551615"},
        {"18446744073709551616", "ok: 1.8446744073709552e+19"},
        {"-9223372036854775808", "ok: -9223372036854775808"},
        {"-9223372036854775809", "ok: -9.223372036854776e+18"},
        {"1e-400", "ok: 0.0"},
        {"-1e-400", "ok: -0.0"},
        {"0.0000000000000000000000000000000000000000000000000000000000000000000001e-300",
         "ok: 0.0"},
        {"1.7976931348623157e308", "ok: 1.7976931348623157e+308"},
        {"{\"b\":1,\"a\":2,\"b\":[3]}", "ok: {\"a\":2,\"b\":[3]}"},
        {"\"\\u00e9\\ud83d\\ude00\\/\\\"\\\\\\b\\f\\n\\r\\t\"",
         "ok: \"\xC3\xA9\xF0\x9F\x98\x80/\\\"\\\\\\b\\f\\n\\r\\t\""},
        {"\"\\u0000\"", "ok: \"\\u0000\""},
        {"\"\xE2\x82\xAC\xF0\x9F\x98\x80\x7F\"", "ok: \"\xE2\x82\xAC\xF0\x9F\x98\x80\x7F\""},
        // Escapes and characters on and across word boundaries of a long string.
        {"\"abcdefg\\nabcdefgh\\\"ijklmno\xC3\xA9pqrstuv\xF0\x9F\x98\x80\\u00e9w\"",
         "ok: \"abcdefg\\nabcdefgh\\\"ijklmno\xC3\xA9pqrstuv\xF0\x9F\x98\x80\xC3\xA9w\""},
        {"\"12345678\"", "ok: \"12345678\""},
        {"[\"1234567\",\"123456789\"]", "ok: [\"1234567\",\"123456789\"]"},
    };
    // The same outcome strings apply here as in the syntax cases, only for inputs that succeed.
    for (const auto& c : cases) EXPECT_EQ(outcome<Value>(c.text), c.expected) << c.text;

    // A number of many digits beyond every range still reads as a float.
    EXPECT_EQ(outcome<Value>("1" + std::string(300, '0')), "ok: 1e+300");
    // A 1 followed by 400 zeros overflows a double, and the error points at the last digit, byte
    // 401.
    EXPECT_EQ(outcome<Value>("1" + std::string(400, '0')),
              "number out of range at line 1 column 401");
}

// Typed reads accept a number only if it is an integer in the target's range. Anything written
// with a fraction or exponent is a float and is refused for integer targets even when its value is
// whole, as "1e3" shows. Scalars are located at their last byte, and containers at their opening
// bracket.
TEST(JsonReader, PrimitiveKindsAndRanges) {
    EXPECT_EQ(outcome<std::uint64_t>("5"), "ok: 5");
    EXPECT_EQ(outcome<std::uint64_t>("-5"),
              "invalid value: integer `-5`, expected u64 at line 1 column 2");
    EXPECT_EQ(outcome<std::uint64_t>("1.5"),
              "invalid type: floating point `1.5`, expected u64 at line 1 column 3");
    EXPECT_EQ(outcome<std::uint64_t>("1e3"),
              "invalid type: floating point `1000.0`, expected u64 at line 1 column 3");
    EXPECT_EQ(
        outcome<std::uint64_t>("18446744073709551616"),
        "invalid type: floating point `1.8446744073709552e+19`, expected u64 at line 1 column 20");
    EXPECT_EQ(outcome<std::uint64_t>("\"5\""),
              "invalid type: string \"5\", expected u64 at line 1 column 3");
    EXPECT_EQ(outcome<std::uint64_t>("null"),
              "invalid type: null, expected u64 at line 1 column 4");
    EXPECT_EQ(outcome<std::uint64_t>(" [1]"),
              "invalid type: sequence, expected u64 at line 1 column 2");
    EXPECT_EQ(outcome<std::uint64_t>("{}"), "invalid type: map, expected u64 at line 1 column 1");
    EXPECT_EQ(outcome<std::uint32_t>("4294967295"), "ok: 4294967295");
    EXPECT_EQ(outcome<std::uint32_t>("4294967296"),
              "invalid value: integer `4294967296`, expected u32 at line 1 column 10");
    EXPECT_EQ(outcome<std::uint32_t>("-1"),
              "invalid value: integer `-1`, expected u32 at line 1 column 2");
    EXPECT_EQ(outcome<std::int64_t>("-9223372036854775808"), "ok: -9223372036854775808");
    EXPECT_EQ(outcome<std::int64_t>("9223372036854775808"),
              "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 19");
    EXPECT_EQ(outcome<std::int64_t>("1.0"),
              "invalid type: floating point `1.0`, expected i64 at line 1 column 3");
    EXPECT_EQ(outcome<std::int64_t>("1.76e12"),
              "invalid type: floating point `1760000000000.0`, expected i64 at line 1 column 7");
    EXPECT_EQ(outcome<std::int64_t>("true"),
              "invalid type: boolean `true`, expected i64 at line 1 column 4");
    // A double target accepts integers, which are written back as 5.0 and -5.0.
    EXPECT_EQ(outcome<double>("5"), "ok: 5.0");
    EXPECT_EQ(outcome<double>("-5"), "ok: -5.0");
    EXPECT_EQ(outcome<double>("\"x\""),
              "invalid type: string \"x\", expected f64 at line 1 column 3");
    EXPECT_EQ(outcome<bool>("false"), "ok: false");
    EXPECT_EQ(outcome<bool>("1"),
              "invalid type: integer `1`, expected a boolean at line 1 column 1");
    // The column here is 2, the space after the digit, because the number is only known to end at
    // the next byte.
    EXPECT_EQ(outcome<std::string>("5 "),
              "invalid type: integer `5`, expected a string at line 1 column 2");
    // A scalar is described whole even when it fails to parse as itself.
    EXPECT_EQ(outcome<std::string>("nulL"), "expected ident at line 1 column 4");
    // An optional reads null as empty and writes it back as null.
    EXPECT_EQ(outcome<std::optional<std::string>>("null"), "ok: null");
    // Inside a sequence, an element of the wrong kind is located at that element, byte 7 of
    // ["a",1].
    EXPECT_EQ(outcome<std::vector<std::string>>("{}"),
              "invalid type: map, expected a sequence at line 1 column 1");
    EXPECT_EQ(outcome<std::vector<std::string>>("[\"a\",1]"),
              "invalid type: integer `1`, expected a string at line 1 column 7");
    EXPECT_EQ(outcome<std::vector<std::uint64_t>>("[]"), "ok: []");
    using Counts = std::map<std::string, std::uint64_t>;
    EXPECT_EQ(outcome<Counts>("[]"), "invalid type: sequence, expected a map at line 1 column 1");
    // A typed map also keeps the last of two equal keys.
    EXPECT_EQ(outcome<Counts>("{\"b\":1,\"a\":2,\"b\":3}"), "ok: {\"a\":2,\"b\":3}");

    // From an untyped value the texts are the same, without a position.
    EXPECT_EQ(value_outcome<std::uint64_t>("-5"), "invalid value: integer `-5`, expected u64");
    // An untyped value carries no position, so the message ends after the expected type.
    EXPECT_EQ(value_outcome<std::uint64_t>("1.5"),
              "invalid type: floating point `1.5`, expected u64");
    EXPECT_EQ(value_outcome<std::string>("5"), "invalid type: integer `5`, expected a string");
    EXPECT_EQ(value_outcome<std::string>("\"a\\\"b\""), "ok: \"a\\\"b\"");
}

// nested_arrays(3) gives "[[[]]]", which is `depth` levels of empty arrays.
std::string nested_arrays(std::size_t depth) {
    return std::string(depth, '[') + std::string(depth, ']');
}

// 127 levels are read, and the 128th opening bracket fails at column 128. Each "{\"a\":" is 5
// bytes long, so the 128th brace is at byte 127 × 5 + 1 = 636.
TEST(JsonReader, DepthLimitOnBuiltValues) {
    EXPECT_EQ(outcome<Value>(nested_arrays(127)).substr(0, 4), "ok: ");
    EXPECT_EQ(outcome<Value>(nested_arrays(128)), "recursion limit exceeded at line 1 column 128");
    // Objects count the same way; the error points at the opening bracket.
    std::string objects;
    for (int i = 0; i < 128; ++i) objects += "{\"a\":";
    EXPECT_EQ(outcome<Value>(objects), "recursion limit exceeded at line 1 column 636");
    // Very deep input fails cleanly instead of exhausting the stack.
    EXPECT_EQ(outcome<Value>(nested_arrays(100000)),
              "recursion limit exceeded at line 1 column 128");
    // Reading into a vector counts the outer sequence as one level too, so the limit is hit at the
    // same bracket.
    EXPECT_EQ(outcome<std::vector<Value>>(nested_arrays(128)),
              "recursion limit exceeded at line 1 column 128");
}

// `skip_raw` passes over a value without building it and with no depth limit, and returns the
// exact bytes it covered. Here it covers the whole 200000-byte input.
TEST(JsonReader, SkipPassesOverAnyDepthAndAnswersRawBytes) {
    const std::string deep = nested_arrays(100000);
    JsonReader r(deep);
    auto raw = r.skip_raw();
    ASSERT_TRUE(raw) << raw.error();
    EXPECT_EQ(raw->size(), deep.size());
    EXPECT_TRUE(r.finish());

    // The raw slice starts at '{' and ends at '}', keeping the inner spacing as written but none
    // of the whitespace around it.
    const std::string text = "[ {\"a\" : [1, \"x\\\"\", null]} , 2.5 ]  ";
    JsonReader r2(text);
    ASSERT_TRUE(r2.begin_array("a sequence"));
    // `next_element` answers true while another element follows, consuming any comma in between.
    ASSERT_TRUE(*r2.next_element());
    auto member = r2.skip_raw();
    ASSERT_TRUE(member) << member.error();
    EXPECT_EQ(*member, "{\"a\" : [1, \"x\\\"\", null]}");
    ASSERT_TRUE(*r2.next_element());
    EXPECT_EQ(*r2.read_f64(), 2.5);
    // After the last element it answers false, and only then does `end_array` consume the ']'.
    EXPECT_FALSE(*r2.next_element());
    EXPECT_TRUE(r2.end_array());
    EXPECT_TRUE(r2.finish());

    // Syntax errors inside a skipped value are still errors.
    JsonReader r3("[1,{\"a\":[}]]");
    // Column 10 is the '}' that appears where a value should start inside the inner array.
    EXPECT_EQ(r3.skip().error(), "expected value at line 1 column 10");
}

// `skip_checked` must reject and accept exactly what `read_value` does, with the same message.
// This covers depth, number range, surrogates, leading zeros, trailing commas, trailing text and
// repeated keys.
TEST(JsonReader, CheckedSkipJudgesEveryTextAsTheUntypedReader) {
    std::string deep_objects;
    for (int i = 0; i < 128; ++i) deep_objects += "{\"a\":";
    const std::vector<std::string> texts = {nested_arrays(127),
                                            nested_arrays(128),
                                            deep_objects,
                                            "{\"a\":1e400}",
                                            "[-1e400]",
                                            "[1e-400]",
                                            "18446744073709551616",
                                            "-9223372036854775809",
                                            "{\"n\":-0.0}",
                                            "{\"s\":\"\\ud800\"}",
                                            "{\"s\":\"\\ud83d\\ude00\"}",
                                            "[01]",
                                            "{\"a\":1,}",
                                            "{\"a\":1} x",
                                            "{\"a\":1,\"a\":2}",
                                            "[tru]",
                                            "\"\\x\""};
    // `build` selects between building a value and a checked skip. `finish` then reports any
    // trailing text in both cases.
    auto judged = [](std::string_view text, bool build) -> std::string {
        JsonReader r(text);
        if (build) {
            if (auto v = r.read_value(); !v) return v.error();
        } else if (auto ok = r.skip_checked(); !ok) {
            return ok.error();
        }
        auto end = r.finish();
        return end ? "ok" : end.error();
    };
    for (const std::string& text : texts)
        EXPECT_EQ(judged(text, false), judged(text, true)) << text.substr(0, 60);
    // Fixes one expected text, so the agreement above is also tied to a known message: the last
    // digit of 1e400 is at byte 10.
    EXPECT_EQ(judged("{\"a\":1e400}", false), "number out of range at line 1 column 10");
}

TEST(JsonReader, LargeStringRoundTrips) {
    // 50 × 1024 × 1024 = 52,428,800 bytes of 'a' between two quotes.
    const std::size_t size = 50u * 1024 * 1024;
    std::string text;
    text.reserve(size + 2);
    text += '"';
    text.append(size, 'a');
    text += '"';
    // The string is read whole and must be written back byte for byte.
    auto s = read_json_text<std::string>(text);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->size(), size);
    EXPECT_EQ(to_compact_json(*s), text);
}

TEST(JsonReader, LowLevelIterationForHandWrittenRecords) {
    // A member list read by hand, as unusual records do.
    JsonReader r("{\"n\": 7, \"skip\": {\"x\": [1]}, \"t\": \"v\"}");
    ASSERT_TRUE(r.begin_object("a map"));
    std::vector<std::string> seen;
    for (;;) {
        // `next_key` answers an error, the next key, or an empty optional once the object has no
        // more members.
        auto key = r.next_key();
        ASSERT_TRUE(key) << key.error();
        if (!*key) break;
        seen.push_back(**key);
        if (**key == "n") {
            // The "i64" label names the expected type. A non-negative literal comes back with the
            // UNSIGNED kind and its value in `u`.
            auto n = r.read_number("i64");
            ASSERT_TRUE(n);
            EXPECT_EQ(n->kind, JsonNumber::Kind::UNSIGNED);
            EXPECT_EQ(n->u, 7u);
        } else if (**key == "t") {
            EXPECT_EQ(*r.peek_kind(), JsonKind::STRING);
            EXPECT_EQ(*r.read_string(), "v");
        } else {
            // Members the loop does not know are passed over whole, nested object included, so the
            // next key can be read.
            ASSERT_TRUE(r.skip());
        }
    }
    // `fail` makes an error at the current position, here column 38: the closing brace that
    // `next_key` reached before answering the end, which `end_object` consumes next.
    EXPECT_EQ(r.fail("custom").error(), "custom at line 1 column 38");
    ASSERT_TRUE(r.end_object());
    EXPECT_TRUE(r.finish());
    EXPECT_EQ(seen, (std::vector<std::string>{"n", "skip", "t"}));
}

}  // namespace
}  // namespace velmo::contract
