/*
 * Checks the runtime records. Session start requests are read through outcome_value, status and
 * install replies are written compactly, and release documents are read from text with
 * outcome_text, whose errors carry a line and column. It also checks the helpers that turn agent
 * output into events. Frame payloads and stderr lines gain the runtime generation, and blank lines
 * are detected. The quote of an invalid frame line is cut by character count.
 */
#include "contract/records/runtime_records.hpp"

#include <gtest/gtest.h>

#include "support.hpp"

namespace velmo::contract {
namespace {

using testing::Case;
using testing::outcome_text;
using testing::outcome_value;

// Only cwd is required, and every other member defaults to null. The array form must have exactly
// six elements. A short array reports the struct's expected length, while a long one fails with a
// different message asking for fewer elements. Empty and blank strings are kept as given, not
// turned into null.
TEST(RuntimeRecords, StartSessionRequest) {
    constexpr std::string_view ONLY_CWD =
        R"({"cwd":"/p","binary":null,"resumeSessionFile":null,"forkSessionFile":null,)"
        R"("forkEntryId":null,"requestId":null})";
    const Case cases[] = {
        {R"({"cwd":"/p"})", ONLY_CWD},
        {R"(["/p",null,null,null,null,null])", ONLY_CWD},
        {R"({"binary":"/bin/ruvo"})", "ERR missing field `cwd`"},
        {R"({"cwd":null})", "ERR invalid type: null, expected a string"},
        {R"({"cwd":"/p","requestId":5})", "ERR invalid type: integer `5`, expected a string"},
        {R"(["/p",null,null,null,null])",
         "ERR invalid length 5, expected struct StartSessionRequest with 6 elements"},
        {R"(["/p",null,null,null,null,null,null])",
         "ERR invalid length 7, expected fewer elements in array"},
        {R"({"cwd":"","binary":" ","forkSessionFile":"/f","forkEntryId":"e","requestId":"r"})",
         R"({"cwd":"","binary":" ","resumeSessionFile":null,"forkSessionFile":"/f",)"
         R"("forkEntryId":"e","requestId":"r"})"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(outcome_value<StartSessionRequest>(c.input), c.expected) << c.input;
    }
}

// The status and message texts come from constants, so the expected strings pin their values.
// 18446744073709551615 is the largest unsigned 64-bit value, which checks that the generation is
// written as an unsigned integer without loss.
TEST(RuntimeRecords, WrittenReplies) {
    EXPECT_EQ(
        to_compact_json(RuntimeStatusEvent{std::string(RUNTIME_STATUS_SUPERSEDED),
                                           std::string(RUNTIME_STOPPED_MESSAGE), std::nullopt, 3}),
        R"({"status":"superseded","message":"Sessão encerrada pelo usuário.","cwd":null,)"
        R"("runtimeGeneration":3})");
    EXPECT_EQ(to_compact_json(RuntimeStatusEvent{std::string(RUNTIME_STATUS_READY), std::nullopt,
                                                 "/home/voce/p", 18446744073709551615u}),
              R"({"status":"ready","message":null,"cwd":"/home/voce/p",)"
              R"("runtimeGeneration":18446744073709551615})");

    // not_found takes the error first and the directory second. Binary and version are null, and
    // an empty directory stays an empty string rather than null.
    EXPECT_EQ(to_compact_json(AgentBinaryStatus::not_found("Ruvo não encontrado", "")),
              R"({"available":false,"binary":null,"version":null,"currentDir":"",)"
              R"("error":"Ruvo não encontrado"})");
    // found fills binary, version and directory and leaves error null.
    EXPECT_EQ(to_compact_json(AgentBinaryStatus::found("/opt/ruvo", "ruvo 0.31.4", "/home")),
              R"({"available":true,"binary":"/opt/ruvo","version":"ruvo 0.31.4",)"
              R"("currentDir":"/home","error":null})");

    EXPECT_EQ(to_compact_json(MemorySettings{"hindsight", "http://127.0.0.1:8888"}),
              R"({"backend":"hindsight","hindsightApiUrl":"http://127.0.0.1:8888"})");

    // Byte counts are optional and written as null when unknown.
    EXPECT_EQ(
        to_compact_json(InstallProgress{"checking", "Verificando", std::nullopt, std::nullopt}),
        R"({"stage":"checking","message":"Verificando","downloadedBytes":null,"totalBytes":null})");
    // A downloaded count of 4294967296 with a smaller total shows that the two are written
    // independently, without comparing them.
    EXPECT_EQ(to_compact_json(InstallProgress{"downloading", "Baixando", 4294967296u, 98304512u}),
              R"({"stage":"downloading","message":"Baixando","downloadedBytes":4294967296,)"
              R"("totalBytes":98304512})");
}

// A full release document is read from one fixture, and its compact write must equal the second
// fixture byte for byte, so that fixture fixes which members are kept.
TEST(RuntimeRecords, ReleaseGoldenKeepsOnlyTagAndAssets) {
    auto release = read_json_text<Release>(testing::read_fixture("release-latest.json"));
    ASSERT_TRUE(release) << release.error();
    EXPECT_EQ(to_compact_json(*release), testing::read_fixture("release-latest.expected.json"));
}

TEST(RuntimeRecords, ReleaseErrors) {
    const Case cases[] = {
        {"", "ERR EOF while parsing a value at line 1 column 0"},
        {"  \n ", "ERR EOF while parsing a value at line 2 column 1"},
        {R"({"tag_name":"v1","assets":[{"name":"a"},{"name":"b","digest":null}]})",
         R"({"tag_name":"v1","assets":[{"name":"a","digest":null},{"name":"b","digest":null}]})"},
        {R"({"tag_name":"v1","assets":[{"digest":"sha256:00","size":1}]})",
         "ERR missing field `name` at line 1 column 58"},
        {R"({"assets":[]})", "ERR missing field `tag_name` at line 1 column 13"},
        {R"({"tag_name":"v1"})", "ERR missing field `assets` at line 1 column 17"},
        {R"({"tag_name":"v1","tag_name":"v2","assets":[]})",
         "ERR duplicate field `tag_name` at line 1 column 28"},
        {R"({"tag_name":"v1","assets":[]}
{"tag_name":"v2","assets":[]})",
         "ERR trailing characters at line 2 column 1"},
        {R"(["v1",[["a",null]]])", R"({"tag_name":"v1","assets":[{"name":"a","digest":null}]})"},
        {R"(["v1",[],3])", "ERR trailing characters at line 1 column 10"},
        {R"(["v1",[],])", "ERR trailing comma at line 1 column 10"},
        {"null", "ERR invalid type: null, expected struct Release at line 1 column 4"},
        {R"({"tag_name":"v1","assets":{}})",
         "ERR invalid type: map, expected a sequence at line 1 column 27"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(outcome_text<Release>(c.input), c.expected) << c.input;
    }
}

// frame_event_payload adds runtimeGeneration to an object, overwriting any value the frame already
// had under that key, and the keys are written in sorted order. A number or an array is returned
// unchanged, having no member to hold the generation.
TEST(RuntimeEvents, FramePayloadAddsTheGenerationToObjectsOnly) {
    auto frame = parse_json_text(R"({"type":"response","id":"7","data":{"b":1,"a":2}})");
    ASSERT_TRUE(frame);
    EXPECT_EQ(to_compact(frame_event_payload(*frame, 4)),
              R"({"data":{"a":2,"b":1},"id":"7","runtimeGeneration":4,"type":"response"})");

    auto own = parse_json_text(R"({"runtimeGeneration":"agent","type":"ready"})");
    ASSERT_TRUE(own);
    EXPECT_EQ(to_compact(frame_event_payload(*own, 2)),
              R"({"runtimeGeneration":2,"type":"ready"})");

    EXPECT_EQ(to_compact(frame_event_payload(Value(42), 2)), "42");
    EXPECT_EQ(to_compact(frame_event_payload(Value::array({1, "x"}), 2)), R"([1,"x"])");
}

// The stderr line is kept byte for byte, including leading spaces, quotes and the tab, and only
// JSON escaping is applied on write.
TEST(RuntimeEvents, StderrPayloadAndBlankLines) {
    EXPECT_EQ(to_compact(stderr_event_payload("  aviso: \"x\"\t", 9)),
              R"({"line":"  aviso: \"x\"\t","runtimeGeneration":9})");

    // is_blank_line treats Unicode white space such as no-break and ideographic space as blank. A
    // zero-width space and an invalid byte count as content.
    const std::pair<std::string_view, bool> lines[] = {
        {"", true},           {"   ", true},
        {"\t\r\n\v\f", true}, {"\u00a0\u3000\u2028", true},  // non-ASCII white space is blank too
        {" x ", false},       {"\u200b", false},             // zero-width space is not white space
        {"\xff", false},                                     // a stray byte is content
    };
    for (const auto& [line, blank] : lines) EXPECT_EQ(is_blank_line(line), blank) << line;
}

// The quoted line is cut at 240 characters, not bytes. Here 300 two-byte characters are cut to 240
// of them, so 480 bytes are kept.
TEST(RuntimeEvents, InvalidFrameLineQuotesAtMost240Characters) {
    EXPECT_EQ(invalid_frame_line("expected value at line 1 column 1", "oops"),
              "frame RPC inválido: expected value at line 1 column 1: oops");

    std::string accented;
    for (int i = 0; i < 300; ++i) accented += "é";  // two bytes each
    const std::string quoted = invalid_frame_line("e", accented);
    EXPECT_EQ(quoted, "frame RPC inválido: e: " + accented.substr(0, 480));

    // A stray byte counts as one character and never swallows its neighbour.
    const std::string mixed = std::string(239, 'a') + "\xff" + "é";
    // The 239 letters plus the stray byte reach the limit of 240. The following two-byte character
    // is dropped whole, and the stray byte is not merged with it.
    EXPECT_EQ(invalid_frame_line("e", mixed),
              "frame RPC inválido: e: " + std::string(239, 'a') + "\xff");
    const std::string exact(240, 'b');
    // Exactly 240 characters fit, and the 241st is dropped.
    EXPECT_EQ(invalid_frame_line("e", exact + "c"), "frame RPC inválido: e: " + exact);
}

}  // namespace
}  // namespace velmo::contract
