/*
 * Checks how pipeline, provider and project-file records are read from JSON and written back. Each
 * table row goes through outcome_value: the text is parsed into an untyped value, the record is
 * read from that value and then written compactly. The expected string therefore fixes the member
 * order, which members default to null, and the exact error text. Requests accept an object with
 * named members, and some also accept an array holding every member in order. Reply records are
 * built in place and only written, to check their key names, their nulls and their large numbers.
 */
#include <gtest/gtest.h>

#include "contract/records/file_records.hpp"
#include "contract/records/pipeline_records.hpp"
#include "contract/records/provider_records.hpp"
#include "support.hpp"

namespace velmo::contract {
namespace {

using testing::Case;
using testing::outcome_value;

// These are the target members a pipeline request holds when none is given. The expected texts
// show them written in this order, after any of the request's own fields.
constexpr std::string_view NO_TARGET = R"("binary":null,"scope":null,"projectPath":null)";

// An empty object sets every member to null. The array form needs exactly three elements, so a
// one-element array is refused with its length: positional members cannot be left out.
TEST(PipelineRequests, ScopedRequestTakesBothForms) {
    EXPECT_EQ(outcome_value<PipelineScopedRequest>("{}"), "{" + std::string(NO_TARGET) + "}");
    EXPECT_EQ(outcome_value<PipelineScopedRequest>(R"([null,"user",null])"),
              R"({"binary":null,"scope":"user","projectPath":null})");
    EXPECT_EQ(outcome_value<PipelineScopedRequest>(R"(["/s"])"),
              "ERR invalid length 1, expected struct PipelineScopedRequest with 3 elements");
}

// A request that embeds the target group reads its own required field before the group. A missing
// sourcePath is reported even though scope 5 is also wrong, and once sourcePath is present the bad
// scope is what fails. The group's members sit flat beside sourcePath, so a nested `scoped` object
// is ignored and scope stays null. Unlike the scoped request, these refuse the array form
// outright.
TEST(PipelineRequests, FlattenedRequestsReadTheirOwnFieldFirst) {
    const Case preview[] = {
        // A missing own field is named before a wrong kind in the group.
        {R"({"scope":5})", "ERR missing field `sourcePath`"},
        {R"({"sourcePath":"/s","scope":5})", "ERR invalid type: integer `5`, expected a string"},
        {R"({"sourcePath":7,"scope":5})", "ERR invalid type: integer `7`, expected a string"},
        {R"({"sourcePath":"/s","scope":null,"binary":"/bin/ruvo"})",
         R"({"sourcePath":"/s","binary":"/bin/ruvo","scope":null,"projectPath":null})"},
        {R"({"sourcePath":"/s","scoped":{"scope":"user"}})",
         R"({"sourcePath":"/s","binary":null,"scope":null,"projectPath":null})"},
        {R"(["/s"])", "ERR invalid type: sequence, expected struct PreviewPipelineImportRequest"},
        {"null", "ERR invalid type: null, expected struct PreviewPipelineImportRequest"},
    };
    // The input is streamed after a failed expectation so the failing row can be found.
    for (const auto& c : preview) {
        EXPECT_EQ(outcome_value<PreviewPipelineImportRequest>(c.input), c.expected) << c.input;
    }

    // expectedSourceHash may be null but not a number. It is written between sourcePath and the
    // target group, and a given projectPath is kept.
    EXPECT_EQ(
        outcome_value<ImportPipelineProgramRequest>(
            R"({"sourcePath":"/s","expectedSourceHash":null,"scope":"project","projectPath":"/p"})"),
        R"({"sourcePath":"/s","expectedSourceHash":null,"binary":null,"scope":"project","projectPath":"/p"})");
    EXPECT_EQ(outcome_value<ImportPipelineProgramRequest>(
                  R"({"sourcePath":"/s","expectedSourceHash":1})"),
              "ERR invalid type: integer `1`, expected a string");
    EXPECT_EQ(outcome_value<ImportPipelineProgramRequest>("[]"),
              "ERR invalid type: sequence, expected struct ImportPipelineProgramRequest");

    // An unknown member with a nested value is dropped without error, and programId is written
    // before the group.
    EXPECT_EQ(outcome_value<RemovePipelineProgramRequest>(
                  R"({"programId":"deploy","scope":"user","projectPath":"/p","extra":{"a":[1]}})"),
              R"({"programId":"deploy","binary":null,"scope":"user","projectPath":"/p"})");
    // Only the missing own field is reported, although scope alone would be valid.
    EXPECT_EQ(outcome_value<RemovePipelineProgramRequest>(R"({"scope":"user"})"),
              "ERR missing field `programId`");
    EXPECT_EQ(outcome_value<RemovePipelineProgramRequest>(R"(["x"])"),
              "ERR invalid type: sequence, expected struct RemovePipelineProgramRequest");
}

// refresh is kept as whatever JSON it holds, while every other member is dropped. A string, a
// number or true stays as given, and an object has its keys written in sorted order. The
// one-element array form is read by position, so [null] is written with refresh present as null.
TEST(ProviderRequests, BenchmarkRequestKeepsAnyRefresh) {
    // Absent argument, null argument, empty object and null refresh: the same.
    const Value null_arg;
    const Value empty = Value::object();
    const Value null_refresh = {{"refresh", nullptr}};
    // The null pointer stands for a command called with no argument. Each of the four must read
    // successfully and give either no request or a request without refresh.
    for (const Value* arg :
         {static_cast<const Value*>(nullptr), &null_arg, &empty, &null_refresh}) {
        auto req = read_benchmark_argument(arg);
        ASSERT_TRUE(req) << req.error();
        // Printing `absent` avoids dereferencing the null pointer in the failure message.
        EXPECT_FALSE(*req && (*req)->refresh) << (arg ? to_compact(*arg) : "absent");
    }
    const Case cases[] = {
        {R"({"refresh":"FORCE","other":1})", R"({"refresh":"FORCE"})"},
        {R"({"refresh":1})", R"({"refresh":1})"},
        {R"({"refresh":{"b":2,"a":1}})", R"({"refresh":{"a":1,"b":2}})"},
        {"[true]", R"({"refresh":true})"},
        {"[null]", R"({"refresh":null})"},
        {"[]", "ERR invalid length 0, expected struct BenchmarkRequest with 1 element"},
        {R"("force")", R"(ERR invalid type: string "force", expected struct BenchmarkRequest)"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(outcome_value<BenchmarkRequest>(c.input), c.expected) << c.input;
    }
}

// A whole-number threshold is written back as 1.0, so it is held as a double. A numeric string is
// refused, not converted. The array form needs all three members, so two elements fail even though
// the last one may be null.
TEST(ProviderRequests, ClassifyAndKeyRequests) {
    const Case classify[] = {
        {R"({"prompt":"p","confidenceThreshold":1})",
         R"({"prompt":"p","confidenceThreshold":1.0,"fallbackModel":null})"},
        {R"({"prompt":"p","confidenceThreshold":null})",
         R"({"prompt":"p","confidenceThreshold":null,"fallbackModel":null})"},
        {R"({"prompt":"p","confidenceThreshold":"0.5"})",
         R"(ERR invalid type: string "0.5", expected f64)"},
        {R"({"confidenceThreshold":0.5,"fallbackModel":"m"})", "ERR missing field `prompt`"},
        {R"({"prompt":null})", "ERR invalid type: null, expected a string"},
        {R"(["p",0.62,null])", R"({"prompt":"p","confidenceThreshold":0.62,"fallbackModel":null})"},
        {R"(["p",0.62])", "ERR invalid length 2, expected struct ClassifyRequest with 3 elements"},
    };
    for (const auto& c : classify) {
        EXPECT_EQ(outcome_value<ClassifyRequest>(c.input), c.expected) << c.input;
    }
    // The key is kept exactly as given, whether empty or with spaces around it.
    EXPECT_EQ(outcome_value<RouterKeyRequest>(R"({"key":""})"), R"({"key":""})");
    EXPECT_EQ(outcome_value<RouterKeyRequest>(R"({"key":" sk-1 "})"), R"({"key":" sk-1 "})");
    // Member names are matched case-sensitively, so `Key` counts as a missing `key`.
    EXPECT_EQ(outcome_value<RouterKeyRequest>(R"({"Key":"x"})"), "ERR missing field `key`");
    EXPECT_EQ(outcome_value<RouterKeyRequest>(R"([])"),
              "ERR invalid length 0, expected struct RouterKeyRequest with 1 element");

    // A status with no source writes it as null, and the names are in camelCase.
    EXPECT_EQ(to_compact_json(AutoRouterStatus{false, std::nullopt, true}),
              R"({"configured":false,"source":null,"storageAvailable":true})");
    EXPECT_EQ(to_compact_json(AutoRouterStatus{true, "windows-secure-storage", true}),
              R"({"configured":true,"source":"windows-secure-storage","storageAvailable":true})");

    // The login status copies the id and the empty output through unchanged, with both flags
    // false.
    EXPECT_EQ(
        to_compact_json(
            ProviderLoginStatus{"0b6c7f52-8a1e-4b5e-9c3d-2f1a0e9d8c7b", "", false, false}),
        R"({"id":"0b6c7f52-8a1e-4b5e-9c3d-2f1a0e9d8c7b","output":"","done":false,"success":false})");
}

// File replies use snake_case names such as relative_path and content_base64, unlike the camelCase
// records above, and write absent optionals as null. 4294967296 is 2^32, one past the largest
// 32-bit unsigned value, so the size must be written without truncation.
TEST(FileReplies, WrittenWithSnakeCaseNamesAndNulls) {
    ProjectDirectoryListing root{"",
                                 {{"src", "src", "directory", std::nullopt, std::nullopt},
                                  {"Makefile", "Makefile", "text", 120, std::nullopt},
                                  {"big.iso", "big.iso", "archive", 4294967296u, "iso"}},
                                 true};
    EXPECT_EQ(to_compact_json(root),
              R"({"path":"","entries":[{"name":"src","relative_path":"src","kind":"directory",)"
              R"("size":null,"extension":null},{"name":"Makefile","relative_path":"Makefile",)"
              R"("kind":"text","size":120,"extension":null},{"name":"big.iso",)"
              R"("relative_path":"big.iso","kind":"archive","size":4294967296,"extension":"iso"}],)"
              R"("truncated":true})");

    // A text preview fills `text` and leaves content_base64 null, and the binary preview below
    // does the opposite. Non-ASCII text is written as raw UTF-8, not escaped.
    EXPECT_EQ(to_compact_json(ProjectFilePreview{"README.md", "docs/README.md", "markdown",
                                                 "markdown", 5, "# Olá", std::nullopt}),
              R"({"name":"README.md","relative_path":"docs/README.md","kind":"markdown",)"
              R"("language":"markdown","size":5,"text":"# Olá","content_base64":null})");
    EXPECT_EQ(to_compact_json(
                  ProjectFilePreview{"a.pdf", "a.pdf", "pdf", "pdf", 4, std::nullopt, "JVBERg=="}),
              R"({"name":"a.pdf","relative_path":"a.pdf","kind":"pdf","language":"pdf","size":4,)"
              R"("text":null,"content_base64":"JVBERg=="})");

    // An absent git context is written as the bare literal null, not as an object with null
    // members. A present one keeps the branch text verbatim, including its non-ASCII separator.
    EXPECT_EQ(to_compact_json(std::optional<GitContext>{}), "null");
    EXPECT_EQ(to_compact_json(std::optional<GitContext>{
                  GitContext{"/r", "HEAD · 1a2b3c4", true, false, std::nullopt}}),
              R"({"repoRoot":"/r","branch":"HEAD · 1a2b3c4","detached":true,"isWorktree":false,)"
              R"("changedFiles":null})");
}

}  // namespace
}  // namespace velmo::contract
