// The URL parser against Node's own `URL` over a corpus, plus the parts of a parsed URL the
// application reads (host, port, origin, query and fragment presence).
#include "platform/url.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "platform/environment.hpp"
#include "platform/process.hpp"

namespace {

using nlohmann::json;
using velmo::platform::parse_url;

// VELMO_URL_CORPUS is a macro holding the corpus path; the file is a JSON array whose entries are
// either an input string or an [input, base] pair. An unreadable file leaves the text empty, and
// json::parse then throws.
json read_corpus() {
    std::ifstream in(VELMO_URL_CORPUS);
    std::stringstream text;
    text << in.rdbuf();
    return json::parse(text.str());
}

// Node's answer for every corpus entry: the href, or null when `new URL` throws.
json node_answers(const json& corpus) {
    // The script reads the whole corpus from stdin (fd 0) and builds each URL, using the base when
    // the entry is a pair. It prints one href or null per entry in corpus order, so its indexes
    // line up with the C++ loop.
    static constexpr const char* SCRIPT = R"(
const corpus = JSON.parse(require('fs').readFileSync(0, 'utf8'));
const out = corpus.map((e) => {
  try {
    const u = Array.isArray(e) ? new URL(e[0], e[1]) : new URL(e);
    return u.href;
  } catch { return null; }
});
process.stdout.write(JSON.stringify(out));
)";
    velmo::platform::Command command;
    command.program = "node";
    command.args = {"-e", SCRIPT};
    command.env = velmo::platform::Environment::from_process();
    command.stdin_mode = velmo::platform::Stdio::PIPED;
    velmo::platform::CaptureLimits limits;
    // The corpus reaches node as stdin text rather than as a command-line argument.
    limits.input = corpus.dump();
    auto run = velmo::platform::run_capture(command, limits);
    // When node is missing or the script fails, a failure is added and a null json is returned;
    // its size of 0 then fails the size assertion in the test.
    if (!run || !run->status.success()) {
        ADD_FAILURE() << "node did not run: " << (run ? run->stderr_text : run.error());
        return json();
    }
    return json::parse(run->stdout_text);
}

TEST(UrlParser, MatchesNodeOnTheCorpus) {
    json corpus = read_corpus();
    // Requiring at least 300 entries keeps an empty or truncated corpus from passing trivially.
    ASSERT_GE(corpus.size(), 300u);
    json expected = node_answers(corpus);
    ASSERT_EQ(expected.size(), corpus.size());
    int mismatches = 0;
    for (std::size_t i = 0; i < corpus.size(); ++i) {
        const json& entry = corpus[i];
        std::string input =
            entry.is_array() ? entry[0].get<std::string>() : entry.get<std::string>();
        std::expected<velmo::platform::Url, std::string> ours;
        if (entry.is_array()) {
            auto base = parse_url(entry[1].get<std::string>());
            ASSERT_TRUE(base) << entry.dump();
            // The base goes through our own parser first and is passed by pointer.
            ours = parse_url(input, &*base);
        } else {
            ours = parse_url(input);
        }
        // Both sides map failure to the same marker, so a throw in Node and an error here count as
        // agreement; every mismatch is reported before the total is checked.
        std::string got = ours ? ours->href() : "<failure>";
        std::string want = expected[i].is_null() ? "<failure>" : expected[i].get<std::string>();
        if (got != want) {
            ++mismatches;
            ADD_FAILURE() << "input " << entry.dump() << "\n  ours: " << got
                          << "\n  node: " << want;
        }
    }
    EXPECT_EQ(mismatches, 0);
}

TEST(UrlParser, ExposesTheParts) {
    // Scheme and host are lowercased while username and password keep their case. The '..' segment
    // removes 'a', giving /b, and the origin keeps the non-default port 8443.
    auto url = parse_url("HTTPS://User:Pw@Example.COM:8443/a/../b?x=1#top");
    ASSERT_TRUE(url);
    EXPECT_EQ(url->scheme, "https");
    EXPECT_EQ(url->username, "User");
    EXPECT_EQ(url->password, "Pw");
    EXPECT_EQ(url->host, "example.com");
    EXPECT_EQ(url->port, 8443);
    EXPECT_EQ(url->pathname(), "/b");
    EXPECT_EQ(url->query, "x=1");
    EXPECT_EQ(url->fragment, "top");
    EXPECT_EQ(url->origin(), "https://example.com:8443");

    auto plain = parse_url("http://[::1]/");
    ASSERT_TRUE(plain);
    // No port is written, so port stays nullopt while effective_port supplies the http default,
    // 80.
    EXPECT_EQ(plain->port, std::nullopt);
    EXPECT_EQ(plain->effective_port(), 80);
    EXPECT_EQ(plain->origin(), "http://[::1]");

    // A lone '?' or '#' is present but empty; absent is nullopt.
    auto lone = parse_url("http://h/?#");
    ASSERT_TRUE(lone);
    EXPECT_EQ(lone->query, "");
    EXPECT_EQ(lone->fragment, "");
    EXPECT_FALSE(parse_url("http://h/")->query.has_value());

    // A host name and port without scheme parses with the host as scheme.
    auto bare = parse_url("localhost:8888");
    ASSERT_TRUE(bare);
    EXPECT_EQ(bare->scheme, "localhost");
    EXPECT_FALSE(bare->host.has_value());
    // The input is read as the scheme "localhost" with no host, so the origin is the opaque text
    // "null".
    EXPECT_EQ(bare->origin(), "null");
}

TEST(UrlParser, RefusesWhatItCannotRead) {
    EXPECT_FALSE(parse_url("file:///etc/passwd"));
    EXPECT_FALSE(parse_url(std::string("http://a\xff.com/")));
    EXPECT_FALSE(parse_url(""));
}

}  // namespace
