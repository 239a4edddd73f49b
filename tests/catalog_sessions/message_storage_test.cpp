// Message storage against a real catalogue file: order, the unchanged test, rollbacks.
#include "catalog/canonical_json.hpp"
#include "session_support.hpp"

namespace velmo::catalog {
namespace {

using contract::Value;
using testing::NOW;

// Tests how session messages are stored in a catalogue file and read back: value equality across
// the three number classes, the compact-text recogniser, and the save routine's rules on order,
// unchanged lists, per-row writes and rollback. The MessageStorage fixture opens its own
// connection on the seeded catalogue and wraps catalog_save_messages and catalog_load_messages for
// session s1 at the fixed time NOW. Helpers read raw rows and the session and project updated_at
// stamps. Stored payloads are often inserted directly with SQL and then loaded or saved through
// the fixture, so each check compares what the database holds with what the reader or writer
// produced. json and list parse literal texts, recording a test failure and yielding a default
// Value for any text that does not parse.
Value json(std::string_view text) {
    auto parsed = contract::parse_json_text(text);
    EXPECT_TRUE(parsed) << parsed.error();
    return parsed ? *parsed : Value();
}

// Parses each text in turn; a text that fails still adds an element, so positions line up with the
// inputs.
std::vector<Value> list(std::initializer_list<std::string_view> texts) {
    std::vector<Value> out;
    for (auto text : texts) out.push_back(json(text));
    return out;
}

TEST(JsonValuesEqual, FollowsTheThreeNumberClassesAndIgnoresKeyOrder) {
    struct Case {
        std::string_view left;
        std::string_view right;
        bool equal;
    };
    const std::vector<Case> cases = {
        {"1", "1", true},
        {"1", "1.0", false},
        {"1.50", "1.5", true},
        {"-1", "-1", true},
        {"-1", "-1.0", false},
        {"-1", "1", false},
        {"18446744073709551615", "18446744073709551615", true},
        {"1e2", "100.0", true},
        {"1e2", "100", false},
        {R"({"a":1,"b":[true,null]})", R"({"b":[true,null],"a":1})", true},
        {R"({"a":1})", R"({"a":1.0})", false},
        {R"({"a":1})", R"({"a":1,"b":1})", false},
        {R"({"a":1})", R"({"b":1})", false},
        {"[1,2]", "[2,1]", false},
        {"[1,2]", "[1,2,3]", false},
        {R"("é")", R"("\u00e9")", true},
        {R"("é")", R"("e\u0301")", false},
        {"null", "false", false},
        {"0", "false", false},
        {R"("1")", "1", false},
        {"[]", "{}", false},
    };
    // Each pair is tried in both orders, so a rule that held one way only would fail one of the
    // two checks.
    for (const auto& c : cases) {
        EXPECT_EQ(json_values_equal(json(c.left), json(c.right)), c.equal)
            << c.left << " vs " << c.right;
        EXPECT_EQ(json_values_equal(json(c.right), json(c.left)), c.equal)
            << c.right << " vs " << c.left;
    }
    // Values built in code hold non-negative integers as signed numbers: still the same class.
    EXPECT_TRUE(json_values_equal(Value(5), json("5")));
    // The sign still separates them: -5 does not equal 5.
    EXPECT_FALSE(json_values_equal(Value(-5), json("5")));
}

// Opens a connection of its own on the seeded catalogue. A failed open throws, which ends the test
// before its body runs, because there would be no connection to test against.
class MessageStorage : public testing::SeededCatalog {
  protected:
    MessageStorage() {
        auto opened = open_catalog_connection(catalog.state);
        if (!opened) throw std::runtime_error(opened.error());
        db = std::move(*opened);
    }

    // Both wrappers default to session s1, and saves are stamped with NOW, which is why rewritten
    // rows and stamps read 1800000000000 below.
    Result<void> save(const std::vector<Value>& messages, std::string_view session = "s1") {
        return catalog_save_messages(db, session, messages, NOW);
    }
    Result<std::vector<Value>> load(std::string_view session = "s1") {
        return catalog_load_messages(db, session);
    }
    // Rows changed on this connection so far: a save that writes nothing leaves it alone.
    int changes() const { return ::sqlite3_total_changes(db.handle()); }
    // Rows come back as id|ordinal|payload|created_at in ordinal order, the form the expectations
    // compare against.
    std::vector<std::string> stored() const {
        return rows("SELECT id, ordinal, payload, created_at FROM messages ORDER BY ordinal");
    }
    // Gives the session updated_at, then the project updated_at, joined by |. The seeded catalogue
    // gives 20|2, so any other value means a save touched the stamps.
    std::string times() const {
        return catalog.one(
            "SELECT s.updated_at || '|' || p.updated_at FROM sessions s JOIN projects p "
            "ON p.id = s.project_id WHERE s.id = 's1'");
    }

    Connection db;
};

TEST_F(MessageStorage, LoadReturnsStoredOrderWithSortedMembers) {
    // Rows are inserted out of id order, one of them with padding spaces, to show that load
    // follows the ordinal and not the id or the insert order.
    catalog.sql(
        "INSERT INTO messages VALUES ('m2', 's1', 1, '[2, {\"z\":1,\"a\":0}]', 1);"
        "INSERT INTO messages VALUES ('m1', 's1', 0, ' {\"b\":1,\"a\":\"x\"} ', 1);"
        "INSERT INTO messages VALUES ('m3', 's1', 2, 'null', 1);");
    auto loaded = load();
    ASSERT_TRUE(loaded) << loaded.error();
    // The whitespace is gone and members come out in key order, as the compact text of the loaded
    // list shows.
    EXPECT_EQ(contract::to_compact(Value(*loaded)), R"([{"a":"x","b":1},[2,{"a":0,"z":1}],null])");

    // An unknown session and an empty id both load as an empty list rather than an error.
    for (std::string_view session : {"s1-missing", ""}) {
        auto empty = load(session);
        ASSERT_TRUE(empty) << empty.error();
        EXPECT_TRUE(empty->empty());
    }
}

// Stored payloads in and out of the writer's compact form: the reply's text is always what
// writing the parsed list gives, whether a payload is copied as it is or written again.
const std::vector<std::string> STORED_FORMS = {
    // Already compact: copied as they are.
    R"({"a":"x","b":[1,-2,1.5,true,false,null],"c":{}})",
    R"("olá \"aspas\" \\ barra\n\t\b\f\r \u0001\u001f")",
    R"([18446744073709551615,-9223372036854775808,0,0.1,-0.0,1e+300,5e-324,1.0e-5])",
    R"({"":1,"A":2,"a":3,"é":4})",
    "[[[[[]]]]]",
    // Not compact: written again.
    " {\"b\":1,\"a\":2} ",
    R"({"b":1,"a":2})",
    R"({"a":1,"a":2})",
    R"("\/ \u00e9 \u00E9 \u001F \u0041 \ud83d\ude00")",
    R"({"\u0062":1,"a":2})",
    R"([1.50,1E2,1e2,-0,100.0,1.0,18446744073709551616,-9223372036854775809,1e400,1e-400])",
    "[1, 2]",
    "\"tab\tcru\"",
    // Not JSON: both fail with the reader's text.
    "{bad",
    "1 2",
    "\"\xC3\"",
    "\"\xED\xA0\x80\"",
    "[01]",
    std::string(200, '[') + std::string(200, ']'),
};

TEST_F(MessageStorage, ReplyTextEqualsTheWrittenListForEveryStoredForm) {
    // Prepared once and reset before each row, so the same statement can be bound again for m0, m1
    // and m2.
    auto insert = db.prepare("INSERT INTO messages VALUES (?1, 's1', ?2, ?3, 1)");
    ASSERT_TRUE(insert) << insert.error();
    for (const auto& form : STORED_FORMS) {
        // Clearing the table between forms lets ids and ordinals 0 to 2 be reused without
        // clashing.
        catalog.sql("DELETE FROM messages");
        // Alone, and after and before a compact neighbour.
        const std::vector<std::string> stored = {R"({"k":1})", form, "[2]"};
        for (std::size_t i = 0; i < stored.size(); ++i) {
            insert->reset();
            insert->bind(1, "m" + std::to_string(i))
                .bind(2, static_cast<std::int64_t>(i))
                .bind(3, stored[i]);
            ASSERT_TRUE(insert->run()) << form;
        }
        auto values = load();
        auto text = catalog_load_messages_text(db, "s1");
        // When the reader rejects a stored form, the text path must fail too, with exactly the
        // same message.
        if (!values) {
            ASSERT_FALSE(text) << form;
            EXPECT_EQ(text.error(), values.error()) << form;
            continue;
        }
        ASSERT_TRUE(text) << form << ": " << text.error();
        // Whether the form was copied or written again, the reply must equal writing the parsed
        // list. For the form "[1, 2]" that is [{"k":1},[1,2],[2]].
        EXPECT_EQ(*text, contract::to_compact(Value(*values))) << form;
        // The compact text of what was read is recognised, and matched against its value.
        for (const auto& value : *values) {
            const std::string compact = contract::to_compact(value);
            EXPECT_TRUE(is_canonical_json(compact)) << compact;
            EXPECT_TRUE(is_compact_text_of(value, compact)) << compact;
        }
        // Only reached for forms that parsed. A form counts as canonical exactly when parsing it
        // and writing it again gives the same bytes, so "[1, 2]" is not canonical, because it
        // writes as [1,2].
        EXPECT_EQ(is_canonical_json(form),
                  contract::to_compact(*contract::parse_json_text(form)) == form)
            << form;
    }
    // A session with no rows yields the text [] rather than an error.
    auto empty = catalog_load_messages_text(db, "s1-missing");
    ASSERT_TRUE(empty) << empty.error();
    EXPECT_EQ(*empty, "[]");
}

// Every value is checked against the compact text of every other value, and only an identical
// compact form is accepted. So Value(5) rejects the text of Value(-5), and Value(1.0) rejects that
// of Value(1.5).
TEST(CompactTextOf, AnswersWhetherTheTextIsTheValuesCompactForm) {
    const std::vector<Value> values = {Value(nullptr),
                                       Value(true),
                                       Value(5),
                                       Value(-5),
                                       Value(std::uint64_t{7}),
                                       Value(1.5),
                                       Value(1.0),
                                       Value("a\"b\\c\n\x01 ção"),
                                       Value(std::string(40, 'x') + "\x1f" + std::string(40, 'y')),
                                       json(R"({"a":[1,{"b":null}],"c":"d"})"),
                                       Value::array(),
                                       Value::object()};
    for (const auto& value : values) {
        const std::string compact = contract::to_compact(value);
        EXPECT_TRUE(is_compact_text_of(value, compact)) << compact;
        for (const auto& other : values) {
            EXPECT_EQ(is_compact_text_of(value, contract::to_compact(other)),
                      contract::to_compact(other) == compact)
                << compact << " vs " << contract::to_compact(other);
        }
        // Cut short, run long, or one byte changed.
        EXPECT_FALSE(is_compact_text_of(value, compact.substr(0, compact.size() - 1))) << compact;
        EXPECT_FALSE(is_compact_text_of(value, compact + " ")) << compact;
        std::string changed = compact;
        // Flipping the low bit of the middle byte changes one character. For null (size 4), index
        // 2 turns the first l into m.
        changed[changed.size() / 2] ^= 0x01;
        EXPECT_FALSE(is_compact_text_of(value, changed)) << compact;
    }
}

// Long texts are compared many bytes at a time: a difference or an escape must be found
// wherever it falls (first byte, either side of a block edge, in the last partial block).
TEST(CompactTextOf, FindsOneByteAnywhereInALongText) {
    // Sizes sit on and either side of the 16- and 32-byte edges, plus short, middling and long
    // texts. Positions past the end are skipped, so size 1 tries only position 0.
    for (std::size_t size : {1, 15, 16, 17, 31, 32, 33, 63, 64, 65, 100, 2001}) {
        const std::string plain(size, 'a');
        for (std::size_t at : {std::size_t{0}, std::size_t{15}, std::size_t{16}, std::size_t{31},
                               std::size_t{32}, size / 2, size - 1}) {
            if (at >= size) continue;
            const std::string where = std::to_string(size) + "@" + std::to_string(at);
            // The compact form is the string in quotes, so character number at sits at byte 1 +
            // at. Changing it to b keeps the length the same.
            std::string changed = contract::to_compact(Value(plain));
            changed[1 + at] = 'b';
            EXPECT_FALSE(is_compact_text_of(Value(plain), changed)) << where;
            for (char special : {'"', '\\', '\n', '\x1f'}) {
                std::string text = plain;
                // The writer must escape each special character, so the matching compact text
                // grows and every byte after the escape shifts.
                text[at] = special;
                const Value value(text);
                EXPECT_TRUE(is_compact_text_of(value, contract::to_compact(value))) << where;
                // The same bytes unescaped are not the writer's form.
                EXPECT_FALSE(is_compact_text_of(value, "\"" + text + "\"")) << where;
            }
        }
    }
}

TEST_F(MessageStorage, OneByteChangedDeepInsideALongMessageIsStored) {
    // 5000 bytes with a single change at position 4321, so the difference lies deep inside the
    // message, past many full blocks.
    std::string text(5000, 'x');
    const std::vector<Value> before = {Value{{"content", text}, {"role", "user"}}};
    ASSERT_TRUE(save(before));
    text[4321] = 'y';
    const std::vector<Value> after = {Value{{"content", text}, {"role", "user"}}};
    ASSERT_TRUE(save(after));
    // Exactly one row remains, and it holds the second version.
    EXPECT_EQ(rows("SELECT payload FROM messages"),
              std::vector<std::string>{contract::to_compact(after[0])});
}

// Each row string is id|ordinal|payload|created_at, so |i| finds the ordinal and the suffix is the
// save time NOW. Both stamps move to NOW on a save that changes something.
TEST_F(MessageStorage, ChangingSaveWritesOneCompleteSetStampedWithTheSave) {
    ASSERT_TRUE(save(list({R"({"role":"user","text":"olá"})", "2", R"("três")"})));
    auto rows_now = stored();
    ASSERT_EQ(rows_now.size(), 3u);
    for (std::size_t i = 0; i < rows_now.size(); ++i) {
        EXPECT_NE(rows_now[i].find("|" + std::to_string(i) + "|"), std::string::npos)
            << rows_now[i];
        EXPECT_TRUE(rows_now[i].ends_with("|1800000000000")) << rows_now[i];
    }
    EXPECT_EQ(times(), "1800000000000|1800000000000");

    // Reordering rewrites every row with ordinals of the new order.
    ASSERT_TRUE(save(list({R"("três")", "2", R"({"text":"olá","role":"user"})"})));
    EXPECT_EQ(rows("SELECT ordinal, payload FROM messages ORDER BY ordinal"),
              (std::vector<std::string>{"0|\"três\"", "1|2", R"(2|{"role":"user","text":"olá"})"}));
    for (const auto& row : stored()) {
        // The leading 36 characters hold the row id, so each new row must carry an id that was not
        // used before the reorder.
        for (const auto& old : rows_now) EXPECT_NE(row.substr(0, 36), old.substr(0, 36));
    }
}

TEST_F(MessageStorage, UnchangedSaveWritesNothing) {
    // The second payload is stored padded and out of key order, yet it is not rewritten: sameness
    // is judged on values, not on stored bytes. Both rows carry created_at 7.
    catalog.sql(
        "INSERT INTO messages VALUES ('m1', 's1', 0, '{\"a\":1,\"b\":[1.5,-2]}', 7);"
        "INSERT INTO messages VALUES ('m2', 's1', 1, ' { \"y\" : 1 , \"x\" : 2 } ', 7);");
    const auto before = stored();

    struct Case {
        std::string name;
        std::vector<Value> messages;
    };
    const std::vector<Case> cases = {
        {"the list just loaded", *load()},
        {"other key order and number spelling",
         list({R"({"b":[1.50,-2],"a":1})", R"({"x":2,"y":1})"})},
    };
    for (const auto& c : cases) {
        // changes() counts the rows this connection changed, so an equal count shows the save
        // issued no writes.
        const int changes_before = changes();
        ASSERT_TRUE(save(c.messages)) << c.name;
        EXPECT_EQ(changes(), changes_before) << c.name;
        EXPECT_EQ(stored(), before) << c.name;
        // The stamps stay at the seeded 20|2 because nothing changed.
        EXPECT_EQ(times(), "20|2") << c.name;
    }

    // No messages stored and none given: nothing to write either.
    catalog.sql("DELETE FROM messages");
    const int changes_before = changes();
    ASSERT_TRUE(save({}));
    EXPECT_EQ(changes(), changes_before);
    EXPECT_EQ(times(), "20|2");
}

// Each case starts from the rows 1 and "b" at created_at 7, with the stamps reset to 20|2. The
// case 1.0 over 1 differs only in number class, yet it still counts as a change.
TEST_F(MessageStorage, AnyDifferenceRewritesTheList) {
    const std::vector<std::pair<std::string, std::vector<Value>>> cases = {
        {"1.0 over 1", list({"1.0", R"("b")"})},
        {"one appended", list({"1", R"("b")", "null"})},
        {"one removed", list({"1"})},
        {"text changed", list({"1", R"("B")"})},
    };
    for (const auto& [name, messages] : cases) {
        catalog.sql(
            "DELETE FROM messages; UPDATE sessions SET updated_at = 20; UPDATE projects SET "
            "updated_at = 2;"
            "INSERT INTO messages VALUES ('m1', 's1', 0, '1', 7);"
            "INSERT INTO messages VALUES ('m2', 's1', 1, '\"b\"', 7);");
        ASSERT_TRUE(save(messages)) << name;
        auto loaded = load();
        ASSERT_TRUE(loaded) << name;
        EXPECT_EQ(contract::to_compact(Value(*loaded)), contract::to_compact(Value(messages)))
            << name;
        // Neither original id survives any of these saves, and both stamps move to NOW.
        EXPECT_EQ(catalog.one("SELECT count(*) FROM messages WHERE id IN ('m1', 'm2')"), "0")
            << name;
        EXPECT_EQ(times(), "1800000000000|1800000000000") << name;
    }

    // Saving an empty list over stored rows removes them all.
    ASSERT_TRUE(save({}));
    EXPECT_EQ(catalog.one("SELECT count(*) FROM messages"), "0");
}

TEST_F(MessageStorage, ASaveWritesOnlyThePayloadsThatDiffer) {
    // Payloads written (rows inserted or payloads replaced) and rows removed, counted by triggers.
    catalog.sql(
        "CREATE TABLE writes (kind TEXT);"
        "CREATE TRIGGER w_insert AFTER INSERT ON messages "
        "BEGIN INSERT INTO writes VALUES ('w'); END;"
        "CREATE TRIGGER w_update AFTER UPDATE OF payload ON messages "
        "BEGIN INSERT INTO writes VALUES ('w'); END;"
        "CREATE TRIGGER w_delete AFTER DELETE ON messages "
        "BEGIN INSERT INTO writes VALUES ('d'); END;");
    std::vector<std::string> base;
    // The base list is the eight payloads "m0" to "m7"; each case edits a copy of it.
    for (int i = 0; i < 8; ++i) base.push_back("\"m" + std::to_string(i) + "\"");
    auto with = [&](auto edit) {
        auto copy = base;
        edit(copy);
        return copy;
    };
    struct Case {
        std::string name;
        std::vector<std::string> texts;
        std::string written_removed;
    };
    // The expected counts follow from keeping the longest runs of equal payloads at the front and
    // at the back and writing only the positions between them. Swapping m2 and m5 keeps m0, m1, m6
    // and m7 and writes the four between. Changing first and last leaves no run, so all eight are
    // written. Three m0 over the base keep one front match, write two and remove five.
    const std::vector<Case> cases = {
        {"unchanged", base, "0|0"},
        {"one changed in the middle", with([](auto& t) { t[4] = R"("x")"; }), "1|0"},
        {"one appended", with([](auto& t) { t.push_back(R"("x")"); }), "1|0"},
        {"one inserted at the front", with([](auto& t) { t.insert(t.begin(), R"("x")"); }), "1|0"},
        {"two inserted in the middle", with([](auto& t) {
             t.insert(t.begin() + 3, {R"("x")", R"("y")"});
         }),
         "2|0"},
        {"one removed from the middle", with([](auto& t) { t.erase(t.begin() + 3); }), "0|1"},
        {"two removed from the front", with([](auto& t) { t.erase(t.begin(), t.begin() + 2); }),
         "0|2"},
        {"the last removed", with([](auto& t) { t.pop_back(); }), "0|1"},
        {"first and last changed", with([](auto& t) { t.front() = t.back() = R"("x")"; }), "8|0"},
        {"two swapped", with([](auto& t) { std::swap(t[2], t[5]); }), "4|0"},
        {"the same text many times", {R"("m0")", R"("m0")", R"("m0")"}, "2|5"},
        {"shorter and different", {R"("x")"}, "1|7"},
    };
    for (const auto& c : cases) {
        std::vector<Value> messages;
        for (const auto& text : c.texts) messages.push_back(json(text));
        std::vector<Value> base_messages;
        for (const auto& text : base) base_messages.push_back(json(text));
        catalog.sql("DELETE FROM messages;");
        // The base list is saved one unit earlier, so created_at tells the rows this save touched
        // from those it did not. The trigger table is cleared afterwards, so only the second save
        // is counted.
        ASSERT_TRUE(catalog_save_messages(db, "s1", base_messages, NOW - 1)) << c.name;
        catalog.sql("DELETE FROM writes;");

        ASSERT_TRUE(save(messages)) << c.name;
        EXPECT_EQ(catalog.one("SELECT (SELECT count(*) FROM writes WHERE kind = 'w') || '|' || "
                              "(SELECT count(*) FROM writes WHERE kind = 'd')"),
                  c.written_removed)
            << c.name;
        // Except in the unchanged case, every row, written or kept, is expected to carry
        // created_at NOW. The unchanged case keeps NOW - 1.
        std::vector<std::string> expected;
        for (std::size_t k = 0; k < c.texts.size(); ++k) {
            expected.push_back(std::to_string(k) + "|" + c.texts[k] + "|" +
                               std::to_string(c.name == "unchanged" ? NOW - 1 : NOW));
        }
        EXPECT_EQ(rows("SELECT ordinal, payload, created_at FROM messages ORDER BY ordinal"),
                  expected)
            << c.name;
    }
}

// A save to an unknown session fails with the missing-session message, stores nothing and leaves
// no transaction open.
TEST_F(MessageStorage, MissingSessionFailsAndCreatesNothing) {
    auto saved = save(list({"1"}), "nope");
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error(), "A sessão não existe mais no catálogo.");
    EXPECT_EQ(catalog.one("SELECT count(*) FROM messages"), "0");
    EXPECT_FALSE(db.in_transaction());
}

TEST_F(MessageStorage, DamagedStoredPayloadFailsLoadAndSaveWithoutWriting) {
    // Three damaged forms are used: a broken object, two values in one payload, and arrays nested
    // 300 deep, all of which the reader rejects.
    std::string deep(300, '[');
    deep += std::string(300, ']');
    for (const std::string& bad : {std::string("{bad"), std::string("1 2"), deep}) {
        catalog.sql(
            "DELETE FROM messages; INSERT INTO messages VALUES ('m1', 's1', 0, '1', 7);"
            "INSERT INTO messages VALUES ('m2', 's1', 1, '" +
            bad + "', 7);");
        auto loaded = load();
        ASSERT_FALSE(loaded) << bad;
        // The reader's message gives the position of the fault.
        EXPECT_NE(loaded.error().find(" at line 1 column "), std::string::npos) << loaded.error();

        // Whether the list before it matches byte for byte or already differs, and whether a
        // new message stands at its position or not, the damaged payload is still read.
        for (const auto& messages : {list({"1", "2"}), list({"9", "2"}), list({"1"})}) {
            auto saved = save(messages);
            ASSERT_FALSE(saved) << bad;
            // The save reports the reader's own message for the damaged row.
            EXPECT_EQ(saved.error(), loaded.error());
        }
        // Nothing was written: both ids remain, the stamps stay at 20|2 and no transaction is left
        // open.
        EXPECT_EQ(rows("SELECT id FROM messages ORDER BY ordinal"),
                  (std::vector<std::string>{"m1", "m2"}));
        EXPECT_EQ(times(), "20|2");
        EXPECT_FALSE(db.in_transaction());
    }
}

TEST_F(MessageStorage, FailureMidwayLeavesTheMessagesAsTheyWere) {
    // The trigger aborts the insert at ordinal 2, so saving three messages over one fails after
    // earlier rows have already been changed.
    catalog.sql(
        "INSERT INTO messages VALUES ('m1', 's1', 0, '\"a\"', 7);"
        "CREATE TRIGGER boom BEFORE INSERT ON messages WHEN NEW.ordinal = 2 "
        "BEGIN SELECT RAISE(ABORT, 'boom'); END;");
    const auto before = stored();
    auto saved = save(list({R"("x")", R"("y")", R"("z")"}));
    ASSERT_FALSE(saved);
    // The error is the trigger's own message, and the rollback restores the old row and the
    // stamps.
    EXPECT_EQ(saved.error(), "boom");
    EXPECT_EQ(stored(), before);
    EXPECT_EQ(times(), "20|2");
    EXPECT_FALSE(db.in_transaction());

    // The session update is checked too: a trigger that deletes the session midway.
    catalog.sql(
        "DROP TRIGGER boom;"
        "CREATE TRIGGER gone AFTER INSERT ON messages WHEN NEW.ordinal = 1 "
        "BEGIN DELETE FROM sessions WHERE id = NEW.session_id; END;");
    // The trigger removes s1 once ordinal 1 is inserted, so the stamp update finds no session. The
    // whole save rolls back, bringing back both the session and the old message.
    auto vanished = save(list({R"("x")", R"("y")"}));
    ASSERT_FALSE(vanished);
    EXPECT_EQ(vanished.error(), "A sessão não existe mais no catálogo.");
    EXPECT_EQ(stored(), before);
    EXPECT_EQ(catalog.one("SELECT count(*) FROM sessions"), "1");
}

}  // namespace
}  // namespace velmo::catalog
