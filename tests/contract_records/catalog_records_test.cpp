/*
 * Checks the catalog request records read from JSON values, the catalog reply writers and the
 * session-file line reader. The expected strings show that outcome_value and outcome_text give the
 * compact rewrite on success and "ERR " plus the message on failure, with a position only on the
 * text path. The reply tests build SessionRecord and ProjectRecord by hand and compare what is
 * written, including the counts from make_catalog_listing and its pre-written session texts. The
 * last test runs a whole session file through read_ruvo_jsonl_line and compares every line's
 * outcome with a stored expectation.
 */
#include "contract/records/catalog_records.hpp"

#include <gtest/gtest.h>

#include "support.hpp"

namespace velmo::contract {
namespace {

using testing::Case;
using testing::outcome_text;
using testing::outcome_value;

// All eight filters are null; both {} and an explicit null give this, so absence and null read the
// same for these optional fields.
constexpr std::string_view NO_FILTERS =
    R"({"query":null,"scope":null,"sort":null,"projectSort":null,"sessionSort":null,)"
    R"("includeArchived":null,"dateRange":null,"dateField":null})";

TEST(CatalogRequests, ListCatalogRequest) {
    // The array form must carry all eight filters: seven is a length error, and a bare boolean is
    // a type error naming the record.
    const Case cases[] = {
        {"{}", NO_FILTERS},
        {R"({"includeArchived":null})", NO_FILTERS},
        {R"({"includeArchived":"true"})", R"(ERR invalid type: string "true", expected a boolean)"},
        {R"({"query":"","scope":"all","sort":"recent","includeArchived":true})",
         R"({"query":"","scope":"all","sort":"recent","projectSort":null,"sessionSort":null,)"
         R"("includeArchived":true,"dateRange":null,"dateField":null})"},
        {R"([null,null,null,"name","title",false,"7d","updated"])",
         R"({"query":null,"scope":null,"sort":null,"projectSort":"name","sessionSort":"title",)"
         R"("includeArchived":false,"dateRange":"7d","dateField":"updated"})"},
        {"[null,null,null,null,null,null,null]",
         "ERR invalid length 7, expected struct ListCatalogRequest with 8 elements"},
        {"true", "ERR invalid type: boolean `true`, expected struct ListCatalogRequest"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(outcome_value<ListCatalogRequest>(c.input), c.expected) << c.input;
    }
}

TEST(CatalogRequests, CreateProjectRequestDefaultsAndErrors) {
    // Same behavior as the test fixture of the same name: createFolder is defaulted, so absence
    // gives false and null is refused.
    const Case cases[] = {
        {R"({"name":"a","folderPath":"/p"})",
         R"({"name":"a","folderPath":"/p","createFolder":false})"},
        {R"({"name":"a","folderPath":"/p","createFolder":null})",
         "ERR invalid type: null, expected a boolean"},
        {R"({"name":"a","folderPath":"/p","createFolder":true})",
         R"({"name":"a","folderPath":"/p","createFolder":true})"},
        {R"(["a","/p"])", R"({"name":"a","folderPath":"/p","createFolder":false})"},
        {R"(["a","/p",true])", R"({"name":"a","folderPath":"/p","createFolder":true})"},
        {R"(["a"])", "ERR invalid length 1, expected struct CreateProjectRequest with 3 elements"},
        {R"(["a","/p",true,1])", "ERR invalid length 4, expected fewer elements in array"},
        {R"({"name":"a"})", "ERR missing field `folderPath`"},
        {"{}", "ERR missing field `name`"},
        {R"({"name":5,"folderPath":"/p"})", "ERR invalid type: integer `5`, expected a string"},
        // Names are case-sensitive; unknown members are skipped whole.
        {R"({"Name":"x","name":"a","folderPath":"/p","extra":{"deep":[[{}]]}})",
         R"({"name":"a","folderPath":"/p","createFolder":false})"},
        {R"("a")", R"(ERR invalid type: string "a", expected struct CreateProjectRequest)"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(outcome_value<CreateProjectRequest>(c.input), c.expected) << c.input;
    }
}

TEST(CatalogRequests, SessionRequests) {
    EXPECT_EQ(outcome_value<CreateSessionRequest>(R"({"projectId":"p","title":null})"),
              R"({"projectId":"p","title":null})");
    EXPECT_EQ(outcome_value<CreateSessionRequest>(R"({"title":"t"})"),
              "ERR missing field `projectId`");

    // With several fields missing, the first in declared order is reported: preserveLineage before
    // messages, and sourceSessionId before preserveLineage.
    const Case clone[] = {
        {R"({"sourceSessionId":"s","title":"t"})", "ERR missing field `preserveLineage`"},
        {R"({"title":"t","messages":[]})", "ERR missing field `sourceSessionId`"},
        {R"({"sourceSessionId":"s","preserveLineage":true,"messages":[]})",
         "ERR missing field `title`"},
        {R"({"sourceSessionId":"s","title":"t","preserveLineage":true,"messages":null})",
         "ERR invalid type: null, expected a sequence"},
        {R"({"sourceSessionId":"s","title":"t","preserveLineage":null,"messages":[]})",
         "ERR invalid type: null, expected a boolean"},
        {R"({"sourceSessionId":"s","title":"t","preserveLineage":false,"messages":[]})",
         R"({"sourceSessionId":"s","title":"t","ruvoSessionId":null,"ruvoSessionFile":null,)"
         R"("preserveLineage":false,"messages":[]})"},
        {R"(["s","t","rid","/f.jsonl",true,[1]])",
         R"({"sourceSessionId":"s","title":"t","ruvoSessionId":"rid","ruvoSessionFile":"/f.jsonl",)"
         R"("preserveLineage":true,"messages":[1]})"},
    };
    for (const auto& c : clone) {
        EXPECT_EQ(outcome_value<CloneSessionRequest>(c.input), c.expected) << c.input;
    }

    // Unset optional fields are written as null in their declared places, between sessionId and
    // title.
    EXPECT_EQ(outcome_value<SaveRuntimeRequest>(R"({"sessionId":"s","title":"T"})"),
              R"({"sessionId":"s","ruvoSessionId":null,"ruvoSessionFile":null,"title":"T"})");
    EXPECT_EQ(outcome_value<RenameSessionRequest>(R"(["s"])"),
              "ERR invalid length 1, expected struct RenameSessionRequest with 2 elements");
    EXPECT_EQ(outcome_value<MoveProjectRequest>(R"({"projectId":"p","folderPath":null})"),
              "ERR invalid type: null, expected a string");
    EXPECT_EQ(outcome_value<RenameProjectRequest>(R"({"projectId":"p"})"),
              "ERR missing field `name`");
    // One field: the singular "element".
    EXPECT_EQ(outcome_value<MarkSessionOpenedRequest>("[]"),
              "ERR invalid length 0, expected struct MarkSessionOpenedRequest with 1 element");
    EXPECT_EQ(outcome_value<MarkSessionOpenedRequest>(R"(["s"])"), R"({"sessionId":"s"})");
}

// Each element of messages is kept as an untyped Value, whatever its kind.
TEST(CatalogRequests, MessagesKeepEveryElementAsAnUntypedValue) {
    // Read from text so the object's members arrive in descending order.
    auto req = read_json_text<SaveMessagesRequest>(
        R"({"sessionId":"s","messages":[{"z":1,"b":[true],"a":{"y":null,"x":1.50}},"texto",7,null]})");
    ASSERT_TRUE(req) << req.error();
    ASSERT_EQ(req->messages.size(), 4u);
    EXPECT_TRUE(req->messages[3].is_null());
    // Keys are written sorted at every level, 1.50 comes back as 1.5, and the string, the number
    // and null keep their places.
    EXPECT_EQ(
        to_compact_json(*req),
        R"({"sessionId":"s","messages":[{"a":{"x":1.5,"y":null},"b":[true],"z":1},"texto",7,null]})");
    // An object where a list is expected is refused as a map.
    EXPECT_EQ(outcome_value<SaveMessagesRequest>(R"({"sessionId":"s","messages":{}})"),
              "ERR invalid type: map, expected a sequence");
}

TEST(CatalogReplies, WriteEveryFieldWithNullsInOrder) {
    // Fields left unset take their defaults when written: messageCount as 0 and each optional as
    // null.
    SessionRecord bare;
    bare.id = "s1";
    bare.projectId = "p1";
    bare.title = "Nova sessão";
    bare.ruvoOrigin = "roruvo";
    bare.createdAt = 1700000000000;
    bare.updatedAt = 1700000000001;
    bare.lastOpenedAt = 1700000000000;
    EXPECT_EQ(to_compact_json(bare),
              R"({"id":"s1","projectId":"p1","title":"Nova sessão","ruvoSessionId":null,)"
              R"("ruvoSessionFile":null,"ruvoOrigin":"roruvo","forkedFromId":null,)"
              R"("createdAt":1700000000000,"updatedAt":1700000000001,"lastOpenedAt":1700000000000,)"
              R"("messageCount":0,"archivedAt":null})");

    // The embedded quotes in ruvoSessionFile are escaped when written, and lastOpenedAt 0 and
    // archivedAt -1 are written just as given.
    SessionRecord full = bare;
    full.ruvoSessionId = "r";
    full.ruvoSessionFile = "/x/\"s\".jsonl";
    full.ruvoOrigin = "ruvo";
    full.forkedFromId = "s0";
    full.lastOpenedAt = 0;
    full.messageCount = 12;
    full.archivedAt = -1;
    ProjectRecord empty;
    empty.id = "p1";
    empty.name = "Projeto";
    empty.folderPath = "/home/voce/p";
    empty.folderAvailable = true;
    empty.createdAt = 1;
    empty.updatedAt = 2;
    empty.lastOpenedAt = 3;
    ProjectRecord with_sessions = empty;
    with_sessions.id = "p2";
    with_sessions.folderAvailable = false;
    with_sessions.archivedAt = 9;
    with_sessions.sessions = {bare, full, bare};
    EXPECT_EQ(to_compact_json(empty),
              R"({"id":"p1","name":"Projeto","folderPath":"/home/voce/p","folderAvailable":true,)"
              R"("createdAt":1,"updatedAt":2,"lastOpenedAt":3,"archivedAt":null,"sessions":[]})");

    // projectCount counts the projects passed; sessionCount adds up sessions over all of them, 3 +
    // 0 here.
    auto listing = make_catalog_listing({with_sessions, empty});
    EXPECT_EQ(listing.projectCount, 2u);
    EXPECT_EQ(listing.sessionCount, 3u);
    const std::string text = to_compact_json(listing);
    // The listing ends with the empty project, so projects keep the order they were passed in, and
    // the two counts follow the list.
    EXPECT_TRUE(text.ends_with(R"("sessions":[]}],"projectCount":2,"sessionCount":3})")) << text;
    EXPECT_NE(
        text.find(R"("ruvoSessionFile":"/x/\"s\".jsonl","ruvoOrigin":"ruvo","forkedFromId":"s0",)"
                  R"("createdAt":1700000000000,"updatedAt":1700000000001,"lastOpenedAt":0,)"
                  R"("messageCount":12,"archivedAt":-1})"),
        std::string::npos)
        << text;
    EXPECT_EQ(to_compact_json(make_catalog_listing({})),
              R"({"projects":[],"projectCount":0,"sessionCount":0})");

    // The aggregate's values appear under the four keys in the same order.
    EXPECT_EQ(to_compact_json(SessionImportSummary{3, 5, 1, 42}),
              R"({"imported":3,"matched":5,"skipped":1,"malformed":42})");
}

// Sessions kept as already-written texts go into the same list after the records, are counted
// with them, and read back as records; the texts are not re-read, so one written elsewhere in
// any compact form stands as it is, also inside an indented reply.
TEST(CatalogReplies, SessionTextsAreWrittenAfterTheRecordsAndCounted) {
    SessionRecord record;
    record.id = "s1";
    record.projectId = "p";
    record.title = "Primeira";
    record.ruvoOrigin = "roruvo";
    SessionRecord kept = record;
    kept.id = "s2";
    kept.title = "Guardada";
    const std::string kept_text = to_compact_json(kept);

    // Each case gives the sessions as records, as pre-written texts, or both, and the ids expected
    // back in order.
    const struct {
        const char* label;
        std::vector<SessionRecord> records;
        std::vector<std::string_view> texts;
        std::vector<std::string> ids;
    } cases[] = {
        {"texts only", {}, {kept_text, kept_text}, {"s2", "s2"}},
        {"records then texts", {record}, {kept_text}, {"s1", "s2"}},
        {"records only", {record}, {}, {"s1"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        ProjectRecord project;
        project.id = "p";
        project.sessions = c.records;
        project.sessionTexts = c.texts;
        // plain replaces each text with the record it was written from, so equal listings show
        // that a text is written just as its record would be.
        ProjectRecord plain = project;
        plain.sessionTexts.clear();
        plain.sessions.insert(plain.sessions.end(), c.texts.size(), kept);

        // A second, empty project checks that the count takes in only the sessions of the first.
        const auto listing = make_catalog_listing({project, ProjectRecord{}});
        EXPECT_EQ(listing.sessionCount, c.ids.size());
        EXPECT_EQ(to_compact_json(listing), to_compact_json(make_catalog_listing({plain, {}})));

        // Reading the indented output back turns every text into a session record after the
        // records, leaving sessionTexts empty.
        auto read = read_json_text<ProjectRecord>(to_indented_json(project));
        ASSERT_TRUE(read) << read.error();
        EXPECT_TRUE(read->sessionTexts.empty());
        std::vector<std::string> ids;
        for (const auto& s : read->sessions) ids.push_back(s.id);
        EXPECT_EQ(ids, c.ids);
    }

    ProjectRecord spaced;
    spaced.sessionTexts = {R"({"id":"s3"})", R"({"id":"s4"})"};
    // Each text is written as it stands on its own line at the array's indent, without the writer
    // reformatting it.
    const std::string indented = to_indented_json(spaced);
    EXPECT_NE(indented.find("\"sessions\": [\n    {\"id\":\"s3\"},\n    {\"id\":\"s4\"}\n  ]"),
              std::string::npos)
        << indented;
}

TEST(SessionFileLines, TableOfLines) {
    // Names absent from the record are dropped, trailing spaces are allowed but a trailing '}' is
    // not, the array form takes five positions, and timestamp is untyped, so an object keeps its
    // shape with sorted keys and -0 is written as 0.
    const Case cases[] = {
        {R"({"type":"session","id":"r1","cwd":"/p","timestamp":"2026-01-02T03:04:05Z","message":{"a":[{"b":{}}]}})",
         R"({"type":"session","id":"r1","cwd":"/p","title":null,"timestamp":"2026-01-02T03:04:05Z"})"},
        {R"({"type":"session","id":"r1","cwd":"/p","timestamp":null})",
         R"({"type":"session","id":"r1","cwd":"/p","title":null,"timestamp":null})"},
        {R"({"type":"session"} })", "ERR trailing characters at line 1 column 20"},
        {R"({"type":"session"}   )",
         R"({"type":"session","id":null,"cwd":null,"title":null,"timestamp":null})"},
        {R"(["title",null,null,"T",1764580502000])",
         R"({"type":"title","id":null,"cwd":null,"title":"T","timestamp":1764580502000})"},
        {R"({"type":"a","type":"b"})", "ERR duplicate field `type` at line 1 column 19"},
        {R"({"timestamp":{"b":true,"a":[2.50,-0]}})",
         R"({"type":null,"id":null,"cwd":null,"title":null,"timestamp":{"a":[2.5,0],"b":true}})"},
        {"", "ERR EOF while parsing a value at line 1 column 0"},
        {"12", "ERR invalid type: integer `12`, expected struct RuvoJsonlEvent at line 1 column 2"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(outcome_text<RuvoJsonlEvent>(c.input), c.expected) << c.input;
    }
}

// Message content nests freely: a skipped member has no depth limit, while a
// value the record keeps (`timestamp`) does, the line's own object counting
// as the first level.
TEST(SessionFileLines, DeepContentIsSkippedButDeepTimestampFails) {
    // Two hundred levels inside message, a member no field reads, leave the line readable.
    const std::string deep = std::string(200, '[') + std::string(200, ']');
    EXPECT_EQ(outcome_text<RuvoJsonlEvent>(R"({"type":"message","message":)" + deep + "}"),
              R"({"type":"message","id":null,"cwd":null,"title":null,"timestamp":null})");
    const std::string inner = std::string(126, '[') + std::string(126, ']');
    EXPECT_FALSE(outcome_text<RuvoJsonlEvent>(R"({"timestamp":)" + inner + "}").starts_with("ERR"));
    // With the line's object, 127 brackets make 128 levels and fail; column 140 is the 127th '['
    // after the 14-character prefix, while 126 brackets above still read.
    EXPECT_EQ(outcome_text<RuvoJsonlEvent>(R"({"timestamp":[)" + inner + "]}"),
              "ERR recursion limit exceeded at line 1 column 140");
}

// Every line of a realistic session file, good and bad, with its outcome.
TEST(SessionFileLines, GoldenSessionFile) {
    // Each line of the file is written as its compact record or as "ERR " plus the message, one
    // per line, and the whole result must match the stored text.
    const std::string file = testing::read_fixture("agent-session.jsonl");
    std::istringstream lines(file);
    std::string out;
    int malformed = 0;
    for (std::string line; std::getline(lines, line);) {
        auto ev = read_ruvo_jsonl_line(line);
        // Lines that fail to read are counted, and the file is expected to hold exactly 10 of
        // them.
        if (!ev) ++malformed;
        out += ev ? to_compact_json(*ev) : "ERR " + ev.error();
        out += '\n';
    }
    EXPECT_EQ(out, testing::read_fixture("agent-session.expected.txt"));
    EXPECT_EQ(malformed, 10);
}

}  // namespace
}  // namespace velmo::contract
