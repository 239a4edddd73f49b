// UTF-8 checks of agent output lines: the word-at-a-time ASCII skip must not step over a bad
// byte or split a sequence at any offset.
#include "ruvo/text.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using velmo::ruvo::is_valid_utf8;

TEST(AgentText, Utf8CheckAtEveryOffsetOfAnAsciiRun) {
    struct Case {
        std::string insert;
        bool valid;
    };
    const Case cases[] = {
        {"\xC3\xA9", true},           // é
        {"\xE2\x82\xAC", true},       // €
        {"\xF0\x9F\x98\x80", true},   // emoji
        {"\x80", false},              // lone continuation byte
        {"\xC3", false},              // cut sequence
        {"\xC0\xAF", false},          // overlong
        {"\xED\xA0\x80", false},      // surrogate
        {"\xF4\x90\x80\x80", false},  // past U+10FFFF
        {"\xFF", false},
    };
    for (const Case& c : cases) {
        for (std::size_t at = 0; at <= 17; ++at) {
            std::string text = std::string(at, 'a') + c.insert + std::string(17 - at, 'b');
            EXPECT_EQ(is_valid_utf8(text), c.valid) << "offset " << at;
            // At the very end, with no ASCII after it.
            EXPECT_EQ(is_valid_utf8(std::string(at, 'a') + c.insert), c.valid) << "end " << at;
        }
    }
    EXPECT_TRUE(is_valid_utf8(""));
    EXPECT_TRUE(is_valid_utf8(std::string(64, 'x')));
}

}  // namespace
