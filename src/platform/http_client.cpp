// The HTTP client over libcurl. Redirects are followed here, one request per address, so the
// caller's policy sees every hop; libcurl's own following and environment lookups are off.
#include "platform/http_client.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <mutex>

#include "platform/curl_error_text.hpp"
#include "text/unicode.hpp"

namespace velmo::platform {

namespace {

// Runs curl_global_init once per process, whichever thread calls create first; concurrent callers
// wait on the once_flag until it has finished, so curl_easy_init in create never runs before it.
void global_init() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Returns the first name whose value is present and non-empty, so a variable set to an empty text
// counts as unset and the search moves on: with https_proxy="" and HTTPS_PROXY="p:8080" the result
// is "p:8080".
std::optional<std::string> first_set(const Environment& env,
                                     std::initializer_list<std::string_view> names) {
    for (auto name : names) {
        auto value = env.get(name);
        if (value && !value->empty()) return value;
    }
    return std::nullopt;
}

// Strips spaces and tabs from the front but also CR and LF from the back, so the Location line's
// remainder " /next\r\n" becomes "/next".
std::string trim_ascii(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() &&
           (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
        s.remove_suffix(1);
    return std::string(s);
}

// Only `s` is lowered, so `prefix` must already be lowercase ASCII, as "location:" is; an empty
// prefix always matches.
bool starts_with_nocase(std::string_view s, std::string_view prefix) {
    if (s.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        char a = s[i];
        if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
        if (a != prefix[i]) return false;
    }
    return true;
}

// The token characters of RFC 9110, which a header name is made of.
bool is_token_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

using SteadyClock = std::chrono::steady_clock;

// What one perform of one address saw.
struct Exchange {
    const HttpClient::HeadHandler* on_head = nullptr;
    const HttpClient::DataHandler* on_data = nullptr;
    CURL* curl = nullptr;
    bool follow_redirects = false;
    std::string url;
    // Status of the answer currently being read; each status line resets it, so after a 100
    // Continue it holds the later final code.
    long status = 0;
    std::optional<std::string> location;
    // Set only when the final head is a redirect to follow; stream then resolves `location`
    // instead of returning.
    bool redirect = false;
    // Also picks which phase limit on_progress applies, and tells the caller in HttpError whether
    // the head had been handed over.
    bool head_delivered = false;
    bool stop = false;
    std::optional<std::string> handler_error;
    HttpHead head;
    // The phase limits: when the current phase began, and which one ran out.
    std::chrono::milliseconds head_timeout{0};
    std::chrono::milliseconds body_timeout{0};
    SteadyClock::time_point phase_start;
    std::optional<HttpErrorKind> phase_timeout;
};

// libcurl calls this repeatedly during perform; returning nonzero aborts the transfer. Example:
// head_timeout 5000 ms with no head 5.2 s after phase_start gives HEAD_TIMEOUT; once the head is
// delivered, on_header resets phase_start, so the body limit counts from there.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* ex = static_cast<Exchange*>(user);
    const auto limit = ex->head_delivered ? ex->body_timeout : ex->head_timeout;
    if (limit.count() > 0 && SteadyClock::now() - ex->phase_start >= limit) {
        ex->phase_timeout =
            ex->head_delivered ? HttpErrorKind::BODY_TIMEOUT : HttpErrorKind::HEAD_TIMEOUT;
        return 1;
    }
    return 0;
}

// libcurl calls this once per header line, the status line and the blank line ending each head
// included; returning anything other than `bytes` aborts the transfer.
size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto* ex = static_cast<Exchange*>(user);
    const size_t bytes = size * count;
    std::string_view line(data, bytes);
    // Parses the code after the first space: "HTTP/1.1 302 Found\r\n" has its space at index 8 and
    // yields 302; a line without a space leaves status 0.
    if (line.starts_with("HTTP/")) {
        // A new answer begins (an interim 1xx answer may come first).
        ex->status = 0;
        ex->location.reset();
        auto space = line.find(' ');
        if (space != std::string_view::npos) {
            long code = 0;
            for (std::size_t i = space + 1; i < line.size() && line[i] >= '0' && line[i] <= '9';
                 ++i)
                code = code * 10 + (line[i] - '0');
            ex->status = code;
        }
        return bytes;
    }
    // substr(9) skips the nine characters of "location:"; a later Location line in the same head
    // replaces an earlier one.
    if (starts_with_nocase(line, "location:")) {
        ex->location = trim_ascii(line.substr(9));
        return bytes;
    }
    // Every other header line is accepted and ignored; only the blank line that ends a head goes
    // on.
    if (line != "\r\n" && line != "\n") return bytes;
    // End of one answer's head.
    if (ex->status >= 100 && ex->status < 200) return bytes;
    const bool is_redirect = ex->status == 301 || ex->status == 302 || ex->status == 303 ||
                             ex->status == 307 || ex->status == 308;
    // A 3xx without Location, or any 3xx when no policy was given, falls through and is delivered
    // as the final answer.
    if (ex->follow_redirects && is_redirect && ex->location) {
        ex->redirect = true;
        return bytes;
    }
    ex->head.status = ex->status;
    ex->head.url = ex->url;
    // libcurl reports -1 when the length is unknown, leaving content_length empty.
    curl_off_t length = -1;
    if (curl_easy_getinfo(ex->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK &&
        length >= 0)
        ex->head.content_length = static_cast<std::uint64_t>(length);
    // On a handler error, returning 0 aborts the perform; stream checks handler_error before
    // libcurl's code, so the handler's text wins.
    auto decision = (*ex->on_head)(ex->head);
    if (!decision) {
        ex->handler_error = std::move(decision.error());
        return 0;
    }
    // Set before the decision is read, so a head that ends the request early (false) still counts
    // as received, and the body clock starts here.
    ex->head_delivered = true;
    ex->phase_start = SteadyClock::now();
    if (!*decision) {
        ex->stop = true;
        return 0;
    }
    return bytes;
}

// Bytes of a redirect's body, or any arriving before a head is delivered, are swallowed by
// returning their full count so the transfer is not aborted.
size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto* ex = static_cast<Exchange*>(user);
    const size_t bytes = size * count;
    if (ex->redirect || !ex->head_delivered) return bytes;  // a redirect's body is dropped
    auto fed = (*ex->on_data)(std::string_view(data, bytes));
    if (!fed) {
        ex->handler_error = std::move(fed.error());
        return 0;
    }
    return bytes;
}

}  // namespace

// The explicit length 3 makes the NUL one of the searched characters; a plain literal would end
// before it. Example: value "a\r\nX: y" fails.
bool is_valid_http_header(std::string_view name, std::string_view value) {
    return !name.empty() && std::all_of(name.begin(), name.end(), is_token_char) &&
           value.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

// An address that does not parse still yields a text, just without the address: status 404 gives
// the bare text with 404.
std::string http_status_error_text(long status, std::string_view url) {
    auto shown = parse_url(url);
    if (!shown) return text::fill(HTTP_STATUS_BARE_TEXT, status);
    shown->username.clear();
    shown->password.clear();
    shown->query.reset();
    shown->fragment.reset();
    return text::fill(HTTP_STATUS_TEXT, status, shown->href());
}

// Owns the one easy handle reused by every request of this client; the unique_ptr moves with
// HttpClient, so the handle is cleaned up exactly once.
struct HttpClient::Impl {
    HttpClientOptions options;
    RedirectPolicy policy;
    CURL* curl = nullptr;
    ~Impl() {
        if (curl) curl_easy_cleanup(curl);
    }
};

HttpClient::HttpClient(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
HttpClient::HttpClient(HttpClient&&) noexcept = default;
HttpClient& HttpClient::operator=(HttpClient&&) noexcept = default;
HttpClient::~HttpClient() = default;

std::expected<HttpClient, std::string> HttpClient::create(HttpClientOptions options,
                                                          RedirectPolicy policy) {
    global_init();
    auto impl = std::make_unique<Impl>();
    impl->curl = curl_easy_init();
    if (impl->curl == nullptr) return std::unexpected(std::string(HTTP_CLIENT_START_TEXT));
    impl->options = std::move(options);
    impl->policy = std::move(policy);
    return HttpClient(std::move(impl));
}

// Headers and token are checked once, before any connection; the loop then performs one address
// per pass and ends only through a return, so the policy bounds the chain's length.
std::expected<HttpHead, HttpError> HttpClient::stream(const HttpRequest& request,
                                                      const HeadHandler& on_head,
                                                      const DataHandler& on_data) {
    const HttpClientOptions& opt = impl_->options;
    CURL* curl = impl_->curl;
    const bool headers_valid =
        std::all_of(
            request.headers.begin(), request.headers.end(),
            [](const auto& header) { return is_valid_http_header(header.first, header.second); }) &&
        (!request.bearer_token || is_valid_http_header("Authorization", *request.bearer_token));
    if (!headers_valid)
        return std::unexpected(
            HttpError{HttpErrorKind::BAD_HEADER, std::string(HTTP_BAD_HEADER_TEXT)});
    std::string current = request.url;
    for (int requested = 1;; ++requested) {
        auto target = parse_url(current);
        if (!target) {
            return std::unexpected(
                HttpError{HttpErrorKind::TRANSFER, std::string(HTTP_ADDRESS_INVALID_TEXT)});
        }

        // Clears every option of the previous hop (body, method, callbacks pointing at the last
        // Exchange) while libcurl keeps its open connections for reuse.
        curl_easy_reset(curl);
        curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(curl, CURLOPT_URL, current.c_str());
        // Following is off so each 3xx reaches on_header and the policy; the redirect protocol
        // list is still set to the same schemes.
        curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
        curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, opt.protocols.c_str());
        curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, opt.protocols.c_str());
        if (!opt.user_agent.empty())
            curl_easy_setopt(curl, CURLOPT_USERAGENT, opt.user_agent.c_str());
        curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS,
                         static_cast<long>(opt.connect_timeout.count()));
        curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(opt.total_timeout.count()));
        if (opt.ca_file) curl_easy_setopt(curl, CURLOPT_CAINFO, opt.ca_file->c_str());
        curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, 262144L);
        // Keeps the proxy's own CONNECT answer away from on_header, which would otherwise take its
        // status line as the server's answer.
        curl_easy_setopt(curl, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);

        // Proxies come from the snapshot only; an empty text turns libcurl's own lookup off.
        std::optional<std::string> proxy;
        // Example: for an https target with only ALL_PROXY set, the https pair finds nothing and
        // ALL_PROXY is used; with none set the empty text disables any proxy.
        if (target->scheme == "https") {
            proxy = first_set(opt.environment, {"https_proxy", "HTTPS_PROXY"});
        } else {
            proxy = first_set(opt.environment, {"http_proxy", "HTTP_PROXY"});
        }
        if (!proxy) proxy = first_set(opt.environment, {"all_proxy", "ALL_PROXY"});
        std::string proxy_text = proxy.value_or("");
        std::string no_proxy = first_set(opt.environment, {"no_proxy", "NO_PROXY"}).value_or("");
        curl_easy_setopt(curl, CURLOPT_PROXY, proxy_text.c_str());
        curl_easy_setopt(curl, CURLOPT_NOPROXY, no_proxy.c_str());

        // curl_slist_append copies each line, and the list is freed right after perform, once
        // libcurl no longer reads it.
        struct curl_slist* headers = nullptr;
        std::vector<std::string> lines;
        for (const auto& [name, value] : request.headers) lines.push_back(name + ": " + value);
        if (request.bearer_token) lines.push_back("Authorization: Bearer " + *request.bearer_token);
        if (request.json_body) lines.push_back("Content-Type: application/json");
        // An empty value removes libcurl's own "Expect: 100-continue" for larger bodies.
        lines.emplace_back("Expect:");
        for (const auto& line : lines) headers = curl_slist_append(headers, line.c_str());
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);

        // Body and method go only with the first address; because of the reset, every followed
        // hop, whatever its 3xx code, is a plain GET without body.
        const bool first = requested == 1;
        if (request.json_body && first) {
            curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE,
                             static_cast<curl_off_t>(request.json_body->size()));
            curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.json_body->data());
        }
        if (first && request.method != "GET" && request.method != "POST") {
            curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
        } else if (first && request.method == "POST" && !request.json_body) {
            curl_easy_setopt(curl, CURLOPT_POST, 1L);
            curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, 0L);
        }

        // Lives on the stack for this pass only; libcurl holds pointers to it just until perform
        // returns and the next reset clears them.
        Exchange ex;
        ex.on_head = &on_head;
        ex.on_data = &on_data;
        ex.curl = curl;
        ex.follow_redirects = static_cast<bool>(impl_->policy);
        ex.url = target->href();
        ex.head_timeout = opt.head_timeout;
        ex.body_timeout = opt.body_timeout;
        ex.phase_start = SteadyClock::now();
        // The progress callback is installed only when a phase limit is set; otherwise progress
        // calls stay off after the reset.
        if (opt.head_timeout.count() > 0 || opt.body_timeout.count() > 0) {
            curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, on_progress);
            curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &ex);
            curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
        }
        curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
        curl_easy_setopt(curl, CURLOPT_HEADERDATA, &ex);
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &ex);

        CURLcode rc = curl_easy_perform(curl);
        curl_slist_free_all(headers);

        // The order matters: a handler error, an early stop and a phase timeout all abort the
        // perform and leave a nonzero rc, so they are checked before rc and each keeps its own
        // meaning; a stop is a success.
        if (ex.handler_error) {
            return std::unexpected(
                HttpError{HttpErrorKind::CALLBACK, *ex.handler_error, ex.head_delivered});
        }
        if (ex.stop) return ex.head;
        if (ex.phase_timeout) {
            const bool head = *ex.phase_timeout == HttpErrorKind::HEAD_TIMEOUT;
            return std::unexpected(
                HttpError{*ex.phase_timeout,
                          std::string(head ? HTTP_HEAD_TIMEOUT_TEXT : HTTP_BODY_TIMEOUT_TEXT),
                          ex.head_delivered});
        }
        if (rc != CURLE_OK) {
            long os_errno = 0;
            curl_easy_getinfo(curl, CURLINFO_OS_ERRNO, &os_errno);
            std::string text = detail::curl_error_text(rc, os_errno);
            // libcurl's own timeout code covers the connect and total limits; every other failure
            // counts as TRANSFER.
            auto kind =
                rc == CURLE_OPERATION_TIMEDOUT ? HttpErrorKind::TIMEOUT : HttpErrorKind::TRANSFER;
            return std::unexpected(HttpError{kind, std::move(text), ex.head_delivered});
        }
        if (!ex.redirect) {
            // The perform succeeded, yet no final head reached on_head, as when the server closed
            // after nothing or only interim answers.
            if (!ex.head_delivered) {
                return std::unexpected(
                    HttpError{HttpErrorKind::TRANSFER, std::string(HTTP_NO_ANSWER_TEXT), false});
            }
            return ex.head;
        }
        auto next = parse_url(*ex.location, &*target);
        if (!next) {
            // The address is not shown: the server chose it, and it may carry a key.
            return std::unexpected(
                HttpError{HttpErrorKind::REDIRECT, std::string(HTTP_REDIRECT_INVALID_TEXT)});
        }
        // `requested` counts the addresses asked so far, this one included, so the first redirect
        // is judged with 1.
        auto allowed = impl_->policy(*next, requested);
        if (!allowed) return std::unexpected(HttpError{HttpErrorKind::REDIRECT, allowed.error()});
        current = next->href();
    }
}

// on_head always reads on; the size check runs before each append, so the body never exceeds
// max_body. Example: max_body 10, 8 bytes held, a 3-byte piece gives 11 > 10 and fails; with
// max_body 0 only an empty body succeeds.
std::expected<HttpClient::Response, HttpError> HttpClient::fetch(const HttpRequest& request,
                                                                 std::size_t max_body) {
    Response response;
    auto head = stream(
        request, [](const HttpHead&) -> std::expected<bool, std::string> { return true; },
        [&](std::string_view piece) -> std::expected<void, std::string> {
            if (response.body.size() + piece.size() > max_body) {
                return std::unexpected(text::fill(HTTP_BODY_TOO_LARGE_TEXT, max_body));
            }
            response.body.append(piece);
            return {};
        });
    if (!head) return std::unexpected(std::move(head.error()));
    response.head = std::move(*head);
    return response;
}

}  // namespace velmo::platform
