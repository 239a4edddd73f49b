// The model rankings: the cache rules (no key needed: a refresh that is asked for stops at the
// missing key, which tells whether one was asked) and the fetch from a loopback stand-in with
// the key passed in.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

#include "auto_router/auto_router.hpp"
#include "background/blocking_pool.hpp"
#include "lib/app_context.hpp"
#include "lib/event_emitter.hpp"
#include "router_test_support.hpp"
#include "support/command_harness.hpp"

namespace velmo::auto_router {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::RouterHome;
using testing::StandIn;

const std::string RANKINGS_KEY = "sk-or-v1-rankings-0123456789";
constexpr std::int64_t NOW = 1'760'000'000'000;

// Builds the path one category is fetched from. For example, a sort of "agentic-high-to-low" gives
// MODELS_PATH followed by "?sort=agentic-high-to-low&limit=1000&output_modalities=text". The
// server's routes are keyed by exactly this text, so a change in query order or limit breaks the
// match.
std::string models_url(std::string_view sort) {
    return std::string(MODELS_PATH) + "?sort=" + std::string(sort) +
           "&limit=1000&output_modalities=text";
}

// Gives the smallest cache the reader accepts (integer schemaVersion 1, object benchmarks, integer
// updatedAt); tests vary only updatedAt, or add benchmarks, around it.
json cache_with(json updated_at, json version = 1, json benchmarks = json::object()) {
    return {{"benchmarks", benchmarks},
            {"schemaVersion", version},
            {"source", "OpenRouter / Artificial Analysis indices"},
            {"updatedAt", updated_at}};
}

// Each test gets its own RouterHome and a ManualClock starting at NOW; load passes both into the
// context together with the build's config.
class RankingsCache : public ::testing::Test {
  protected:
    Result<BenchmarkReply> load(std::optional<json> refresh) {
        return load_benchmark_rankings(home_.context(RouterConfig::from_build(), clock_), refresh);
    }
    // Folds both outcomes into one JSON value: a failure becomes its error text as a JSON string,
    // and a success is written by the contract's compact writer and parsed back, so comparisons
    // see what a caller receives.
    json reply_of(std::optional<json> refresh) {
        auto reply = load(refresh);
        if (!reply) return reply.error();
        return json::parse(contract::to_compact_json(*reply));
    }

    RouterHome home_;
    platform::ManualClock clock_{NOW};
};

// Which values of `refresh` ask for new rankings: without a key a refresh fails with the
// missing-key text, so the answer tells.
TEST_F(RankingsCache, RefreshIsAskedOnlyByTrueForceAndIfStaleWhenStale) {
    const json missing_key = std::string(RANKINGS_NO_KEY_TEXT);
    // The reply when no usable cache exists and nothing was refreshed: both members null, stale
    // true.
    const json no_cache = {{"catalog", nullptr}, {"error", nullptr}, {"stale", true}};
    struct Case {
        std::optional<json> refresh;
        json expected;
    };
    // Only boolean true and the exact lower-case texts "force" and "if-stale" ask for a refresh;
    // "FORCE", "If-Stale", false, numbers, objects and arrays all act like an absent refresh.
    const Case without_cache[] = {
        {true, missing_key},        {"force", missing_key},
        {"if-stale", missing_key},  {"FORCE", no_cache},
        {"If-Stale", no_cache},     {false, no_cache},
        {std::nullopt, no_cache},   {1, no_cache},
        {json::object(), no_cache}, {json::array({true}), no_cache},
    };
    for (const Case& c : without_cache)
        EXPECT_EQ(reply_of(c.refresh), c.expected) << (c.refresh ? c.refresh->dump() : "absent");

    // updatedAt is one second before NOW, well inside BENCHMARK_MAX_AGE_MS, so this cache counts
    // as fresh.
    const json fresh = cache_with(NOW - 1000);
    testing::put_bytes(home_.cache_file(), fresh.dump());
    const json cached = {{"catalog", fresh}, {"error", nullptr}, {"stale", false}};
    EXPECT_EQ(reply_of(std::string("if-stale")), cached);
    EXPECT_EQ(reply_of(std::nullopt), cached);
    EXPECT_EQ(reply_of(true), missing_key) << "a fresh cache is refreshed when forced";
    EXPECT_EQ(reply_of(std::string("force")), missing_key);
}

TEST_F(RankingsCache, StalenessCountsFromUpdatedAtByTheWallClock) {
    struct Case {
        std::int64_t now;
        json updated_at;
        bool stale;
    };
    // A cache is stale only when now minus updatedAt exceeds BENCHMARK_MAX_AGE_MS; an age of
    // exactly the maximum is still fresh. The 23 and 25 hour rows sit on either side of that
    // maximum. With now at -5 and updatedAt 0 the age is negative, so the cache is not stale.
    const Case cases[] = {
        {NOW, NOW - BENCHMARK_MAX_AGE_MS, false},
        {NOW, NOW - BENCHMARK_MAX_AGE_MS - 1, true},
        {NOW, NOW - 23 * 3'600'000, false},
        {NOW, NOW - 25 * 3'600'000, true},
        {NOW, NOW + 10'000'000'000, false},  // written in the future
        {NOW, 0, true},
        {-5, 0, false},  // a clock before the epoch never makes a cache stale
    };
    for (const Case& c : cases) {
        // The clock and the cache file are both reset on each row, so rows do not depend on each
        // other.
        clock_.set_wall_millis(c.now);
        testing::put_bytes(home_.cache_file(), cache_with(c.updated_at).dump());
        // With no key, "if-stale" fails with the missing-key text only when it actually tries a
        // refresh, which is how staleness shows here.
        json reply = reply_of(std::string("if-stale"));
        if (c.stale) {
            EXPECT_EQ(reply, std::string(RANKINGS_NO_KEY_TEXT)) << c.updated_at;
        } else {
            EXPECT_EQ(reply["stale"], false) << c.updated_at;
            EXPECT_EQ(reply["catalog"]["updatedAt"], c.updated_at);
        }
        // An absent refresh never refreshes, so even a stale cache is returned, carrying the stale
        // flag for this row.
        EXPECT_EQ(reply_of(std::nullopt)["stale"], c.stale) << c.updated_at;
    }
}

TEST_F(RankingsCache, InvalidCachesCountAsNone) {
    const json no_cache = {{"catalog", nullptr}, {"error", nullptr}, {"stale", true}};
    const std::string valid = cache_with(NOW).dump();
    // Each row breaks one rule: schemaVersion must be the integer 1 (not 1.0, 2 or "1"),
    // benchmarks must be present and an object, updatedAt must be present and a non-negative
    // integer, the top level must be an object, and the bytes must be complete JSON with nothing
    // after it. An empty file fails too.
    const std::string cases[] = {
        R"({"benchmarks":{},"schemaVersion":1.0,"updatedAt":1})",
        R"({"benchmarks":{},"schemaVersion":2,"updatedAt":1})",
        R"({"benchmarks":{},"schemaVersion":"1","updatedAt":1})",
        R"({"benchmarks":[],"schemaVersion":1,"updatedAt":1})",
        R"({"schemaVersion":1,"updatedAt":1})",
        R"({"benchmarks":{},"schemaVersion":1,"updatedAt":-1})",
        R"({"benchmarks":{},"schemaVersion":1,"updatedAt":1.5})",
        R"({"benchmarks":{},"schemaVersion":1})",
        "[1]",
        valid.substr(0, valid.size() - 1),
        valid + "x",
        "",
    };
    for (const std::string& bytes : cases) {
        testing::put_bytes(home_.cache_file(), bytes);
        EXPECT_EQ(reply_of(std::nullopt), no_cache) << bytes;
    }
    // A FIFO in the cache's place is no cache (and does not hang the read); so is a file past
    // 64 MiB.
    fs::remove(home_.cache_file());
    // Asserted so that a failed mkfifo stops the test instead of silently checking a missing file.
    ASSERT_EQ(::mkfifo(home_.cache_file().c_str(), 0600), 0);
    EXPECT_EQ(reply_of(std::nullopt), no_cache);
    fs::remove(home_.cache_file());
    testing::put_bytes(home_.cache_file(), valid);
    // Extends a valid cache to (64 << 20) + 1 = 67,108,865 bytes, one byte over 64 MiB.
    ASSERT_EQ(::truncate(home_.cache_file().c_str(), (64 << 20) + 1), 0);
    EXPECT_EQ(reply_of(std::nullopt), no_cache);

    // A valid cache comes back as parsed, members of its own included.
    json extra = cache_with(NOW, 1, {{"coding", json::array({{{"id", "a/b"}}})}});
    extra["note"] = "mine";
    testing::put_bytes(home_.cache_file(), extra.dump(2));
    EXPECT_EQ(reply_of(std::nullopt)["catalog"], extra);
}

TEST_F(RankingsCache, NoHomeFolderIsToldFirst) {
    // An empty environment map leaves the context without a home folder. Both an absent and a
    // forced refresh then fail with the no-folder text, so the folder is checked before the
    // refresh and before the key.
    RouterContext context{platform::Environment(platform::Environment::Map{}),
                          RouterConfig::from_build(), &clock_};
    for (std::optional<json> refresh : {std::optional<json>(), std::optional<json>(true)}) {
        auto reply = load_benchmark_rankings(context, refresh);
        ASSERT_FALSE(reply);
        EXPECT_EQ(reply.error(), RANKINGS_NO_FOLDER_TEXT);
    }
}

// The command's argument forms: absent, null, an empty object and a null `refresh` are alike.
TEST_F(RankingsCache, TheCommandReadsItsOptionalRequest) {
    // The command runs through a full AppContext; settings and the classification commands must be
    // registered before invoke, and the pool is shut down at the end.
    BlockingPool pool;
    RecordingEventEmitter events;
    AppContext app(pool, events, home_.env, clock_);
    manage_router_settings(app);
    ASSERT_TRUE(add_commands(app.commands(), classification_commands()));
    const harness::Answer no_cache{true, R"({"catalog":null,"error":null,"stale":true})"};
    // "[null]" is read as the request struct's single field given positionally. Unknown members
    // such as "other" are ignored, and "FORCE" is not a refresh, so every form gives the no-cache
    // reply.
    for (const char* args :
         {"{}", R"({"request":null})", R"({"request":{}})", R"({"request":{"refresh":null}})",
          R"({"request":[null]})", R"({"request":{"refresh":"FORCE","other":1}})"})
        EXPECT_EQ(harness::invoke(app, "get_auto_router_benchmarks", args), no_cache) << args;
    EXPECT_EQ(harness::invoke(app, "get_auto_router_benchmarks", R"({"request":{"refresh":true}})"),
              (harness::Answer{false, std::string(RANKINGS_NO_KEY_TEXT)}));
    // An empty array fails, and the deserializer's message names the struct and the one element it
    // expects.
    auto wrong = harness::invoke(app, "get_auto_router_benchmarks", R"({"request":[]})");
    EXPECT_FALSE(wrong.ok);
    EXPECT_NE(wrong.text.find("struct BenchmarkRequest with 1 element"), std::string::npos)
        << wrong.text;
    pool.shutdown();
}

// The provider's list: 1,500 entries of which the first 1,000 are looked at.
json model_list() {
    // Entry i has rank i + 1, and its context_length grows with i, so positions can be traced
    // through the catalog.
    json data = json::array();
    for (int i = 1; i <= 1500; ++i) {
        data.push_back({{"id", "vendor/model-" + std::to_string(i)},
                        {"canonical_slug", "vendor/model-" + std::to_string(i) + "-2025"},
                        {"name", "Model " + std::to_string(i)},
                        {"context_length", 1000 * i},
                        {"pricing", {{"prompt", "0.000001"}, {"completion", "0.000002"}}},
                        {"supported_parameters", json::array({"tools"})}});
    }
    data[1].erase("name");
    // A 200-letter id and a name of 200 two-byte letters; the catalog cuts both to 180 letters.
    data[2]["id"] = std::string(200, 'i');
    data[2]["name"] = [] {
        std::string name;
        for (int i = 0; i < 200; ++i) name += "\u00e9";
        return name;
    }();
    // Rank 4: a negative price becomes null, and "0" becomes 0.0.
    data[3]["pricing"] = {{"prompt", "-1"}, {"completion", "0"}};
    data[4]["pricing"] = {{"prompt", "0.000003"}, {"completion", "abc"}};
    // Rank 6: a numeric price is not accepted, and "-0" comes out as positive zero.
    data[5]["pricing"] = {{"prompt", 0.1}, {"completion", "-0"}};
    data[6]["pricing"] = "free";
    data[7]["supported_parameters"] = json::array({"tools", "reasoning"});
    data[8]["supported_parameters"] = "reasoning";
    // Ranks 10 and 11: a negative or fractional context length becomes null.
    data[9]["context_length"] = -5;
    data[10]["context_length"] = 8192.5;
    // Ranks 12 and 13, and rank 2 above, are dropped entirely; rank 14 keeps its entry with a null
    // canonicalSlug.
    data[11] = "not an object";
    data[12]["id"] = 13;
    data[13]["canonical_slug"] = nullptr;
    // Rank 15: a leading space or "inf" makes a price null. Rank 16: exponent form is accepted and
    // NaN is not.
    data[14]["pricing"] = {{"prompt", " 1"}, {"completion", "inf"}};
    data[15]["pricing"] = {{"prompt", "1e-7"}, {"completion", "NaN"}};
    return data;
}

class RankingsFetch : public ::testing::Test {
  protected:
    Result<json> fetch(const StandIn& stand_in, const std::string& prefix = "") {
        // The config from the StandIn object points the rankings requests at its server, under the
        // given path prefix.
        RouterConfig config = stand_in.config(prefix);
        // The hanging and stalling stand-ins run these out; every other answer comes within
        // them with room for a loaded machine.
        config.rankings_head_limit = std::chrono::seconds(6);
        config.rankings_body_limit = std::chrono::seconds(6);
        return fetch_benchmark_catalog(home_.context(config, clock_), RANKINGS_KEY);
    }
    RouterHome home_;
    platform::ManualClock clock_{NOW};
};

TEST_F(RankingsFetch, BuildsTheCatalogFromTheFirstThousandEntries) {
    const std::string list = json{{"data", model_list()}}.dump();
    json routes = json::object();
    // Every category is served the same list, so each category's ranked list must come out the
    // same size.
    for (const BenchmarkCategory& category : BENCHMARK_CATEGORIES)
        routes[models_url(category.sort)] = {{"body", list}};
    StandIn stand_in(home_.scratch.path(), routes);
    auto catalog = fetch(stand_in);
    ASSERT_TRUE(catalog) << catalog.error();

    auto seen = stand_in.server().requests();
    // Exactly one GET per category, in BENCHMARK_CATEGORIES order, each with the bearer key and no
    // user-agent header.
    ASSERT_EQ(seen.size(), 4u);
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(seen[i]["method"], "GET");
        EXPECT_EQ(seen[i]["url"], models_url(BENCHMARK_CATEGORIES[i].sort));
        EXPECT_EQ(seen[i]["headers"]["authorization"], "Bearer " + RANKINGS_KEY);
        EXPECT_FALSE(seen[i]["headers"].contains("user-agent"));
    }
    EXPECT_EQ((*catalog)["schemaVersion"], 1);
    EXPECT_EQ((*catalog)["source"], BENCHMARK_SOURCE);
    // updatedAt comes from the manual clock, not from the reply.
    EXPECT_EQ((*catalog)["updatedAt"], NOW);
    for (const BenchmarkCategory& category : BENCHMARK_CATEGORIES) {
        const json& ranked = (*catalog)["benchmarks"][std::string(category.name)];
        // Three of the first 1,000 are skipped (no name, not an object, id not a text).
        ASSERT_EQ(ranked.size(), 997u) << category.name;
        // The last kept rank is 1000, so entries 1001 to 1500 are never read.
        EXPECT_EQ(ranked.back()["rank"], 1000);
        EXPECT_EQ(ranked.back()["sort"], category.sort);
    }
    const json& coding = (*catalog)["benchmarks"]["coding"];
    EXPECT_EQ(coding[0]["rank"], 1);
    EXPECT_EQ(coding[1]["rank"], 3) << "a skipped entry keeps its position";
    // The 200-letter id is cut to 180 letters; the name of 200 "é" becomes 180 letters, which is
    // 360 bytes in UTF-8.
    EXPECT_EQ(coding[1]["id"], std::string(180, 'i'));
    EXPECT_EQ(coding[1]["name"].get<std::string>().size(), 360u) << "180 two-byte letters";
    const auto entry = [&](int rank) {
        for (const json& model : coding)
            if (model["rank"] == rank) return model;
        return json();
    };
    EXPECT_EQ(entry(4)["promptUsdPerToken"], nullptr);
    EXPECT_EQ(entry(4)["completionUsdPerToken"], 0.0);
    EXPECT_EQ(entry(5)["promptUsdPerToken"], 3e-6);
    EXPECT_EQ(entry(5)["completionUsdPerToken"], nullptr);
    EXPECT_EQ(entry(6)["promptUsdPerToken"], nullptr);
    EXPECT_EQ(entry(6)["completionUsdPerToken"], 0.0);
    EXPECT_FALSE(std::signbit(entry(6)["completionUsdPerToken"].get<double>()));
    EXPECT_EQ(entry(7)["promptUsdPerToken"], nullptr);
    EXPECT_EQ(entry(8)["reasoning"], true);
    EXPECT_EQ(entry(9)["reasoning"], false);
    EXPECT_EQ(entry(10)["contextLength"], nullptr);
    EXPECT_EQ(entry(11)["contextLength"], nullptr);
    EXPECT_EQ(entry(14)["canonicalSlug"], nullptr);
    EXPECT_EQ(entry(15)["promptUsdPerToken"], nullptr);
    EXPECT_EQ(entry(15)["completionUsdPerToken"], nullptr);
    EXPECT_EQ(entry(16)["promptUsdPerToken"], 1e-7);
    EXPECT_EQ(entry(16)["completionUsdPerToken"], nullptr);
    EXPECT_TRUE(entry(12).is_null() && entry(13).is_null() && entry(2).is_null());

    // Written compactly with sorted members and the contract's number forms.
    const std::string text = contract::to_compact(*catalog);
    EXPECT_TRUE(
        text.starts_with(R"({"benchmarks":{"agentic":[{"canonicalSlug":"vendor/model-1-2025",)"
                         R"("completionUsdPerToken":2e-6,"contextLength":1000,)"
                         R"("id":"vendor/model-1","name":"Model 1","promptUsdPerToken":1e-6,)"
                         R"("rank":1,"reasoning":false,"sort":"agentic-high-to-low"},)"))
        << text.substr(0, 300);
    EXPECT_NE(text.find(R"("promptUsdPerToken":3e-6,"rank":5,)"), std::string::npos);
    EXPECT_TRUE(text.ends_with(
        R"("schemaVersion":1,"source":"OpenRouter / Artificial Analysis indices","updatedAt":1760000000000})"));
}

TEST_F(RankingsFetch, FailuresNameTheirCategoryAndStopTheRefresh) {
    const std::string good = json{{"data", json::array()}}.dump();
    // A body of more than 40 MiB, which the fetch rejects as an invalid reply.
    const fs::path huge = home_.scratch.path() / "huge.json";
    {
        std::ofstream out(huge, std::ios::binary);
        out << R"({"data":[],"pad":")" << std::string(40 << 20, 'x') << R"("})";
    }
    struct Case {
        std::string name;
        std::size_t failing;  // index of the failing category
        json route;
        std::string expected;
    };
    // The failing category index maps to names as 0 coding, 1 agentic, 2 intelligence and 3
    // latency. A refused connection or missing reply head gives the "could not refresh" text,
    // while an unreadable, oversized or stalled body gives the invalid-reply text.
    const Case cases[] = {
        {"unauthorised",
         0,
         {{"status", 401}, {"body", R"({"error":{"message":"no"}})"}},
         "OpenRouter respondeu HTTP 401 ao atualizar coding"},
        {"html",
         0,
         {{"status", 502}, {"body", "<html>Bad gateway</html>"}},
         "resposta inválida do ranking coding"},
        {"third-500",
         2,
         {{"status", 500}, {"body", R"({"error":{}})"}},
         "OpenRouter respondeu HTTP 500 ao atualizar intelligence"},
        {"no-data", 1, {{"body", R"({"models":[]})"}}, "o ranking agentic está ausente"},
        {"data-object", 3, {{"body", R"({"data":{}})"}}, "o ranking latency está ausente"},
        {"forty-mebibytes",
         0,
         {{"bodyFile", huge.string()}},
         "resposta inválida do ranking coding"},
        {"hang", 1, {{"hang", true}}, "não foi possível atualizar o ranking agentic"},
        {"stall",
         0,
         {{"body", R"({"data":[)"}, {"stallBody", true}},
         "resposta inválida do ranking coding"},
    };
    json routes = json::object();
    // Each case gets its own path prefix, so all cases share one server; only the failing category
    // gets the case's route, and the others get an empty data list.
    for (const Case& c : cases) {
        for (std::size_t i = 0; i < 4; ++i) {
            routes["/" + c.name + models_url(BENCHMARK_CATEGORIES[i].sort)] =
                i == c.failing ? c.route : json{{"body", good}};
        }
    }
    StandIn stand_in(home_.scratch.path(), routes);
    for (const Case& c : cases) {
        const std::size_t before = stand_in.server().requests().size();
        auto catalog = fetch(stand_in, "/" + c.name);
        ASSERT_FALSE(catalog) << c.name;
        EXPECT_EQ(catalog.error(), c.expected);
        // Counting from before the fetch shows that it stops at the first failure. For example,
        // "third-500" fails at index 2, so coding, agentic and intelligence are asked, three
        // requests, and latency is not.
        EXPECT_EQ(stand_in.server().requests().size() - before, c.failing + 1)
            << c.name << ": later categories are not asked";
    }
}

}  // namespace
}  // namespace velmo::auto_router
