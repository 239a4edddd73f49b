// The HTTP client against local servers: headers it sends, redirects under a policy, time
// limits, TLS with a per-run certificate, and proxies from the environment snapshot.
#include "platform/http_client.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>

#include "http_test_server.hpp"
#include "platform/curl_error_text.hpp"

namespace {

using nlohmann::json;
using velmo::platform::Environment;
using velmo::platform::HttpClient;
using velmo::platform::HttpClientOptions;
using velmo::platform::HttpErrorKind;
using velmo::platform::HttpRequest;
using velmo::testing::ScratchDir;
using velmo::testing::TestHttpServer;

// Builds a request that carries only a URL, leaving method, headers, token and body at
// HttpRequest's defaults.
HttpRequest get(std::string url) {
    HttpRequest request;
    request.url = std::move(url);
    return request;
}

// Wraps HttpClient::create so each test gets a client in one line; with the default, empty
// redirect policy a redirect comes back as the answer instead of being followed, as the redirect
// test shows.
HttpClient make_client(HttpClientOptions options = {},
                       velmo::platform::RedirectPolicy policy = {}) {
    auto client = HttpClient::create(std::move(options), std::move(policy));
    EXPECT_TRUE(client);
    return std::move(*client);
}

// The echo route answers 201 with an 11-byte JSON body; the test checks the response and also what
// the server recorded, where header names arrive lowercased.
TEST(HttpClient, SendsUserAgentBearerAndJsonBody) {
    ScratchDir dir;
    TestHttpServer server(dir.path(), {{"/echo", {{"status", 201}, {"body", "{\"ok\":true}"}}}});
    HttpClientOptions options;
    options.user_agent = "Ruvo-Roruvo";
    auto client = make_client(options);
    HttpRequest request;
    request.method = "POST";
    request.url = server.origin() + "/echo";
    request.bearer_token = "s3cret";
    request.json_body = "{\"a\":1}";
    request.headers = {{"Accept", "application/vnd.github+json"}};
    // The second argument is the largest body the caller accepts; 1024 leaves room for the 11-byte
    // answer.
    auto response = client.fetch(request, 1024);
    ASSERT_TRUE(response) << response.error().message;
    EXPECT_EQ(response->head.status, 201);
    EXPECT_EQ(response->head.content_length, 11u);
    EXPECT_EQ(response->body, "{\"ok\":true}");
    // requests() returns one JSON record per request the server received, so a single fetch must
    // leave exactly one.
    auto seen = server.requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0]["method"], "POST");
    EXPECT_EQ(seen[0]["headers"]["user-agent"], "Ruvo-Roruvo");
    EXPECT_EQ(seen[0]["headers"]["authorization"], "Bearer s3cret");
    EXPECT_EQ(seen[0]["headers"]["content-type"], "application/json");
    EXPECT_EQ(seen[0]["headers"]["accept"], "application/vnd.github+json");

    // A body past the caller's bound fails instead of growing.
    auto capped = client.fetch(request, 4);
    // The 11-byte body exceeds the 4-byte bound, so the client stops from inside its data callback
    // and reports CALLBACK kind, with the bound in the message.
    ASSERT_FALSE(capped);
    EXPECT_EQ(capped.error().kind, HttpErrorKind::CALLBACK);
    EXPECT_EQ(capped.error().message, "resposta maior que 4 bytes");
}

// Each phase has its own limit, counted afresh, and the error tells which one ran out.
TEST(HttpClient, PhaseLimitsAreCountedAfreshAndTellWhichRanOut) {
    // /hang never answers, /stall sends a head and part of a body and then stops, and /slow waits
    // 1.5 s before the head and 1.5 s more before the body.
    ScratchDir dir;
    TestHttpServer server(
        dir.path(), {{"/hang", {{"hang", true}}},
                     {"/stall", {{"body", "{\"partial\":"}, {"stallBody", true}}},
                     {"/slow", {{"delayMs", 1500}, {"bodyDelayMs", 1500}, {"body", "abcdef"}}}});
    HttpClientOptions options;
    // With both limits at 300 ms, /hang can only fail in the head phase.
    options.head_timeout = std::chrono::milliseconds(300);
    options.body_timeout = std::chrono::milliseconds(300);
    auto client = make_client(options);

    auto hung = client.fetch(get(server.origin() + "/hang"), 1024);
    ASSERT_FALSE(hung);
    EXPECT_EQ(hung.error().kind, HttpErrorKind::HEAD_TIMEOUT);
    EXPECT_EQ(hung.error().message, "o servidor não respondeu dentro do tempo limite");
    // head_received stays false, so a caller can tell that no head ever arrived.
    EXPECT_FALSE(hung.error().head_received);

    // The head comes at once: only the body's limit may run out, however slow the machine.
    options.head_timeout = std::chrono::minutes(2);
    auto stalled = make_client(options).fetch(get(server.origin() + "/stall"), 1024);
    ASSERT_FALSE(stalled);
    EXPECT_EQ(stalled.error().kind, HttpErrorKind::BODY_TIMEOUT);
    EXPECT_EQ(stalled.error().message, "a resposta não terminou dentro do tempo limite");
    // head_received is true here, which tells this case apart from the hung one.
    EXPECT_TRUE(stalled.error().head_received);

    // 1.5 s for the head and 1.5 s more for the body pass two limits of 3 s each, although the
    // whole exchange takes as long as one of them.
    options.head_timeout = std::chrono::milliseconds(3000);
    options.body_timeout = std::chrono::milliseconds(3000);
    // Each phase now gets 3000 ms against a 1500 ms delay, so neither phase limit runs out.
    auto patient = make_client(options);
    auto slow = patient.fetch(get(server.origin() + "/slow"), 1024);
    ASSERT_TRUE(slow) << slow.error().message;
    EXPECT_EQ(slow->body, "abcdef");
}

// A header that would break the request's head is refused before anything is sent, and no
// request asks the server for 100-continue, even with a large body.
TEST(HttpClient, BrokenHeadersAreRefusedAndNoContinueIsAsked) {
    ScratchDir dir;
    TestHttpServer server(dir.path(), {{"/echo", {{"body", "ok"}}}});
    auto client = make_client();
    // Each case sets either extra headers or a bearer token; the bearer ends up in a header too
    // and is checked the same way.
    struct Case {
        std::vector<std::pair<std::string, std::string>> headers;
        std::optional<std::string> bearer;
    };
    // The cases are CR LF and bare LF in a value, an embedded NUL, a space in a name, an empty
    // name, and CR LF or NUL inside a bearer token. The length-taking std::string constructor
    // keeps the NUL, which would otherwise end the literal.
    const Case refused[] = {
        {{{"X-A", "1\r\nX-Injected: 2"}}, std::nullopt},
        {{{"X-A", "1\nX"}}, std::nullopt},
        {{{"X-A", std::string("1\0X", 3)}}, std::nullopt},
        {{{"X A", "1"}}, std::nullopt},
        {{{"", "1"}}, std::nullopt},
        {{}, "key\r\nX-Injected: 1"},
        {{}, std::string("key\0", 4)},
    };
    for (const Case& c : refused) {
        HttpRequest request = get(server.origin() + "/echo");
        request.headers = c.headers;
        request.bearer_token = c.bearer;
        auto response = client.fetch(request, 1024);
        ASSERT_FALSE(response);
        EXPECT_EQ(response.error().kind, HttpErrorKind::BAD_HEADER);
        EXPECT_EQ(response.error().message, "cabeçalho de requisição inválido");
    }
    // Checked after the loop: if any refused request had been sent, the server would have recorded
    // it.
    EXPECT_TRUE(server.requests().empty()) << "a refused request reaches no server";

    HttpRequest post;
    post.method = "POST";
    post.url = server.origin() + "/echo";
    // A tab in a value is allowed, unlike CR, LF and NUL, and must arrive unchanged.
    post.headers = {{"X-Tab", "a\tb"}};
    // 2 << 20 gives 2 MiB of 'x' in quotes, a body large enough that libcurl could otherwise ask
    // for Expect: 100-continue.
    post.json_body = "\"" + std::string(2 << 20, 'x') + "\"";
    auto response = client.fetch(post, 1024);
    ASSERT_TRUE(response) << response.error().message;
    auto seen = server.requests();
    ASSERT_EQ(seen.size(), 1u);
    // Header names are recorded lowercased, so the missing "expect" key means no Expect header was
    // sent in any case.
    EXPECT_FALSE(seen[0]["headers"].contains("expect"));
    EXPECT_EQ(seen[0]["headers"]["x-tab"], "a\tb");
    EXPECT_EQ(seen[0]["body"], *post.json_body);
}

TEST(HttpClient, RedirectsFollowOnlyWhatThePolicyAllows) {
    ScratchDir dir;
    // /a points to the absolute path /b. /b points to the relative reference c?x=1, which resolves
    // against /b to /c?x=1, and /c ends the chain.
    TestHttpServer server(
        dir.path(),
        {
            {"/a", {{"status", 302}, {"headers", {{"Location", "/b"}}}, {"body", "moved"}}},
            {"/b", {{"status", 301}, {"headers", {{"Location", "c?x=1"}}}}},
            {"/c", {{"status", 200}, {"body", "end"}}},
        });
    HttpRequest request;
    request.url = server.origin() + "/a";

    // Without a policy the redirect is the answer.
    auto plain = make_client().fetch(request, 1024);
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->head.status, 302);
    // Only /a was requested, so the 302 was not followed.
    EXPECT_EQ(server.requests().size(), 1u);

    // With one, each hop is shown with the count of addresses requested so far.
    std::vector<std::pair<std::string, int>> hops;
    // The policy sees each target before it is requested, together with the number of addresses
    // requested so far; returning an empty expected lets the hop go ahead.
    auto follow = make_client(
        {},
        [&](const velmo::platform::Url& target, int requested) -> std::expected<void, std::string> {
            hops.emplace_back(target.href(), requested);
            return {};
        });
    auto followed = follow.fetch(request, 1024);
    ASSERT_TRUE(followed) << followed.error().message;
    EXPECT_EQ(followed->body, "end");
    EXPECT_EQ(followed->head.url, server.origin() + "/c?x=1");
    // There are two hops: to /b after one request (/a), then to /c?x=1 after two (/a and /b).
    ASSERT_EQ(hops.size(), 2u);
    EXPECT_EQ(hops[0], std::make_pair(server.origin() + "/b", 1));
    EXPECT_EQ(hops[1], std::make_pair(server.origin() + "/c?x=1", 2));

    // This policy refuses every hop, and its text becomes the error message with REDIRECT kind.
    auto refuse =
        make_client({}, [](const velmo::platform::Url&, int) -> std::expected<void, std::string> {
            return std::unexpected(std::string("no"));
        });
    auto refused = refuse.fetch(request, 1024);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, HttpErrorKind::REDIRECT);
    EXPECT_EQ(refused.error().message, "no");

    // A Location that is no address fails the request without showing it.
    TestHttpServer broken(
        dir.path(), {{"/a", {{"status", 302}, {"headers", {{"Location", "http://[::1/?key=k"}}}}}});
    // The Location has an unclosed IPv6 bracket, so it cannot be parsed; the message leaves out
    // that address, which here has a key in its query.
    auto unusable = follow.fetch(get(broken.origin() + "/a"), 1024);
    ASSERT_FALSE(unusable);
    EXPECT_EQ(unusable.error().kind, HttpErrorKind::REDIRECT);
    EXPECT_EQ(unusable.error().message, "o servidor redirecionou para um endereço inválido");
}

TEST(HttpClient, TimeLimitAndRefusedConnectionAreTold) {
    ScratchDir dir;
    TestHttpServer server(dir.path(), {{"/slow", {{"hang", true}}}});
    HttpClientOptions options;
    // Only total_timeout is set, and /slow never answers, so the error comes out as TIMEOUT kind.
    options.total_timeout = std::chrono::milliseconds(300);
    auto client = make_client(options);
    auto slow = client.fetch(get(server.origin() + "/slow"), 1024);
    ASSERT_FALSE(slow);
    EXPECT_EQ(slow.error().kind, HttpErrorKind::TIMEOUT);
    EXPECT_EQ(slow.error().message, "tempo limite esgotado");

    // libcurl's English is not shown: the code in words, with the socket's cause.
    auto refused = client.fetch(get("http://127.0.0.1:1/"), 1024);
    // Port 1 on the loopback address has no listener here, so the connection is refused and the
    // socket's cause is added in parentheses.
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, HttpErrorKind::TRANSFER);
    EXPECT_EQ(refused.error().message, "não foi possível conectar ao servidor (conexão recusada)");

    // The space in the host makes the URL unparsable.
    auto unparsable = client.fetch(get("http://exa mple/"), 1024);
    ASSERT_FALSE(unparsable);
    EXPECT_EQ(unparsable.error().message, "endereço inválido");
}

TEST(HttpClient, LibcurlCodesReadInPortuguese) {
    using velmo::platform::detail::curl_error_text;
    // Each case pairs a libcurl code and an errno with the expected text; an errno of 0 adds no
    // cause.
    struct Case {
        CURLcode code;
        long os_errno;
        std::string text;
    };
    // TFTP_NOTFOUND stands for a code without its own wording, which falls back to the generic
    // text carrying the numeric code, 68 for this one.
    const Case cases[] = {
        {CURLE_COULDNT_RESOLVE_HOST, 0, "não foi possível resolver o nome do servidor"},
        {CURLE_COULDNT_CONNECT, 0, "não foi possível conectar ao servidor"},
        {CURLE_COULDNT_CONNECT, ENETUNREACH,
         "não foi possível conectar ao servidor (rede inacessível)"},
        {CURLE_RECV_ERROR, ECONNRESET,
         "falha ao receber dados da rede (conexão interrompida pelo outro lado)"},
        // Only a socket's failure carries the system's cause.
        {CURLE_PEER_FAILED_VERIFICATION, EACCES, "o certificado do servidor não é confiável"},
        {CURLE_SSL_CONNECT_ERROR, 0, "falha ao estabelecer a conexão segura (TLS)"},
        {CURLE_UNSUPPORTED_PROTOCOL, 0, "protocolo não permitido para este endereço"},
        {CURLE_GOT_NOTHING, 0, "o servidor fechou a conexão sem responder"},
        {CURLE_OPERATION_TIMEDOUT, 0, "tempo limite esgotado"},
        {CURLE_PROXY, 0, "o proxy recusou ou interrompeu a conexão"},
        {CURLE_TFTP_NOTFOUND, 0, "falha na comunicação com o servidor (código 68)"},
    };
    // The code is streamed as an int so that a failing case names the code it checked.
    for (const Case& c : cases)
        EXPECT_EQ(curl_error_text(c.code, c.os_errno), c.text) << static_cast<int>(c.code);
}

// A status text names the address that answered, without what may carry a key.
TEST(HttpClient, StatusTextLeavesOutCredentialsQueryAndFragment) {
    using velmo::platform::http_status_error_text;
    // Userinfo, query and fragment are dropped, leaving scheme, host and path.
    EXPECT_EQ(http_status_error_text(404, "https://user:pw@h.example/a/b?X-Amz-Signature=s#f"),
              "o servidor respondeu HTTP 404 (https://h.example/a/b)");
    // The port stays, since it is part of the address that answered.
    EXPECT_EQ(http_status_error_text(500, "http://127.0.0.1:8080/x"),
              "o servidor respondeu HTTP 500 (http://127.0.0.1:8080/x)");
    // Text that does not parse as an address is left out entirely instead of being shown raw.
    EXPECT_EQ(http_status_error_text(502, "not an address"), "o servidor respondeu HTTP 502");
}

TEST(HttpClient, HeadHandlerMayStopBeforeTheBody) {
    ScratchDir dir;
    // The server announces a million bytes but sends only "partial" and truncates, so reading to
    // the end cannot succeed.
    TestHttpServer server(
        dir.path(),
        {{"/big",
          {{"status", 200}, {"contentLength", 1000000}, {"body", "partial"}, {"truncate", true}}}});
    auto client = make_client();
    bool data_seen = false;
    // stream takes a head handler and a data handler; a head handler that returns false ends the
    // exchange after the head, and stream then returns that head as a success.
    auto head = client.stream(
        get(server.origin() + "/big"),
        [](const velmo::platform::HttpHead& h) -> std::expected<bool, std::string> {
            EXPECT_EQ(h.content_length, 1000000u);
            return false;
        },
        [&](std::string_view) -> std::expected<void, std::string> {
            data_seen = true;
            return {};
        });
    ASSERT_TRUE(head) << head.error().message;
    EXPECT_EQ(head->status, 200);
    // None of the partial body reached the data handler.
    EXPECT_FALSE(data_seen);

    // Read to the end, the cut body is a transfer failure after the head.
    auto cut = client.fetch(get(server.origin() + "/big"), 2000000);
    // The bound of 2000000 is above the announced length, so it is the short body, not the bound,
    // that fails the read.
    ASSERT_FALSE(cut);
    EXPECT_EQ(cut.error().kind, HttpErrorKind::TRANSFER);
    EXPECT_TRUE(cut.error().head_received);
}

TEST(HttpClient, HttpsTrustsOnlyTheGivenCertificateAndSchemesAreLimited) {
    ScratchDir dir;
    // The certificate is made fresh for this run in the scratch folder, so only a client pointed
    // at its file can trust it.
    auto cert = velmo::testing::make_test_certificate(dir.path());
    TestHttpServer secure(dir.path(), {{"/x", {{"body", "secure"}}}}, &cert);
    HttpRequest request = get(secure.origin() + "/x");

    // A default client does not trust the run's certificate and fails verification.
    auto untrusted = make_client().fetch(request, 1024);
    ASSERT_FALSE(untrusted);
    EXPECT_EQ(untrusted.error().kind, HttpErrorKind::TRANSFER);
    EXPECT_EQ(untrusted.error().message, "o certificado do servidor não é confiável");

    HttpClientOptions options;
    // This client trusts the generated certificate's file and allows only https; the same client
    // is then pointed at a plain http server.
    options.ca_file = cert.cert.string();
    options.protocols = "https";
    auto client = make_client(options);
    auto trusted = client.fetch(request, 1024);
    ASSERT_TRUE(trusted) << trusted.error().message;
    EXPECT_EQ(trusted->body, "secure");

    TestHttpServer plain(dir.path(), {{"/x", {{"body", "plain"}}}});
    auto refused = client.fetch(get(plain.origin() + "/x"), 1024);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "protocolo não permitido para este endereço");
    // The plain server recorded nothing, so the scheme limit stopped the request before it reached
    // the server.
    EXPECT_TRUE(plain.requests().empty());
}

TEST(HttpClient, ProxiesComeFromTheEnvironmentSnapshot) {
    ScratchDir dir;
    const std::string target = "http://service.invalid/path";
    // The proxy's route is keyed by the full target URL, since a client sends an absolute URL to
    // an HTTP proxy. The .invalid host never resolves, so only the proxy can answer.
    TestHttpServer proxy(dir.path(), {{target, {{"body", "via proxy"}}}});
    TestHttpServer direct(dir.path(), {{"/path", {{"body", "direct"}}}});
    // Upper- and lower-case names of the http and catch-all variables are each tried alone, taken
    // from an Environment snapshot rather than the process environment.
    for (const char* name : {"HTTP_PROXY", "http_proxy", "ALL_PROXY", "all_proxy"}) {
        HttpClientOptions options;
        options.environment = Environment(Environment::Map{{name, proxy.origin()}});
        auto response = make_client(options).fetch(get(target), 1024);
        ASSERT_TRUE(response) << name << ": " << response.error().message;
        EXPECT_EQ(response->body, "via proxy") << name;
    }
    // Four fetches, one per variable, all reached the proxy.
    EXPECT_EQ(proxy.requests().size(), 4u);
    EXPECT_EQ(proxy.requests()[0]["url"], target);

    // NO_PROXY (either case) sends the matching host directly.
    for (const char* name : {"NO_PROXY", "no_proxy"}) {
        HttpClientOptions options;
        // NO_PROXY lists the loopback address the direct server listens on.
        options.environment =
            Environment(Environment::Map{{"HTTP_PROXY", proxy.origin()}, {name, "127.0.0.1"}});
        auto response = make_client(options).fetch(get(direct.origin() + "/path"), 1024);
        ASSERT_TRUE(response) << response.error().message;
        EXPECT_EQ(response->body, "direct") << name;
    }
    // The count is still four, so neither NO_PROXY run went through the proxy.
    EXPECT_EQ(proxy.requests().size(), 4u);

    // An HTTPS proxy variable does not serve plain http.
    HttpClientOptions options;
    // Only HTTPS_PROXY is set, so the plain http request goes directly.
    options.environment = Environment(Environment::Map{{"HTTPS_PROXY", proxy.origin()}});
    auto response = make_client(options).fetch(get(direct.origin() + "/path"), 1024);
    ASSERT_TRUE(response);
    EXPECT_EQ(response->body, "direct");
}

}  // namespace
