// A blocking HTTP/1.1 client over libcurl: user agent, connect and total time limits, limits
// for the two phases of an answer (head, then body), the schemes it may speak, a CA file, proxies
// from the environment snapshot (HTTP_PROXY, HTTPS_PROXY, ALL_PROXY and NO_PROXY, lower or upper
// case), bearer authorisation, JSON bodies, and redirects decided by the caller's policy (libcurl
// never follows one itself).
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/environment.hpp"
#include "platform/url.hpp"

namespace velmo::platform {

struct HttpClientOptions {
    std::string user_agent;
    std::chrono::milliseconds connect_timeout{std::chrono::seconds(30)};
    // Bounds each request (one address of a redirect chain) from start to end; 0 = none.
    std::chrono::milliseconds total_timeout{0};
    // Phase limits of each address, each counted afresh; 0 = none. The head phase runs from the
    // start of the request until the final answer's status and headers have arrived, the body
    // phase from there until the body's end. Checked at libcurl's progress calls, which come at
    // least about once a second while the transfer is idle.
    std::chrono::milliseconds head_timeout{0};
    std::chrono::milliseconds body_timeout{0};
    // Schemes the client may speak, comma-separated ("https" or "http,https").
    std::string protocols = "http,https";
    // Certificates to trust instead of the system's bundle.
    std::optional<std::string> ca_file;
    // Where the proxy variables are read; the process environment is never consulted.
    Environment environment;
};

// Decides one redirect: the target (already resolved against the current address) and how
// many addresses the chain has requested so far, the first one included. Success follows it;
// a text refuses it and fails the request. Without a policy no redirect is followed: the 3xx
// answer is the response.
using RedirectPolicy =
    std::function<std::expected<void, std::string>(const Url& target, int requested)>;

// A header as it may be sent: the name made of RFC 9110 token characters (at least one), the
// value without CR, LF or NUL. Any thread.
bool is_valid_http_header(std::string_view name, std::string_view value);

// No request carries "Expect: 100-continue" (a body is sent at once), and a request whose header
// or bearer token fails is_valid_http_header is refused before anything is sent.
struct HttpRequest {
    std::string method = "GET";
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers;
    std::optional<std::string> bearer_token;  // sent as "Authorization: Bearer <token>"
    std::optional<std::string> json_body;     // sent with "Content-Type: application/json"
};

struct HttpHead {
    long status = 0;
    std::optional<std::uint64_t> content_length;
    std::string url;  // the address that answered (after followed redirects)
};

enum class HttpErrorKind {
    TIMEOUT,       // the connect or total time limit ran out
    HEAD_TIMEOUT,  // the head phase limit ran out (no status and headers in time)
    BODY_TIMEOUT,  // the body phase limit ran out (the head had arrived)
    BAD_HEADER,    // a header or the bearer token would break the request's head; nothing sent
    REDIRECT,      // the policy refused a redirect (message is the policy's text)
    CALLBACK,      // a handler stopped the transfer (message is the handler's text)
    TRANSFER,      // anything else: connection, TLS, protocol, bad address
};

struct HttpError {
    HttpErrorKind kind = HttpErrorKind::TRANSFER;
    std::string message;
    bool head_received = false;  // the final answer's head had reached the caller
};

// The client's text for an answer that is not a success: HTTP_STATUS_TEXT with the status and
// the address that answered, less its user name, password, query and fragment (a signed download
// address carries its key in the query); HTTP_STATUS_BARE_TEXT when the address does not parse.
// Any thread.
std::string http_status_error_text(long status, std::string_view url);

class HttpClient {
  public:
    // The final answer's head: true reads the body, false ends the request successfully now,
    // a text fails it (HttpErrorKind::CALLBACK).
    using HeadHandler = std::function<std::expected<bool, std::string>(const HttpHead&)>;
    // One piece of the body; a text fails the request (HttpErrorKind::CALLBACK).
    using DataHandler = std::function<std::expected<void, std::string>(std::string_view)>;

    struct Response {
        HttpHead head;
        std::string body;
    };

    // Makes a client; fails with HTTP_CLIENT_START_TEXT when it cannot be made. Any thread; one
    // client serves one thread at a time.
    static std::expected<HttpClient, std::string> create(HttpClientOptions options,
                                                         RedirectPolicy policy = {});
    HttpClient(HttpClient&&) noexcept;
    HttpClient& operator=(HttpClient&&) noexcept;
    ~HttpClient();

    // Sends `request` and streams the final answer to the handlers. Blocking. Failure messages:
    // HTTP_BAD_HEADER_TEXT, HTTP_ADDRESS_INVALID_TEXT, HTTP_HEAD_TIMEOUT_TEXT,
    // HTTP_BODY_TIMEOUT_TEXT, HTTP_NO_ANSWER_TEXT, HTTP_REDIRECT_INVALID_TEXT, libcurl's failure
    // in words (detail::curl_error_text), or the handler's or the policy's own text.
    std::expected<HttpHead, HttpError> stream(const HttpRequest& request,
                                              const HeadHandler& on_head,
                                              const DataHandler& on_data);

    // Sends `request` and collects the body, failing (Callback, HTTP_BODY_TOO_LARGE_TEXT with
    // the limit) past `max_body` bytes. Any
    // status is a success here; the caller judges it. Blocking.
    std::expected<Response, HttpError> fetch(const HttpRequest& request, std::size_t max_body);

  private:
    struct Impl;
    explicit HttpClient(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// ---------------------------------------------------------------- texts

inline constexpr std::string_view HTTP_CLIENT_START_TEXT =
    "não foi possível iniciar o cliente HTTP";
inline constexpr std::string_view HTTP_BAD_HEADER_TEXT = "cabeçalho de requisição inválido";
inline constexpr std::string_view HTTP_ADDRESS_INVALID_TEXT = "endereço inválido";
inline constexpr std::string_view HTTP_HEAD_TIMEOUT_TEXT =
    "o servidor não respondeu dentro do tempo limite";
inline constexpr std::string_view HTTP_BODY_TIMEOUT_TEXT =
    "a resposta não terminou dentro do tempo limite";
inline constexpr std::string_view HTTP_NO_ANSWER_TEXT = "o servidor não enviou resposta";
inline constexpr std::string_view HTTP_REDIRECT_INVALID_TEXT =
    "o servidor redirecionou para um endereço inválido";
inline constexpr std::string_view HTTP_BODY_TOO_LARGE_TEXT = "resposta maior que {} bytes";
inline constexpr std::string_view HTTP_STATUS_TEXT = "o servidor respondeu HTTP {} ({})";
inline constexpr std::string_view HTTP_STATUS_BARE_TEXT = "o servidor respondeu HTTP {}";

}  // namespace velmo::platform
