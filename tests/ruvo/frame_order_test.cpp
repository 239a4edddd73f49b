// A relayed frame is written with its members in the order of a reference that parses the whole
// line and writes it again as an untyped object, while copying each member as the agent wrote it.
#include <gtest/gtest.h>

#include "contract/json.hpp"
#include "ruvo/frames.hpp"

namespace velmo::ruvo {
namespace {

using nlohmann::json;

constexpr std::uint64_t GENERATION = 7;

// The member names of the object in `text`, unescaped, in the order written.
std::vector<std::string> written_keys(const std::string& text) {
    contract::JsonReader reader(text);
    std::vector<std::string> keys;
    EXPECT_TRUE(reader.begin_object("an object"));
    for (;;) {
        auto key = reader.next_key();
        if (!key || !*key) break;
        keys.push_back(**key);
        EXPECT_TRUE(reader.skip());
    }
    return keys;
}

void expect_as_reference(const std::string& line) {
    SCOPED_TRACE(line.substr(0, 200));
    FrameHead head;
    auto object = read_frame_head(line, head);
    ASSERT_TRUE(object) << object.error();
    ASSERT_TRUE(*object);
    const std::string relayed = frame_with_generation(head, GENERATION);

    auto reference = contract::parse_json_text(line);
    ASSERT_TRUE(reference) << reference.error();
    (*reference)["runtimeGeneration"] = GENERATION;
    auto parsed = contract::parse_json_text(relayed);
    ASSERT_TRUE(parsed) << parsed.error() << "\n" << relayed.substr(0, 200);
    EXPECT_EQ(*parsed, *reference);

    std::vector<std::string> reference_keys;
    for (auto it = reference->begin(); it != reference->end(); ++it)
        reference_keys.push_back(it.key());
    EXPECT_EQ(written_keys(relayed), reference_keys);
}

TEST(FrameOrder, MembersFollowTheReferenceOrder) {
    const std::string long_prefix(64, 'k');
    const std::vector<std::string> lines = {
        R"({})",
        R"({"type":"note"})",
        R"({"z":1,"type":"note","a":{"y":2,"b":[3,{"d":4,"c":5}]},"m":null})",
        // Repeated names: the last one wins, wherever the first stood.
        R"({"b":1,"a":2,"b":3,"a":{"x":4},"c":5})",
        // An escaped name equals its plain form and sorts by what it means.
        R"({"a":1,"\u0061":2,"\u0062":3,"Z":4})",
        R"({"\u0062":3,"a":1,"\"q":2,"\\":6})",
        // Empty names sort first.
        R"({"x":1,"":2,"":3})",
        // Names equal for 64 bytes and differing after.
        "{\"" + long_prefix + "b\":1,\"" + long_prefix + "a\":2,\"" + long_prefix + "\":3}",
        // Names past ASCII sort by their UTF-8 bytes, as the untyped object does.
        R"({"é":1,"z":2,"\u00e9x":3,"\ud83d\ude00":4,"~":5})",
        // The agent's own generation is replaced, wherever it stood and however often.
        R"({"runtimeGeneration":99,"type":"note","runtimeGeneration":"x","a":1})",
        R"({"runtimeGenerationX":1,"runtimeGeneratio":2,"s":3,"r":4})",
        // White space around members is the agent's; a member is copied whole.
        " { \"type\" : \"spaced\" ,\n\t\"a\" :  [ 1 , 2 ] }  ",
        R"({"type":"response","command":"get_available_models","success":false,"data":{"models":[]}})",
    };
    for (const std::string& line : lines) expect_as_reference(line);
}

TEST(FrameOrder, TenThousandMembers) {
    std::string line = "{";
    for (int i = 0; i < 10'000; ++i) {
        if (i > 0) line += ',';
        // Descending, with every tenth name repeated further on.
        line += "\"k" + std::to_string(99'999 - i) + "\":" + std::to_string(i);
        if (i % 10 == 0) line += ",\"k" + std::to_string(99'999 - i / 2) + "\":\"again\"";
    }
    line += "}";
    expect_as_reference(line);
}

TEST(FrameOrder, HeadReadsTheLastOfRepeatedMembers) {
    FrameHead head;
    auto object = read_frame_head(
        R"({"type":"response","command":"x","success":true,"command":"get_\u0061vailable_models","type":5})",
        head);
    ASSERT_TRUE(object && *object);
    EXPECT_FALSE(head.type);
    EXPECT_EQ(head.command, "get_available_models");
    EXPECT_EQ(head.success, true);
    EXPECT_EQ(head.members.size(), 5u);
    auto number = read_frame_head("5", head);
    ASSERT_TRUE(number);
    EXPECT_FALSE(*number);
    EXPECT_TRUE(head.members.empty());
    auto broken = read_frame_head(R"({"a":1,})", head);
    ASSERT_FALSE(broken);
    EXPECT_EQ(broken.error(), contract::parse_json_text(R"({"a":1,})").error());
}

}  // namespace
}  // namespace velmo::ruvo
