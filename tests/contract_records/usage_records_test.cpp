/*
 * Checks how a raw usage document is read from text and turned into the usage reply. fresh_result
 * copies each raw report into a reply report and stamps the two times, and the golden test runs a
 * fixture through it. The table rows read a RawUsage with outcome_text, so errors carry a line and
 * column. They cover defaults, positional arrays, times that must be whole numbers, and the amount
 * record that keeps unknown members.
 */
#include "contract/records/usage_records.hpp"

#include <gtest/gtest.h>

#include "support.hpp"

namespace velmo::contract {
namespace {

using testing::Case;
using testing::outcome_text;

// The one-to-one part of the conversion into the reply; the choice of times
// and account names belongs to the usage service.
VendorUsageResult fresh_result(RawUsage raw, std::int64_t now) {
    // stale and error keep their defaults, which are written as false and null.
    VendorUsageResult out;
    // The document's own generatedAt wins, and without it the call time is used. With now 42 and
    // an empty document, both times are 42.
    out.generatedAt = raw.generatedAt.value_or(now);
    out.fetchedLocallyAt = now;
    // The reports are consumed by moving, and each limit list moves across whole, so whatever a
    // raw limit holds reaches the reply.
    for (auto& r : raw.reports) {
        VendorUsageReport report;
        report.provider = std::move(r.provider);
        report.metadata = std::move(r.metadata);
        report.fetchedAt = r.fetchedAt;
        report.limits = std::move(r.limits);
        report.notes = std::move(r.notes);
        out.reports.push_back(std::move(report));
    }
    out.accountsWithoutUsage = std::move(raw.accountsWithoutUsage);
    return out;
}

// 1765700001000 is the now passed in, and the expected fixture fixes how the raw fixture's reports
// come out.
TEST(UsageReport, GoldenRawReportToReply) {
    auto raw = read_raw_usage(testing::read_fixture("usage-raw.json"));
    ASSERT_TRUE(raw) << raw.error();
    EXPECT_EQ(to_compact_json(fresh_result(std::move(*raw), 1765700001000)),
              testing::read_fixture("usage-result.expected.json"));
}

// An empty object reads as no reports and no accounts, and both lists are written as empty arrays
// rather than null.
TEST(UsageReport, EmptyDocumentGivesAnEmptyReply) {
    auto raw = read_raw_usage(" {}\n");
    ASSERT_TRUE(raw) << raw.error();
    EXPECT_EQ(to_compact_json(fresh_result(std::move(*raw), 42)),
              R"({"generatedAt":42,"fetchedLocallyAt":42,"stale":false,"error":null,"reports":[],)"
              R"("accountsWithoutUsage":[]})");
    // A stale result is built directly to check that stale and error are written in their places.
    VendorUsageResult stale;
    stale.generatedAt = 1;
    stale.fetchedLocallyAt = 2;
    stale.stale = true;
    stale.error = "falhou";
    EXPECT_EQ(to_compact_json(stale),
              R"({"generatedAt":1,"fetchedLocallyAt":2,"stale":true,"error":"falhou","reports":[],)"
              R"("accountsWithoutUsage":[]})");
}

// Wraps one limit into a whole document, so each row shows its own failure.
std::string in_limit(std::string_view limit) {
    // The limit is placed in one report of provider p, so error columns count from the start of
    // this wrapper. The limit starts at column 39, so {"id":"a","label":"b"} closes at column 60,
    // where the missing amount is reported.
    return R"({"reports":[{"provider":"p","limits":[)" + std::string(limit) + "]}]}";
}
// This is how an empty amount object is written: every member null, in this fixed order.
constexpr std::string_view EMPTY_AMOUNT =
    R"("amount":{"used":null,"limit":null,"remaining":null,"usedFraction":null,"remainingFraction":null,"unit":null})";

// The rows run from the whole document down to one limit. Null is refused wherever a list or map
// is expected, instead of being read as empty. [null] reads with empty lists, while [] fails on
// its length. A positional struct that is one element too long shows as trailing characters, and
// one too short reports the expected count.
TEST(UsageReport, ReadingRules) {
    const std::string cases[][2] = {
        {"", "ERR EOF while parsing a value at line 1 column 0"},
        {" \n\t", "ERR EOF while parsing a value at line 2 column 1"},
        {"{}\n{}", "ERR trailing characters at line 2 column 1"},
        {R"({"reports":null})", "ERR invalid type: null, expected a sequence at line 1 column 16"},
        {R"({"accountsWithoutUsage":null})",
         "ERR invalid type: null, expected a sequence at line 1 column 29"},
        {R"({"reports":[{"fetchedAt":1}]})", "ERR missing field `provider` at line 1 column 27"},
        {R"({"reports":[{"provider":"p","notes":[1]}]})",
         "ERR invalid type: integer `1`, expected a string at line 1 column 39"},
        {R"({"reports":[{"provider":"p","metadata":null}]})",
         "ERR invalid type: null, expected a map at line 1 column 44"},
        {R"({"reports":[["p"]]})",
         "ERR invalid length 1, expected struct RawVendorReport with 5 elements at line 1 column "
         "17"},
        {R"({"accountsWithoutUsage":[{"type":"oauth"}]})",
         "ERR missing field `provider` at line 1 column 41"},
        {"[null]", R"({"generatedAt":null,"reports":[],"accountsWithoutUsage":[]})"},
        {"[]", "ERR invalid length 0, expected struct RawUsage with 3 elements at line 1 column 2"},
        {R"("usage")",
         R"(ERR invalid type: string "usage", expected struct RawUsage at line 1 column 7)"},
        {in_limit(R"({"id":"a","label":"b"})"), "ERR missing field `amount` at line 1 column 60"},
        {in_limit(R"({"id":"a","label":"b","amount":null})"),
         "ERR invalid type: null, expected struct UsageAmount at line 1 column 74"},
        {in_limit(R"({"id":"a","label":"b","amount":[]})"),
         "ERR invalid type: sequence, expected struct UsageAmount at line 1 column 70"},
        {in_limit(R"({"id":"a","label":"b","amount":{"used":"5"}})"),
         R"(ERR invalid type: string "5", expected f64 at line 1 column 81)"},
        {in_limit(R"({"id":"a","label":"b","amount":{"used":1,"used":2}})"),
         "ERR duplicate field `used` at line 1 column 86"},
        {in_limit(R"(["a","b",null,{},null,1])"), "ERR trailing characters at line 1 column 61"},
        {in_limit(R"(["a","b",null,{}])"),
         "ERR invalid length 4, expected struct VendorLimit with 5 elements at line 1 column 55"},
    };
    for (const auto& [input, expected] : cases) {
        EXPECT_EQ(outcome_text<RawUsage>(input), expected) << input;
    }

    // A limit as a list of five reads like the object with those keys.
    const std::string as_list = outcome_text<RawUsage>(in_limit(R"(["a","b",null,{},null])"));
    // The unknown member x is ignored, so the object and the five-element list read the same.
    EXPECT_EQ(as_list,
              outcome_text<RawUsage>(in_limit(R"({"id":"a","label":"b","amount":{},"x":1})")));
    // The limit's window and status default to null, and the empty amount is written in full.
    EXPECT_NE(as_list.find(R"({"id":"a","label":"b","window":null,)" + std::string(EMPTY_AMOUNT) +
                           R"(,"status":null})"),
              std::string::npos)
        << as_list;
}

// Times must be whole numbers within signed 64 bits. 9223372036854775807 is the largest, one more
// is refused as a value, and 18446744073709551616 is parsed as a float and refused as a type. Any
// number with a fraction or an exponent counts as a float even when it is whole, so 5.0 and
// 1.76e12 fail. Negative values and null are accepted.
TEST(UsageReport, WholeNumberTimes) {
    auto window = [](std::string_view resets) {
        return outcome_text<UsageWindow>(R"({"label":"x","resetsAt":)" + std::string(resets) + "}");
    };
    const Case cases[] = {
        {"1765712345000", R"({"id":null,"label":"x","durationMs":null,"resetsAt":1765712345000})"},
        {"-5", R"({"id":null,"label":"x","durationMs":null,"resetsAt":-5})"},
        {"null", R"({"id":null,"label":"x","durationMs":null,"resetsAt":null})"},
        {"9223372036854775807",
         R"({"id":null,"label":"x","durationMs":null,"resetsAt":9223372036854775807})"},
        {"9223372036854775808",
         "ERR invalid value: integer `9223372036854775808`, expected i64 at line 1 column 44"},
        {"18446744073709551616",
         "ERR invalid type: floating point `1.8446744073709552e+19`, expected i64 at line 1 column "
         "45"},
        {"1.76e12",
         "ERR invalid type: floating point `1760000000000.0`, expected i64 at line 1 column 32"},
        {"5.0", "ERR invalid type: floating point `5.0`, expected i64 at line 1 column 28"},
        {"\"5\"", R"(ERR invalid type: string "5", expected i64 at line 1 column 28)"},
        {"[]", "ERR invalid type: sequence, expected i64 at line 1 column 25"},
    };
    for (const auto& c : cases) EXPECT_EQ(window(c.input), c.expected) << c.input;

    // The same rule through the named reader, as the usage service calls it.
    JsonReader reader(std::string_view("2e3"));
    // The reader over the bare text 2e3 reads the float 2000.0 and refuses it, placing the error
    // at column 3, the end of the text.
    auto t = read_optional_usage_time(reader);
    ASSERT_FALSE(t);
    EXPECT_EQ(t.error(), "invalid type: floating point `2000.0`, expected i64 at line 1 column 3");
}

// Unknown members are written after the named ones in input order, and a repeated unknown key
// keeps its last value, although a repeated named key fails. A whole number in `used` is written
// as 5.0.
TEST(UsageReport, AmountKeepsUnknownMembersAfterTheNamedOnes) {
    // substr(9) drops the nine characters of `"amount":`, leaving the bare object.
    EXPECT_EQ(outcome_text<UsageAmount>("{}"), std::string(EMPTY_AMOUNT).substr(9));
    EXPECT_EQ(
        outcome_text<UsageAmount>(R"({"k":{"b":1,"a":2},"unit":"tokens","used":5,"k":[1.0]})"),
        R"({"used":5.0,"limit":null,"remaining":null,"usedFraction":null,"remainingFraction":null,)"
        R"("unit":"tokens","k":[1.0]})");
    // A number beyond double range fails while it is being read.
    EXPECT_EQ(outcome_text<UsageAmount>(R"({"used":1e400})"),
              "ERR number out of range at line 1 column 13");
    // A non-finite limit is written as null, and a tiny fraction is written in exponent form.
    UsageAmount inf;
    inf.limit = std::numeric_limits<double>::infinity();
    inf.usedFraction = 1e-6;
    EXPECT_EQ(
        to_compact_json(inf),
        R"({"used":null,"limit":null,"remaining":null,"usedFraction":1e-6,"remainingFraction":null,"unit":null})");

    // The reply keeps unknown amount members but drops those of the other records.
    auto raw = read_raw_usage(
        R"({"reports":[{"provider":"p","x":1,"limits":[{"id":"a","label":"b","y":2,)"
        R"("window":{"z":3},"amount":{"w":4}}]}],"accountsWithoutUsage":[{"provider":"q","v":5}]})");
    ASSERT_TRUE(raw) << raw.error();
    // Only w, inside the amount, survives. The unknown x, y, z and v of the report, limit, window
    // and account must not appear anywhere in the reply.
    const std::string reply = to_compact_json(fresh_result(std::move(*raw), 0));
    EXPECT_NE(reply.find(R"("unit":null,"w":4})"), std::string::npos) << reply;
    for (std::string_view dropped : {R"("x")", R"("y")", R"("z")", R"("v")"}) {
        EXPECT_EQ(reply.find(dropped), std::string::npos) << dropped << " in " << reply;
    }
}

}  // namespace
}  // namespace velmo::contract
