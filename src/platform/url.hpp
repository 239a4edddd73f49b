// URLs parsed and written by the WHATWG URL Standard, for the forms the application meets:
// http and https addresses (IDNA host names through ICU, IPv4 in every numeric form, IPv6,
// ports, paths with dot segments, percent-encoding) and other schemes with opaque hosts or
// opaque paths. The "file" scheme is not supported: nothing here uses it.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmo::platform {

struct Url {
    std::string scheme;                 // lower case, without the ':'
    std::string username;               // percent-encoded
    std::string password;               // percent-encoded
    std::optional<std::string> host;    // serialised host ("[::1]" for IPv6); nullopt = no host
    std::optional<std::uint16_t> port;  // nullopt when absent or the scheme's default
    std::vector<std::string> path;      // segments of a hierarchical path
    std::optional<std::string> opaque_path;  // set for "scheme:text" forms instead of `path`
    std::optional<std::string> query;        // without the '?'; "" for a lone '?'
    std::optional<std::string> fragment;     // without the '#'; "" for a lone '#'

    // Whether the scheme is one of the standard's special schemes (http, https, ws, wss, ftp).
    bool is_special() const;
    // The path as written in the URL ("/a/b", or the opaque path).
    std::string pathname() const;
    // The whole serialisation (what JavaScript's `URL.href` gives).
    std::string href() const;
    // "scheme://host[:port]" for special schemes with a host, else "null".
    std::string origin() const;
    // The port, or the scheme's default port when none is written; nullopt when neither.
    std::optional<std::uint16_t> effective_port() const;
};

// The default port of a special scheme (80 for http, 443 for https, ...), else nullopt.
std::optional<std::uint16_t> default_port(std::string_view scheme);

// Parses `input` (UTF-8) as an absolute URL, or relative to `base` when given. Leading and
// trailing C0 controls and spaces are removed and tabs and line feeds dropped, as the standard
// says. Fails with "Invalid URL" (or "Invalid URL: <reason>"), also for invalid UTF-8 and for
// the "file" scheme. Any thread.
std::expected<Url, std::string> parse_url(std::string_view input, const Url* base = nullptr);

}  // namespace velmo::platform
