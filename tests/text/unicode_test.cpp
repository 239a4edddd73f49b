// The shared text rules against ICU itself: the White_Space property, its well-formedness
// checks and its conversions, so that no area's texts drift from the others'.
#include "text/unicode.hpp"

#include <gtest/gtest.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <string>

namespace velmo::text {
namespace {

std::string utf8(UChar32 c) {
    std::string out;
    icu::UnicodeString(c).toUTF8String(out);
    return out;
}

// ICU's own reading: every sequence U8_NEXT accepts.
bool icu_valid(std::string_view bytes) {
    const auto* s = reinterpret_cast<const uint8_t*>(bytes.data());
    const auto n = static_cast<int32_t>(bytes.size());
    for (int32_t i = 0; i < n;) {
        UChar32 c = 0;
        U8_NEXT(s, i, n, c);
        if (c < 0) return false;
    }
    return true;
}

std::string icu_repaired(std::string_view bytes) {
    std::string out;
    icu::UnicodeString::fromUTF8(icu::StringPiece(bytes.data(), static_cast<int32_t>(bytes.size())))
        .toUTF8String(out);
    return out;
}

TEST(SharedText, WhiteSpaceIsIcusPropertyForEveryScalarValue) {
    const UChar32 white_space[] = {0x09,   0x0A,   0x0B,   0x0C,   0x0D,   0x20,   0x85,
                                   0xA0,   0x1680, 0x2000, 0x2001, 0x2002, 0x2003, 0x2004,
                                   0x2005, 0x2006, 0x2007, 0x2008, 0x2009, 0x200A, 0x2028,
                                   0x2029, 0x202F, 0x205F, 0x3000};
    static_assert(std::size(white_space) == 25);
    for (UChar32 c : white_space) {
        const std::string ws = utf8(c);
        EXPECT_TRUE(is_blank(ws)) << std::hex << c;
        EXPECT_EQ(trim_white_space(ws + "x" + ws + ws), "x") << std::hex << c;
        EXPECT_EQ(find_white_space("ab" + ws + "c" + ws, 1), 2u) << std::hex << c;
    }
    // Look-alikes that are not White_Space: zero-width space, the byte-order mark, and the
    // Mongolian vowel separator (White_Space before Unicode 6.3, so old hand tables have it).
    for (UChar32 c : {0x200B, 0xFEFF, 0x180E}) {
        EXPECT_FALSE(is_blank(utf8(c))) << std::hex << c;
        EXPECT_EQ(trim_white_space(" " + utf8(c) + " "), utf8(c)) << std::hex << c;
        EXPECT_EQ(find_white_space(utf8(c) + "\xff"), utf8(c).size() + 1) << std::hex << c;
    }
    int count = 0;
    for (UChar32 c = 0; c <= 0x10FFFF; ++c) {
        if (U_IS_SURROGATE(c)) continue;
        const bool white = u_isUWhiteSpace(c);
        count += white;
        if (is_blank(utf8(c)) != white) ADD_FAILURE() << "U+" << std::hex << c;
    }
    EXPECT_EQ(count, 25);
    EXPECT_TRUE(is_blank(""));
}

TEST(SharedText, TrimmingStopsAtIllFormedBytes) {
    const struct {
        std::string in;
        std::string out;
    } cases[] = {
        {" \t a b \r\n", "a b"},
        {"\u00a0\u3000x\u2028", "x"},
        {" \xff ", "\xff"},
        {"\x80 x", "\x80 x"},
        // A white-space character cut short at either end is content.
        {"x \xE3\x80", "x \xE3\x80"},
        {"\x80\x80 x", "\x80\x80 x"},
        {"\xC2\xC2\xA0", "\xC2"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(trim_white_space(c.in), c.out) << c.in;
        EXPECT_FALSE(is_blank(c.in)) << c.in;
    }
}

TEST(SharedText, BlankOrControlMeansNothingElse) {
    using namespace std::string_literals;
    const struct {
        std::string in;
        bool blank;
    } cases[] = {
        {"", true},
        {"\0"s, true},
        {"\x01\x1f\x7f \u0080\u009f\u3000\u2029"s, true},
        {"\0a"s, false},
        {"\u00a0\u00ad", false},  // a soft hyphen is a format character, not a control
        {"\u200b", false},
        {" \xff ", false},
        {"\xC2", false},  // the first byte of a C1 control, cut short
    };
    for (const auto& c : cases) EXPECT_EQ(is_blank_or_control(c.in), c.blank) << c.in;
}

TEST(SharedText, Utf8CheckAtEveryOffsetOfAnAsciiRun) {
    struct Case {
        std::string insert;
        bool valid;
    };
    const Case cases[] = {
        // Boundaries of each sequence length.
        {"\x7F", true},
        {"\xC2\x80", true},          // U+0080
        {"\xC3\xA9", true},          // é
        {"\xDF\xBF", true},          // U+07FF
        {"\xE0\xA0\x80", true},      // U+0800
        {"\xE2\x82\xAC", true},      // €
        {"\xED\x9F\xBF", true},      // U+D7FF
        {"\xEE\x80\x80", true},      // U+E000
        {"\xEF\xBF\xBF", true},      // U+FFFF
        {"\xF0\x90\x80\x80", true},  // U+10000
        {"\xF0\x9F\x98\x80", true},  // emoji
        {"\xF4\x8F\xBF\xBF", true},  // U+10FFFF
        // Overlong forms.
        {"\xC0\xAF", false},
        {"\xC1\xBF", false},
        {"\xE0\x80\xAF", false},
        {"\xE0\x9F\xBF", false},
        {"\xF0\x80\x80\xAF", false},
        {"\xF0\x8F\xBF\xBF", false},
        // Surrogates.
        {"\xED\xA0\x80", false},
        {"\xED\xBF\xBF", false},
        // Past U+10FFFF.
        {"\xF4\x90\x80\x80", false},  // U+110000
        {"\xF5\x80\x80\x80", false},
        {"\xFF", false},
        {"\xFE", false},
        // Lone, missing and invalid continuation bytes.
        {"\x80", false},
        {"\xBF", false},
        {"\xC3", false},
        {"\xE2\x82", false},
        {"\xF0\x9F\x98", false},
        {"\xC3\x28", false},
        {"\xE2\x28\xA1", false},
        {"\xE2\x82\x28", false},
        {"\xF0\x28\x8C\xBC", false},
        {"\xF0\x90\x28\xBC", false},
        {"\xF0\x90\x8C\x28", false},
        {"\xC3\xA9\x80", false},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(icu_valid(c.insert), c.valid);
        for (std::size_t at = 0; at <= 17; ++at) {
            const std::string inside = std::string(at, 'a') + c.insert + std::string(17 - at, 'b');
            EXPECT_EQ(is_valid_utf8(inside), c.valid) << "offset " << at;
            // At the very end, with no ASCII after it.
            const std::string at_end = std::string(at, 'a') + c.insert;
            EXPECT_EQ(is_valid_utf8(at_end), c.valid) << "end " << at;
            EXPECT_EQ(to_valid_utf8(inside), icu_repaired(inside)) << "offset " << at;
        }
    }
    EXPECT_TRUE(is_valid_utf8(""));
    EXPECT_TRUE(is_valid_utf8(std::string(64, 'x')));
    EXPECT_TRUE(is_valid_utf8(std::string("a\0b", 3)));
}

TEST(SharedText, RepairGivesOneReplacementPerIllFormedPart) {
    const struct {
        std::string in;
        std::string out;
    } cases[] = {
        {"plain é", "plain é"},
        {"a\xE2\x82"
         "b",
         "a\uFFFD"
         "b"},
        {"\xF0\x80\x80", "\uFFFD\uFFFD\uFFFD"},
        {"\xED\xA0\x80", "\uFFFD\uFFFD\uFFFD"},
        {"\xC0\xAF", "\uFFFD\uFFFD"},
        {"\xFF\xFE", "\uFFFD\uFFFD"},
        {std::string("\0\xC3", 2), std::string("\0\uFFFD", 4)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(to_valid_utf8(c.in), c.out) << c.in;
        EXPECT_EQ(to_valid_utf8(c.in), icu_repaired(c.in)) << c.in;
    }
}

TEST(SharedText, LowerCasingIsFullAndRootLocale) {
    const struct {
        std::string in;
        std::string out;
    } cases[] = {
        {"", ""},
        {"Projeto ABC-1", "projeto abc-1"},
        {"ÉPICO", "épico"},
        {"\u0130", "i\u0307"},       // İ: two bytes become three
        {"\u1E9E", "\u00DF"},        // ẞ: three bytes become two
        {"\u023A", "\u2C65"},        // Ⱥ: two bytes become three
        {"ΟΔΟΣ ΟΔΟΣ", "οδος οδος"},  // final sigma at each word's end
        {"I", "i"},                  // no Turkish dotless i in the root locale
        {"A\xFF"
         "B",
         "a\uFFFD"
         "b"},
    };
    for (const auto& c : cases) EXPECT_EQ(unicode_lower(c.in), c.out) << c.in;
}

TEST(SharedText, FirstCharsCountsScalarValues) {
    const struct {
        std::string in;
        std::size_t max;
        std::string out;
    } cases[] = {
        {"abc", 2, "ab"},
        {"abc", 5, "abc"},
        {"abc", 0, ""},
        {"éé€😀x", 4, "éé€😀"},
        {"😀", 1, "😀"},
        // A stray byte is one character and never swallows its neighbour.
        {"a\xFF"
         "é",
         2, "a\xFF"},
        // A cut sequence is one character, as it is one U+FFFD once repaired (a byte-by-byte
        // count would make it two).
        {"\xE2\x82"
         "a",
         1, "\xE2\x82"},
        {"\xF0\x9F\x98"
         "ab",
         2,
         "\xF0\x9F\x98"
         "a"},
    };
    for (const auto& c : cases) EXPECT_EQ(first_chars(c.in, c.max), c.out) << c.in;
}

TEST(SharedText, FillReplacesEachPlaceholderInOrder) {
    EXPECT_EQ(text::fill("{} respondeu com o código {}", std::string("ruvo"), 3),
              "ruvo respondeu com o código 3");
    EXPECT_EQ(text::fill("{}{}", "a", std::string_view("b")), "ab");
    EXPECT_EQ(text::fill("sem marcas", 1), "sem marcas");
    EXPECT_EQ(text::fill("{} e {}", -2), "-2 e {}");
    EXPECT_EQ(text::fill("{ } {", "x"), "{ } {");
}

}  // namespace
}  // namespace velmo::text
