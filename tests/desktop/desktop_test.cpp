// The parts of the desktop host that need no display: navigation and opener decisions, the
// bridge's sender check and batch text, host-service routing and arguments, and the
// main-thread queue driven by a private GLib main context.
#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <random>
#include <thread>

#include "platform/desktop/bridge.hpp"
#include "platform/desktop/host_services.hpp"
#include "platform/desktop/main_queue.hpp"
#include "platform/desktop/navigation.hpp"

namespace velmo::desktop {
namespace {

// Only the file scheme is refused. The cases show that case does not matter, that leading blanks
// are skipped and that a newline inside the scheme still counts as file. Schemes that merely begin
// with file, such as filesystem or files, are allowed, and so is a relative path with no scheme.
TEST(Navigation, RefusesExactlyTheFileScheme) {
    const std::pair<const char*, bool> cases[] = {
        {"file:///etc/passwd", false},
        {"FILE:///C:/Windows/win.ini", false},
        {"  \tFiLe:relative", false},
        {"fi\nle:///etc/passwd", false},  // tabs and newlines vanish when URLs are parsed
        {"velmo://localhost/", true},
        {"https://example.com/", true},
        {"http://127.0.0.1:8080/x", true},
        {"filesystem:https://a/b", true},
        {"files:///x", true},
        {"about:blank", true},
        {"/relative/path", true},
    };
    for (const auto& [url, allowed] : cases) EXPECT_EQ(allow_navigation(url), allowed) << url;
}

// The opener allows http and https in any case. Other schemes, the empty string and text without a
// colon after the scheme are refused.
TEST(Opener, AllowsOnlyWebAddresses) {
    EXPECT_TRUE(opener_allows("https://example.com/a?b"));
    EXPECT_TRUE(opener_allows("HTTP://example.com"));
    for (const char* url : {"mailto:a@b.c", "tel:+5511", "file:///etc/passwd", "javascript:1",
                            "velmo://localhost/", "", "https//missing-colon"}) {
        EXPECT_FALSE(opener_allows(url)) << url;
    }
    // The refusal text quotes the url as given.
    EXPECT_EQ(opener_refusal_text("mailto:a@b.c"), "Not allowed to open url mailto:a@b.c");
}

TEST(BridgeCheck, NeedsTheRunTokenAndOurOwnPage) {
    const std::string token = make_bridge_token();
    ASSERT_EQ(token.size(), 64u);
    EXPECT_NE(token, make_bridge_token());
    EXPECT_TRUE(accept_bridge_message(token, token, "velmo://localhost/"));
    EXPECT_TRUE(accept_bridge_message(token, token, "velmo://localhost/sessions/1"));
    std::string altered = token;
    // Only the last character changes, to whichever of 0 and 1 it was not, so the check must
    // compare the whole token.
    altered.back() = altered.back() == '0' ? '1' : '0';
    EXPECT_FALSE(accept_bridge_message(token, altered, "velmo://localhost/"));
    EXPECT_FALSE(accept_bridge_message(token, token.substr(1), "velmo://localhost/"));
    EXPECT_FALSE(accept_bridge_message(token, "", "velmo://localhost/"));
    // Two empty tokens are equal, yet they are refused.
    EXPECT_FALSE(accept_bridge_message("", "", "velmo://localhost/"));
    for (const char* page :
         {"https://example.com/", "velmo://localhost.evil/", "velmo://other/", "about:blank", ""}) {
        EXPECT_FALSE(accept_bridge_message(token, token, page)) << page;
    }
}

// The token appears in the isolated-world script but not in the page-world one, and no @CHANNEL@
// marker is left in the page script once a channel is given.
TEST(BridgeScripts, CarryTheTokenOnlyInTheIsolatedWorld) {
    const std::string token = make_bridge_token();
    EXPECT_NE(bridge_world_script("chan", token).find(token), std::string::npos);
    EXPECT_EQ(page_world_script("chan").find(token), std::string::npos);
    EXPECT_EQ(page_world_script("chan").find("@CHANNEL@"), std::string::npos);
}

// Events become ["e",name,payload] and replies ["r",id,ok,value]. A successful reply's text is
// embedded as JSON, a failure's text as a quoted string, and an empty payload becomes null. Items
// keep their order, and an empty batch is [].
TEST(BridgeBatch, IsOneJsonArrayOfItemsInOrder) {
    const std::string batch = batch_text({event_item("ruvo://status", R"({"state":"ready"})"),
                                          reply_item(7, true, R"([1,"a"])"),
                                          reply_item(8, false, "Command x\"y not found"),
                                          event_item("e", ""), reply_item(9, true, "")});
    const auto parsed = nlohmann::json::parse(batch);
    EXPECT_EQ(parsed, nlohmann::json::parse(R"([["e","ruvo://status",{"state":"ready"}],
        ["r",7,true,[1,"a"]],["r",8,false,"Command x\"y not found"],["e","e",null],
        ["r",9,true,null]])"));
    // Error texts with invalid UTF-8 still give valid JSON.
    EXPECT_EQ(nlohmann::json::parse(reply_item(1, false, "bad \xff byte"))[3], "bad \uFFFD byte");
    EXPECT_EQ(batch_text({}), "[]");
}

// put returns the fixed prefix plus 32 characters, different for each body. body_item refers to
// the body as ["b",id,path], with an optional number appended. take removes the body, so a second
// take gets null.
TEST(ReplyBodies, ServesEachBodyOnceUnderAFreshRandomPath) {
    ReplyBodies bodies;
    const std::string first = bodies.put("[1,2,3]", 1);
    const std::string second = bodies.put("{\"a\":1}", 1);
    ASSERT_TRUE(first.starts_with(REPLY_BODY_PATH_PREFIX));
    EXPECT_EQ(first.size(), REPLY_BODY_PATH_PREFIX.size() + 32);
    EXPECT_NE(first, second);
    EXPECT_EQ(nlohmann::json::parse(body_item(4, first)),
              nlohmann::json::parse("[\"b\",4,\"" + first + "\"]"));
    EXPECT_EQ(nlohmann::json::parse(body_item(4, first, 12.25)),
              nlohmann::json::parse("[\"b\",4,\"" + first + "\",12.25]"));
    // The page asks with its full address; a query or fragment does not change the body.
    const auto taken = bodies.take("velmo://localhost" + first + "?x=1");
    ASSERT_NE(taken, nullptr);
    EXPECT_EQ(*taken, "[1,2,3]");
    EXPECT_EQ(bodies.take("velmo://localhost" + first), nullptr);  // once only
    // The bare prefix, an unknown suffix of the right length and a path one character short all
    // miss.
    for (const std::string& url : {std::string(REPLY_BODY_PATH_PREFIX),
                                   std::string(REPLY_BODY_PATH_PREFIX) + std::string(32, '0'),
                                   "velmo://localhost" + second.substr(0, second.size() - 1)}) {
        EXPECT_EQ(bodies.take(url), nullptr) << url;
    }
    EXPECT_EQ(*bodies.take(second), "{\"a\":1}");
}

// drop_before(2) removes the bodies put with a second argument below 2 and keeps those put with 2.
TEST(ReplyBodies, DropsTheBodiesOfPagesThatAreGone) {
    ReplyBodies bodies;
    const std::string old_page = bodies.put("1", 1);
    const std::string new_page = bodies.put("2", 2);
    bodies.drop_before(2);
    EXPECT_EQ(bodies.size(), 1u);
    EXPECT_EQ(bodies.take(old_page), nullptr);
    EXPECT_EQ(*bodies.take(new_page), "2");
}

// json_string must match this nlohmann dump byte for byte. The rows mix valid multi-byte text,
// broken and truncated byte sequences, control characters, a quote and a backslash.
TEST(BridgeText, ReplacesInvalidUtf8AsTheEarlierWriterDid) {
    // nlohmann's replacing writer is the reference the page has always been given.
    const std::string cases[] = {"plain",
                                 "ação ✓ 𝄞",
                                 "\xff",
                                 "a\x80"
                                 "b",
                                 "\xc0\xaf",
                                 "\xe0\x80\xaf",
                                 "\xed\xa0\x80",
                                 "\xf4\x90\x80\x80",
                                 "\xf0\x9f\x98",
                                 "\xe2\x82",
                                 "x\xe2\x82y",
                                 std::string("\0\x01\"\\", 4),
                                 "/home/v/\xe9t\xe9.txt"};
    for (const std::string& text : cases) {
        // This is a compact dump without ASCII escaping that replaces each invalid sequence
        // instead of throwing.
        const std::string reference =
            nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        EXPECT_EQ(json_string(text), reference) << testing::PrintToString(text);
    }
}

// Exactly four names are granted, and matching is exact and case-sensitive. A trailing space, an
// upper-case plugin name, or another operation of the same plugins is refused.
TEST(HostServices, GrantsOnlyTheListedOperations) {
    EXPECT_EQ(granted_host_service("plugin:app|version"), HostService::APP_VERSION);
    EXPECT_EQ(granted_host_service("plugin:dialog|open"), HostService::DIALOG_OPEN);
    EXPECT_EQ(granted_host_service("plugin:dialog|save"), HostService::DIALOG_SAVE);
    EXPECT_EQ(granted_host_service("plugin:opener|open_url"), HostService::OPEN_URL);
    for (const char* name : {"plugin:dialog|message", "plugin:dialog|ask", "plugin:dialog|confirm",
                             "plugin:opener|open_path", "plugin:opener|reveal_item_in_dir",
                             "plugin:shell|execute", "plugin:app|version ", "plugin:APP|version"}) {
        EXPECT_FALSE(granted_host_service(name).has_value()) << name;
    }
    EXPECT_EQ(not_allowed_text("plugin:dialog|message"),
              "Command plugin:dialog|message not allowed by ACL");
}

// read_dialog_options takes the command name, which is used in its error text, and the raw
// arguments. Unknown members such as extra are ignored.
TEST(HostServices, ReadsDialogOptions) {
    auto options = read_dialog_options(
        "save",
        R"({"options":{"title":"Salvar backup do catálogo","defaultPath":"velmo-backup.json",
                   "filters":[{"name":"Backup Velmo","extensions":["json"]}],"extra":1}})");
    ASSERT_TRUE(options) << options.error();
    EXPECT_EQ(options->title, "Salvar backup do catálogo");
    EXPECT_EQ(options->default_path, "velmo-backup.json");
    ASSERT_EQ(options->filters.size(), 1u);
    EXPECT_EQ(options->filters[0].name, "Backup Velmo");
    EXPECT_EQ(options->filters[0].extensions, std::vector<std::string>{"json"});
    // No options member, a null options member and a null document all give the defaults, with
    // directory and multiple false.
    for (const char* args : {"{}", R"({"options":null})", "null"}) {
        auto defaults = read_dialog_options("open", args);
        ASSERT_TRUE(defaults) << args;
        EXPECT_FALSE(defaults->directory);
        EXPECT_FALSE(defaults->multiple);
    }
    // Text that is not JSON, wrong types, and a filter without extensions all fail with a message
    // naming options and the command.
    for (const char* args : {"not json", R"({"options":3})", R"({"options":{"multiple":"yes"}})",
                             R"({"options":{"filters":[{"name":"x"}]}})"}) {
        auto bad = read_dialog_options("open", args);
        ASSERT_FALSE(bad) << args;
        EXPECT_TRUE(bad.error().starts_with("invalid args `options` for command `open`: "))
            << bad.error();
    }
    // The url must be present and must be a string.
    EXPECT_EQ(read_open_url_args(R"({"url":"https://a.b/"})").value(), "https://a.b/");
    EXPECT_FALSE(read_open_url_args("{}"));
    EXPECT_FALSE(read_open_url_args(R"({"url":5})"));
}

// Four threads push 2000 items each before the loop runs. Delivery must keep each thread's own
// order, though threads may interleave, and must group items into fewer batches than one per ten
// items.
TEST(MainQueue, DeliversEveryThreadsItemsInPushOrderInFewBatches) {
    GMainContext* context = g_main_context_new();
    std::vector<std::string> delivered;
    int batches = 0;
    auto queue = MainQueue::create(context, [&](std::vector<QueuedItem> items) {
        ++batches;
        for (auto& item : items) delivered.push_back(std::move(item.json));
    });
    constexpr int THREADS = 4, PER_THREAD = 2000;
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < PER_THREAD; ++i) {
                queue->push({std::to_string(t) + ":" + std::to_string(i), 0});
            }
        });
    }
    for (auto& t : threads) t.join();
    // Iterates until no source is ready, which drains every pending delivery.
    while (g_main_context_iteration(context, FALSE)) {
    }
    ASSERT_EQ(delivered.size(), static_cast<std::size_t>(THREADS * PER_THREAD));
    // next holds the index expected next from each thread.
    std::vector<int> next(THREADS, 0);
    for (const auto& item : delivered) {
        const int t = std::stoi(item.substr(0, item.find(':')));
        EXPECT_EQ(std::stoi(item.substr(item.find(':') + 1)), next[t]++) << item;
    }
    EXPECT_LT(batches, THREADS * PER_THREAD / 10);  // batched, not one pass per item

    // A push on the loop's own thread is delivered on the next pass, never inside push().
    bool inside_push = true;
    // The handler checks the flag, which is still true during push and is cleared before the loop
    // runs.
    auto later =
        MainQueue::create(context, [&](std::vector<QueuedItem>) { EXPECT_FALSE(inside_push); });
    later->push({"x", 0});
    inside_push = false;
    while (g_main_context_iteration(context, FALSE)) {
    }

    // After close, push returns false and nothing more is delivered, so the count stays at 8000.
    queue->close();
    EXPECT_FALSE(queue->push({"late", 0}));
    while (g_main_context_iteration(context, FALSE)) {
    }
    EXPECT_EQ(delivered.size(), static_cast<std::size_t>(THREADS * PER_THREAD));
    // The queues are released before the context is unreferenced.
    queue.reset();
    later.reset();
    g_main_context_unref(context);
}

// What a stream of pushes may lose: only an item with a key that a later item with the same key
// follows, with no item without a key between them. Everything else arrives, in push order, and
// the last item of every key arrives even when nothing follows it.
struct Pushed {
    std::string key;  // empty: an item without a key (a start, an end, any other frame)
};

// First checks that the delivered indexes rise strictly. Then, for each lost item, it checks that
// the item had a key and that a later item with the same key follows before the next item without
// a key. The scan stops at that key-less item, so a replacement across it does not count.
void expect_only_superseded_dropped(const std::vector<Pushed>& pushed,
                                    const std::vector<std::size_t>& delivered) {
    for (std::size_t i = 1; i < delivered.size(); ++i) ASSERT_LT(delivered[i - 1], delivered[i]);
    std::vector<bool> arrived(pushed.size(), false);
    for (std::size_t at : delivered) arrived[at] = true;
    for (std::size_t i = 0; i < pushed.size(); ++i) {
        if (arrived[i]) continue;
        ASSERT_FALSE(pushed[i].key.empty()) << "item " << i << " without a key was dropped";
        bool replaced = false;
        for (std::size_t j = i + 1; j < pushed.size() && !pushed[j].key.empty(); ++j)
            replaced = replaced || pushed[j].key == pushed[i].key;
        EXPECT_TRUE(replaced) << "item " << i << " was dropped with no successor of its key";
    }
}

// Runs the context until `done` holds; the bound only keeps a broken queue from hanging.
template <class Done>
void iterate_until(GMainContext* context, Done done) {
    const auto bound = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (!done() && std::chrono::steady_clock::now() < bound) {
        // When no source was ready, the loop sleeps 1 ms so that waiting for another thread's
        // pushes does not spin.
        if (!g_main_context_iteration(context, FALSE))
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// Each case pushes all its items before iterating and expects an exact delivery list. In the
// second case a and b alternate at indexes 1 to 5 with no key-less item between them. Only the
// last copies arrive, b at 4 and a at 5, each in its own later place, so the result is 0, 4, 5.
TEST(MainQueue, ReplacesOnlyAnUpdateThatALaterOneOfItsKeyFollowsWithNothingElseBetween) {
    struct Case {
        const char* name;
        std::vector<Pushed> pushed;
        std::vector<std::size_t> expected;
    };
    const Case cases[] = {
        {"a message's updates between its start and end",
         {{""}, {"a"}, {"a"}, {"a"}, {""}},
         {0, 3, 4}},
        {"two messages interleaved; the newer copy takes the later place",
         {{""}, {"a"}, {"b"}, {"a"}, {"b"}, {"a"}},
         {0, 4, 5}},
        {"nothing replaces across an item without a key",
         {{"a"}, {""}, {"a"}, {"a"}, {""}, {"a"}},
         {0, 1, 3, 4, 5}},
        {"updates alone: the last still arrives", {{"a"}, {"a"}, {"a"}}, {2}},
        {"no keys: every item", {{""}, {""}, {""}}, {0, 1, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GMainContext* context = g_main_context_new();
        std::vector<std::size_t> delivered;
        auto queue = MainQueue::create(context, [&](std::vector<QueuedItem> items) {
            // Each item's json is its push index, so delivered holds indexes.
            for (auto& item : items) delivered.push_back(std::stoul(item.json));
        });
        // Everything is queued before the loop runs, so one pass sees it all.
        for (std::size_t i = 0; i < c.pushed.size(); ++i)
            ASSERT_TRUE(queue->push({std::to_string(i), 0, c.pushed[i].key}));
        // The last item pushed always arrives, and arrives last.
        iterate_until(
            context, [&] { return !delivered.empty() && delivered.back() + 1 == c.pushed.size(); });
        // In the third case, a at 2 is replaced by a at 3. The a at 0 survives because the
        // key-less item 1 lies between it and the next a.
        EXPECT_EQ(delivered, c.expected);
        expect_only_superseded_dropped(c.pushed, delivered);
        // The queue is released before the context is drained and unreferenced.
        queue.reset();
        while (g_main_context_iteration(context, FALSE)) {
        }
        g_main_context_unref(context);
    }
}

TEST(MainQueue, WhileDeliveringLosesNoItemWithoutAKeyAndNoLastUpdate) {
    GMainContext* context = g_main_context_new();
    std::vector<std::size_t> delivered;
    auto queue = MainQueue::create(context, [&](std::vector<QueuedItem> items) {
        for (auto& item : items) delivered.push_back(std::stoul(item.json));
    });
    // A stream as an agent writes it: starts, runs of updates of a few messages, other frames;
    // pushed from another thread while the loop delivers.
    std::mt19937 random(7);
    std::vector<Pushed> pushed;
    for (int i = 0; i < 20'000; ++i) {
        // The seeded generator makes the stream repeatable. A roll of 0 or 1 gives an item without
        // a key, and rolls 2 to 9 spread over keys a, b and c.
        const unsigned roll = random() % 10;
        pushed.push_back({roll < 2 ? "" : std::string(1, static_cast<char>('a' + roll % 3))});
    }
    pushed.push_back({"a"});  // ends on an update that nothing follows
    std::atomic<bool> finished{false};
    std::thread producer([&] {
        for (std::size_t i = 0; i < pushed.size(); ++i) {
            queue->push({std::to_string(i), 0, pushed[i].key});
            // Yielding every 64 pushes lets deliveries interleave with pushing.
            if (i % 64 == 0) std::this_thread::yield();
        }
        finished = true;
    });
    // Stops once the producer has finished and the last index has arrived.
    iterate_until(context, [&] {
        return finished && !delivered.empty() && delivered.back() == pushed.size() - 1;
    });
    producer.join();
    ASSERT_FALSE(delivered.empty());
    EXPECT_EQ(delivered.back(), pushed.size() - 1);
    expect_only_superseded_dropped(pushed, delivered);
    // With about eight items in ten keyed, some runs of one key are expected, so at least one item
    // must have been replaced.
    EXPECT_LT(delivered.size(), pushed.size());  // some updates were replaced
    queue.reset();
    while (g_main_context_iteration(context, FALSE)) {
    }
    g_main_context_unref(context);
}

}  // namespace
}  // namespace velmo::desktop
