/*
 * Checks the JSON writer: format_float's shortest digits and its switch to exponent form, the
 * escaping done by JsonWriter and append_quoted, compact and indented Value output, integer
 * extremes, and writing a very deep value without running out of stack.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "contract/json.hpp"

namespace velmo::contract {
namespace {

TEST(JsonFloatForm, ShortestDigitsInPlainOrScientificNotation) {
    const double inf = std::numeric_limits<double>::infinity();
    // The cases show plain notation from 0.00001 up to 1e15 and exponent form outside that range;
    // exponents get "+" only when positive; whole numbers keep ".0"; -0.0 keeps its sign; and
    // infinities and NaN are written as null.
    const std::pair<double, std::string_view> cases[] = {
        {1.0, "1.0"},
        {5.0, "5.0"},
        {0.5, "0.5"},
        {0.1, "0.1"},
        {100.0, "100.0"},
        {123456.789, "123456.789"},
        {0.00001, "0.00001"},
        {0.000012, "0.000012"},
        {1e15, "1000000000000000.0"},
        {1.5e15, "1500000000000000.0"},
        {1e16, "1e+16"},
        {1.2345678901234568e17, "1.2345678901234568e+17"},
        {1e-6, "1e-6"},
        {2.5e-7, "2.5e-7"},
        {1e100, "1e+100"},
        {5e-324, "5e-324"},
        {1.7976931348623157e308, "1.7976931348623157e+308"},
        {0.0, "0.0"},
        {-0.0, "-0.0"},
        {-1.5, "-1.5"},
        {-1e16, "-1e+16"},
        {-0.00001, "-0.00001"},
        {inf, "null"},
        {-inf, "null"},
        {std::nan(""), "null"},
    };
    for (const auto& [value, text] : cases) EXPECT_EQ(format_float(value), text) << value;
}

TEST(JsonWriter, EscapesOnlyQuoteBackslashAndControls) {
    JsonWriter w;
    // '/', 0x7F and the UTF-8 bytes pass through unchanged; only the quote, the backslash and
    // bytes below 0x20 are escaped.
    w.string("q\"b\\n\nc\x01 \x1f\b\f\r\t/\x7f\xc3\xa9");
    EXPECT_EQ(w.text(), R"("q\"b\\n\nc\u0001 \u001f\b\f\r\t/)"
                        "\x7f\xc3\xa9\"");
    // A NUL inside the text is a control like the others.
    EXPECT_EQ(to_compact(Value(std::string("a\0b", 3))), R"("a\u0000b")");

    // Every byte at every place of a text that spans a few eight-byte words.
    for (int byte = 0; byte < 256; ++byte) {
        const char c = static_cast<char>(byte);
        std::string escaped(1, c);
        if (byte < 0x20) {
            static constexpr char HEX[] = "0123456789abcdef";
            escaped = std::string("\\u00") + HEX[byte >> 4] + HEX[byte & 0xF];
        }
        const std::pair<char, std::string_view> short_forms[] = {
            {'"', "\\\""}, {'\\', "\\\\"}, {'\b', "\\b"}, {'\f', "\\f"},
            {'\n', "\\n"}, {'\r', "\\r"},  {'\t', "\\t"}};
        for (const auto& [from, to] : short_forms) {
            if (c == from) escaped = to;
        }
        // Putting c at both at and 19 - at moves it through every place in a 20-byte text, which
        // crosses word boundaries, while the expected text is built one byte at a time.
        for (std::size_t at = 0; at < 20; ++at) {
            std::string text(20, 'a');
            text[at] = c;
            text[19 - at] = c;
            std::string expected = "\"";
            for (char t : text) expected += t == c ? escaped : std::string(1, t);
            expected += '"';
            std::string out;
            append_quoted(out, text);
            EXPECT_EQ(out, expected) << "byte " << byte << " at " << at;
        }
    }
}

TEST(JsonWriter, CompactAndIndentedForms) {
    // Members b then a come back sorted; empty containers stay on one line.
    Value v = Value::object();
    v["b"] = Value::array({1, -2, 2.0, nullptr, true, Value::object(), Value::array()});
    v["a"] = Value::object({{"x", "y"}});
    // 2.0 stays 2.0, an empty object and an empty array are written as {} and [], and array order
    // is kept.
    EXPECT_EQ(to_compact(v), R"({"a":{"x":"y"},"b":[1,-2,2.0,null,true,{},[]]})");
    EXPECT_EQ(to_indented(v),
              "{\n"
              "  \"a\": {\n"
              "    \"x\": \"y\"\n"
              "  },\n"
              "  \"b\": [\n"
              "    1,\n"
              "    -2,\n"
              "    2.0,\n"
              "    null,\n"
              "    true,\n"
              "    {},\n"
              "    []\n"
              "  ]\n"
              "}");
    // An empty container stays on one line even in the indented form.
    EXPECT_EQ(to_indented(Value::object()), "{}");
    EXPECT_EQ(to_indented(Value("x")), "\"x\"");
}

TEST(JsonWriter, IntegerExtremesAndNonFiniteFloatsInValues) {
    Value v = Value::array({std::numeric_limits<std::int64_t>::min(),
                            std::numeric_limits<std::uint64_t>::max(),
                            std::numeric_limits<double>::infinity()});
    // Both integer extremes are written exactly, and infinity inside a Value becomes null.
    EXPECT_EQ(to_compact(v), "[-9223372036854775808,18446744073709551615,null]");
}

TEST(JsonWriter, DeepValueIsWrittenWithoutRecursion) {
    constexpr int DEPTH = 100000;
    Value v = Value::array();
    for (int i = 0; i < DEPTH; ++i) v = Value::array({std::move(v)});
    const std::string text = to_compact(v);
    // DEPTH wrappers around the innermost empty array make DEPTH + 1 arrays, two brackets each.
    ASSERT_EQ(text.size(), 2u * (DEPTH + 1));
    EXPECT_EQ(text.substr(0, 3), "[[[");
    EXPECT_EQ(text.substr(text.size() - 3), "]]]");
}

}  // namespace
}  // namespace velmo::contract
