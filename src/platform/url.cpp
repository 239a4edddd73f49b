// The WHATWG basic URL parser (without the "file" scheme and without state overrides) and the
// URL serialiser. The parser walks bytes: a byte of a multi-byte UTF-8 sequence is always in
// the C0-control percent-encode set, so encoding byte by byte equals encoding code points.
#include "platform/url.hpp"

#include <unicode/uidna.h>

#include <array>
#include <cstdio>
#include <utility>

#include "text/unicode.hpp"

namespace velmo::platform {

namespace {

// Every failure text starts with this, e.g. "Invalid URL: port out of range".
constexpr std::string_view INVALID = "Invalid URL";

std::unexpected<std::string> fail(std::string_view reason = {}) {
    if (reason.empty()) return std::unexpected(std::string(INVALID));
    return std::unexpected(std::string(INVALID) + ": " + std::string(reason));
}

bool is_alpha(int c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_digit(int c) {
    return c >= '0' && c <= '9';
}
bool is_hex(int c) {
    return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
// The caller must have checked is_hex first; for any other byte the value is meaningless.
int hex_value(int c) {
    if (is_digit(c)) return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return c - 'A' + 10;
}
// Lower-cases ASCII only, so the result does not depend on the locale and UTF-8 bytes are left
// untouched.
char lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}
std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = lower(c);
    return out;
}

// Percent-encode sets, as predicates over one byte.
enum class EncodeSet { C0, FRAGMENT, QUERY, SPECIAL_QUERY, PATH, USERINFO };

// Bytes below 0x20 or above 0x7E (DEL and every non-ASCII byte) are encoded in every set. Each set
// then adds its own printable bytes, and the userinfo set is the widest.
bool in_set(unsigned char c, EncodeSet set) {
    if (c < 0x20 || c > 0x7E) return true;
    switch (set) {
        case EncodeSet::C0:
            return false;
        case EncodeSet::FRAGMENT:
            return c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
        case EncodeSet::QUERY:
            return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
        case EncodeSet::SPECIAL_QUERY:
            return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>' || c == '\'';
        case EncodeSet::PATH:
            return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>' || c == '?' ||
                   c == '`' || c == '{' || c == '}';
        case EncodeSet::USERINFO:
            return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>' || c == '?' ||
                   c == '`' || c == '{' || c == '}' || c == '/' || c == ':' || c == ';' ||
                   c == '=' || c == '@' || (c >= '[' && c <= '^') || c == '|';
    }
    return false;
}

// Encodes with upper-case hex digits, e.g. a space becomes "%20" and byte 0xC3 becomes "%C3".
void append_encoded(std::string& out, unsigned char c, EncodeSet set) {
    if (!in_set(c, set)) {
        out.push_back(static_cast<char>(c));
        return;
    }
    static constexpr char HEX[] = "0123456789ABCDEF";
    out.push_back('%');
    out.push_back(HEX[c >> 4]);
    out.push_back(HEX[c & 15]);
}

std::string encode(std::string_view s, EncodeSet set) {
    std::string out;
    for (char c : s) append_encoded(out, static_cast<unsigned char>(c), set);
    return out;
}

// Only a '%' followed by two hex digits is decoded; anything else, such as a final "%4" or "%zz",
// is kept as it stands. Example: "a%2Eb" becomes "a.b".
std::string percent_decode(std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && i + 2 < s.size() && is_hex(s[i + 1]) && is_hex(s[i + 2])) {
            out.push_back(static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2])));
            i += 2;
        } else {
            out.push_back(s[i]);
        }
    }
    return out;
}

// Bytes that may not appear in an opaque host (one of a non-special scheme); '%' is allowed there.
bool forbidden_host_byte(unsigned char c) {
    switch (c) {
        case 0x00:
        case '\t':
        case '\n':
        case '\r':
        case ' ':
        case '#':
        case '/':
        case ':':
        case '<':
        case '>':
        case '?':
        case '@':
        case '[':
        case '\\':
        case ']':
        case '^':
        case '|':
            return true;
        default:
            return false;
    }
}

// Domains also forbid every C0 control, '%' and DEL; this is checked after decoding and after IDNA
// mapping.
bool forbidden_domain_byte(unsigned char c) {
    return forbidden_host_byte(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

// There is always at least one part: "" gives one empty part, "a..b" gives "a", "" and "b", and a
// trailing dot gives a final empty part.
std::vector<std::string_view> split_dots(std::string_view s) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
        std::size_t dot = s.find('.', start);
        if (dot == std::string_view::npos) {
            parts.push_back(s.substr(start));
            return parts;
        }
        parts.push_back(s.substr(start, dot - start));
        start = dot + 1;
    }
}

// An IPv4 part in decimal, octal (leading 0) or hexadecimal (0x); saturates on overflow.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view s) {
    // An empty part, as from "1..2", is not a number.
    if (s.empty()) return std::nullopt;
    int radix = 10;
    if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        radix = 16;
        s.remove_prefix(2);
    } else if (s.size() >= 2 && s[0] == '0') {
        radix = 8;
        s.remove_prefix(1);
    }
    // A bare "0x" prefix counts as zero.
    if (s.empty()) return 0;
    std::uint64_t value = 0;
    for (char c : s) {
        int digit;
        if (radix == 16 && is_hex(c)) {
            digit = hex_value(c);
        } else if (radix == 10 && is_digit(c)) {
            digit = c - '0';
        } else if (radix == 8 && c >= '0' && c <= '7') {
            digit = c - '0';
        } else {
            return std::nullopt;
        }
        // Once value exceeds UINT64_MAX >> 8 it is pinned to a large constant instead of being
        // multiplied again, so the product cannot wrap; parse_ipv4 rejects any part that large.
        if (value > (UINT64_MAX >> 8)) {
            value = UINT64_MAX >> 4;  // far past any valid part; keeps the check below simple
        } else {
            value = value * static_cast<std::uint64_t>(radix) + static_cast<std::uint64_t>(digit);
        }
    }
    return value;
}

// Decides whether a host must be parsed as IPv4. After one trailing empty part is dropped, the
// last part must be all decimal digits or a valid IPv4 number. Example: "example.com" does not end
// in a number; "1.2.3.4." and "foo.0x7f" do, and "." and "" do not.
bool ends_in_number(std::string_view s) {
    auto parts = split_dots(s);
    if (parts.back().empty()) {
        if (parts.size() == 1) return false;
        parts.pop_back();
    }
    std::string_view last = parts.back();
    if (!last.empty()) {
        bool digits = true;
        for (char c : last) digits = digits && is_digit(c);
        if (digits) return true;
    }
    return parse_ipv4_number(last).has_value();
}

std::expected<std::string, std::string> parse_ipv4(std::string_view s) {
    auto parts = split_dots(s);
    if (parts.back().empty() && parts.size() > 1) parts.pop_back();
    if (parts.size() > 4) return fail("IPv4 address with more than four parts");
    std::vector<std::uint64_t> numbers;
    for (auto part : parts) {
        auto n = parse_ipv4_number(part);
        if (!n) return fail("invalid IPv4 address");
        numbers.push_back(*n);
    }
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
        if (numbers[i] > 255) return fail("invalid IPv4 address");
    }
    std::uint64_t limit = 1;
    for (std::size_t i = 0; i < 5 - numbers.size(); ++i) limit *= 256;
    if (numbers.back() >= limit) return fail("invalid IPv4 address");
    std::uint64_t address = numbers.back();
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
        std::uint64_t factor = 1;
        for (std::size_t k = 0; k < 3 - i; ++k) factor *= 256;
        address += numbers[i] * factor;
    }
    return std::to_string((address >> 24) & 255) + "." + std::to_string((address >> 16) & 255) +
           "." + std::to_string((address >> 8) & 255) + "." + std::to_string(address & 255);
}

// Reads up to eight 16-bit pieces, with at most one "::" whose position compress records, and an
// optional dotted IPv4 tail that fills the last two pieces. The result is serialised again in
// bracketed canonical form.
std::expected<std::string, std::string> parse_ipv6(std::string_view in) {
    std::array<std::uint16_t, 8> address{};
    int piece = 0;
    int compress = -1;
    std::size_t p = 0;
    const std::size_t n = in.size();
    // -1 stands for past the end, which matches no byte class.
    auto at = [&](std::size_t i) -> int { return i < n ? static_cast<unsigned char>(in[i]) : -1; };
    // A leading ':' is valid only as the start of "::"; compress then marks where the zero run
    // goes, so "::1" ends with 1 in the last piece.
    if (at(p) == ':') {
        if (at(p + 1) != ':') return fail("invalid IPv6 address");
        p += 2;
        ++piece;
        compress = piece;
    }
    while (p < n) {
        // A ninth piece is an error.
        if (piece == 8) return fail("invalid IPv6 address");
        if (at(p) == ':') {
            // A second "::" is an error.
            if (compress != -1) return fail("invalid IPv6 address");
            ++p;
            ++piece;
            compress = piece;
            continue;
        }
        unsigned value = 0;
        std::size_t length = 0;
        // Takes at most four hex digits per piece; a fifth digit then fails below as an unexpected
        // byte.
        while (length < 4 && is_hex(at(p))) {
            value = value * 16 + static_cast<unsigned>(hex_value(at(p)));
            ++p;
            ++length;
        }
        // A '.' after digits means those digits began an IPv4 tail, so p steps back over them to
        // read them as decimal; at most six pieces may come before the tail.
        if (at(p) == '.') {
            if (length == 0) return fail("invalid IPv6 address");
            p -= length;
            if (piece > 6) return fail("invalid IPv6 address");
            int numbers_seen = 0;
            while (p < n) {
                int ipv4_piece = -1;
                if (numbers_seen > 0) {
                    // Each number after the first needs a '.' before it, and at most four numbers
                    // are allowed.
                    if (at(p) == '.' && numbers_seen < 4) {
                        ++p;
                    } else {
                        return fail("invalid IPv6 address");
                    }
                }
                if (!is_digit(at(p))) return fail("invalid IPv6 address");
                while (is_digit(at(p))) {
                    int number = at(p) - '0';
                    if (ipv4_piece == -1) {
                        ipv4_piece = number;
                    } else if (ipv4_piece == 0) {
                        return fail("invalid IPv6 address");
                    } else {
                        ipv4_piece = ipv4_piece * 10 + number;
                    }
                    if (ipv4_piece > 255) return fail("invalid IPv6 address");
                    ++p;
                }
                address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + ipv4_piece);
                ++numbers_seen;
                if (numbers_seen == 2 || numbers_seen == 4) ++piece;
            }
            if (numbers_seen != 4) return fail("invalid IPv6 address");
            break;
        } else if (at(p) == ':') {
            ++p;
            // A ':' that ends the input, as in "1:", is an error.
            if (p >= n) return fail("invalid IPv6 address");
        } else if (p < n) {
            return fail("invalid IPv6 address");
        }
        address[piece] = static_cast<std::uint16_t>(value);
        ++piece;
    }
    // Moves the pieces that follow the "::" to the end of the address, leaving zeros in the gap.
    // Example: "1::2" reads pieces 1 and 2 with compress 1, then address[7] and address[1] are
    // swapped, giving 1,0,0,0,0,0,0,2.
    if (compress != -1) {
        int swaps = piece - compress;
        piece = 7;
        while (piece != 0 && swaps > 0) {
            std::swap(address[piece], address[compress + swaps - 1]);
            --piece;
            --swaps;
        }
    } else if (piece != 8) {
        return fail("invalid IPv6 address");
    }
    // Serialise: the first longest run of two or more zero pieces becomes "::".
    int best_start = -1, best_len = 1;
    // The strict '>' keeps the first of equally long runs, e.g. in 1:0:0:2:0:0:3:4 the run
    // starting at piece 1 wins.
    for (int i = 0; i < 8;) {
        if (address[i] != 0) {
            ++i;
            continue;
        }
        int j = i;
        while (j < 8 && address[j] == 0) ++j;
        if (j - i > best_len) {
            best_start = i;
            best_len = j - i;
        }
        i = j;
    }
    std::string out = "[";
    bool ignore0 = false;
    for (int i = 0; i < 8; ++i) {
        if (ignore0 && address[i] == 0) continue;
        ignore0 = false;
        // The run is written as "::" at the start, or else as one more ':' after the separator
        // already written; ignore0 then skips the rest of the run. Example: 1,0,0,0,0,0,0,2
        // serialises as "[1::2]".
        if (best_start == i) {
            out += (i == 0) ? "::" : ":";
            ignore0 = true;
            continue;
        }
        char buf[8];
        // Lower-case hex without leading zeros.
        std::snprintf(buf, sizeof buf, "%x", static_cast<unsigned>(address[i]));
        out += buf;
        if (i != 7) out += ':';
    }
    out += ']';
    return out;
}

// UTS #46 ToASCII with the standard's flags (CheckHyphens and VerifyDnsLength off).
std::expected<std::string, std::string> domain_to_ascii(const std::string& domain) {
    // ASCII-only names with no "xn--" label are only lower-cased and skip ICU; all other names go
    // through ICU's UTS #46 conversion.
    bool plain = true;
    for (char c : domain) plain = plain && static_cast<unsigned char>(c) < 0x80;
    if (plain) {
        std::string low = lower(domain);
        bool has_ace = low.rfind("xn--", 0) == 0 || low.find(".xn--") != std::string::npos;
        if (!has_ace) return low;
    }
    UErrorCode status = U_ZERO_ERROR;
    // One converter for the process; ICU allows concurrent use of a UIDNA object.
    static UIDNA* idna = uidna_openUTS46(
        UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII, &status);
    // The static is initialised only once, so if opening failed, idna stays null and every
    // non-ASCII or "xn--" host fails.
    if (idna == nullptr) return fail("IDNA unavailable");
    // Starts with a guess of four bytes per input byte plus slack. On overflow ICU reports the
    // needed length in len, and the conversion is repeated with a buffer of exactly that size.
    std::string out(domain.size() * 4 + 64, '\0');
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    status = U_ZERO_ERROR;
    int32_t len =
        uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<int32_t>(domain.size()), out.data(),
                               static_cast<int32_t>(out.size()), &info, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
        out.assign(static_cast<std::size_t>(len), '\0');
        status = U_ZERO_ERROR;
        info = UIDNA_INFO_INITIALIZER;
        len = uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<int32_t>(domain.size()),
                                     out.data(), static_cast<int32_t>(out.size()), &info, &status);
    }
    if (U_FAILURE(status)) return fail("invalid host name");
    // These errors are tolerated because of the flags named above; any other reported error
    // rejects the host.
    constexpr uint32_t IGNORED = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                 UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                 UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;
    if ((info.errors & ~IGNORED) != 0) return fail("invalid host name");
    out.resize(static_cast<std::size_t>(len));
    // A name that maps to nothing is rejected.
    if (out.empty()) return fail("empty host");
    return out;
}

std::expected<std::string, std::string> parse_host(std::string_view input, bool not_special) {
    if (!input.empty() && input.front() == '[') {
        if (input.back() != ']' || input.size() < 2) return fail("invalid IPv6 address");
        return parse_ipv6(input.substr(1, input.size() - 2));
    }
    if (not_special) {
        for (char c : input) {
            if (forbidden_host_byte(static_cast<unsigned char>(c))) return fail("invalid host");
        }
        return encode(input, EncodeSet::C0);
    }
    std::string domain = percent_decode(input);
    if (!text::is_valid_utf8(domain)) return fail("invalid host");
    auto ascii = domain_to_ascii(domain);
    if (!ascii) return ascii;
    for (char c : *ascii) {
        if (forbidden_domain_byte(static_cast<unsigned char>(c))) return fail("invalid host");
    }
    if (ends_in_number(*ascii)) return parse_ipv4(*ascii);
    return ascii;
}

// Matches "." and "%2e" in any case.
bool is_single_dot(std::string_view s) {
    return s == "." || lower(s) == "%2e";
}
// Matches "..", with either dot possibly written as "%2e", in any case.
bool is_double_dot(std::string_view s) {
    std::string l = lower(s);
    return l == ".." || l == ".%2e" || l == "%2e." || l == "%2e%2e";
}

enum class State {
    SCHEME_START,
    SCHEME,
    NO_SCHEME,
    SPECIAL_RELATIVE_OR_AUTHORITY,
    PATH_OR_AUTHORITY,
    RELATIVE,
    RELATIVE_SLASH,
    SPECIAL_AUTHORITY_SLASHES,
    SPECIAL_AUTHORITY_IGNORE_SLASHES,
    AUTHORITY,
    HOST,
    PORT,
    PATH_START,
    PATH,
    OPAQUE_PATH,
    QUERY,
    FRAGMENT,
};

// "file" counts as special here, and is_special relies on that.
bool special_scheme(std::string_view s) {
    return s == "http" || s == "https" || s == "ws" || s == "wss" || s == "ftp" || s == "file";
}

}  // namespace

// Schemes without a default port get nullopt, so a URL of such a scheme keeps any port it names.
std::optional<std::uint16_t> default_port(std::string_view scheme) {
    if (scheme == "http" || scheme == "ws") return 80;
    if (scheme == "https" || scheme == "wss") return 443;
    if (scheme == "ftp") return 21;
    return std::nullopt;
}

bool Url::is_special() const {
    return special_scheme(scheme);
}

// A list path puts a '/' before each segment: no segments give "", and one empty segment gives
// "/".
std::string Url::pathname() const {
    if (opaque_path) return *opaque_path;
    std::string out;
    for (const auto& segment : path) {
        out += '/';
        out += segment;
    }
    return out;
}

// Userinfo is written only when the username or the password is non-empty, and the ':' only for a
// non-empty password.
std::string Url::href() const {
    std::string out = scheme + ":";
    if (host) {
        out += "//";
        if (!username.empty() || !password.empty()) {
            out += username;
            if (!password.empty()) out += ":" + password;
            out += '@';
        }
        out += *host;
        if (port) out += ":" + std::to_string(*port);
    } else if (!opaque_path && path.size() > 1 && path[0].empty()) {
        out += "/.";
    }
    out += pathname();
    if (query) out += "?" + *query;
    if (fragment) out += "#" + *fragment;
    return out;
}

// Non-special URLs and URLs without a host have the opaque origin "null"; a port appears only when
// it is not the default, since the parser drops a default port.
std::string Url::origin() const {
    if (!is_special() || !host || scheme == "file") return "null";
    std::string out = scheme + "://" + *host;
    if (port) out += ":" + std::to_string(*port);
    return out;
}

std::optional<std::uint16_t> Url::effective_port() const {
    if (port) return port;
    return default_port(scheme);
}

// Checks UTF-8, trims the input and strips tabs and newlines, then runs the state machine one byte
// at a time. When another state must read the current byte again, the state steps p back; at
// returns -1 at the end of input. base serves relative input and may be null.
std::expected<Url, std::string> parse_url(std::string_view raw, const Url* base) {
    if (!text::is_valid_utf8(raw)) return fail("not UTF-8");
    // Leading and trailing C0 controls and spaces go; tabs and line feeds anywhere go.
    while (!raw.empty() && static_cast<unsigned char>(raw.front()) <= 0x20) raw.remove_prefix(1);
    while (!raw.empty() && static_cast<unsigned char>(raw.back()) <= 0x20) raw.remove_suffix(1);
    std::string in;
    in.reserve(raw.size());
    for (char c : raw) {
        if (c != '\t' && c != '\n' && c != '\r') in.push_back(c);
    }

    Url url;
    State state = State::SCHEME_START;
    std::string buffer;
    // at_sign_seen and password_token_seen track the userinfo across several '@'; inside_brackets
    // keeps an IPv6 literal's ':' from starting the port.
    bool at_sign_seen = false, inside_brackets = false, password_token_seen = false;
    const long n = static_cast<long>(in.size());
    auto at = [&](long i) -> int {
        return (i >= 0 && i < n) ? static_cast<unsigned char>(in[static_cast<std::size_t>(i)]) : -1;
    };
    // Drops the last segment; an empty path stays empty.
    auto shorten_path = [&] {
        if (!url.path.empty()) url.path.pop_back();
    };

    for (long p = 0;; ++p) {
        const int c = at(p);
        const bool eof = p >= n;
        switch (state) {
            case State::SCHEME_START:
                if (is_alpha(c)) {
                    buffer.push_back(lower(static_cast<char>(c)));
                    state = State::SCHEME;
                } else {
                    state = State::NO_SCHEME;
                    // Stepping back lets NO_SCHEME see the same byte.
                    --p;
                }
                break;
            case State::SCHEME:
                if (is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.') {
                    buffer.push_back(lower(static_cast<char>(c)));
                } else if (c == ':') {
                    url.scheme = buffer;
                    buffer.clear();
                    if (url.scheme == "file") return fail("file URLs are not supported");
                    if (url.is_special()) {
                        // A special scheme equal to the base's scheme may be relative, as in
                        // "http:foo" against an http base.
                        if (base && base->scheme == url.scheme) {
                            state = State::SPECIAL_RELATIVE_OR_AUTHORITY;
                        } else {
                            state = State::SPECIAL_AUTHORITY_SLASHES;
                        }
                    } else if (at(p + 1) == '/') {
                        state = State::PATH_OR_AUTHORITY;
                        ++p;
                    } else {
                        url.opaque_path = "";
                        state = State::OPAQUE_PATH;
                    }
                } else {
                    buffer.clear();
                    state = State::NO_SCHEME;
                    // No ':' ended the scheme (e.g. "foo/bar" or "a b"), so parsing restarts from
                    // the first byte as schemeless input; the loop's ++p sets p to 0.
                    p = -1;
                }
                break;
            case State::NO_SCHEME:
                // Schemeless input needs a base; against a base with an opaque path only a
                // fragment such as "#x" is allowed.
                if (!base || (base->opaque_path && c != '#')) return fail();
                if (base->opaque_path && c == '#') {
                    url.scheme = base->scheme;
                    url.opaque_path = base->opaque_path;
                    url.query = base->query;
                    url.fragment = "";
                    state = State::FRAGMENT;
                } else if (base->scheme == "file") {
                    return fail("file URLs are not supported");
                } else {
                    state = State::RELATIVE;
                    --p;
                }
                break;
            case State::SPECIAL_RELATIVE_OR_AUTHORITY:
                // After a special scheme equal to the base's, "//" names a new authority; anything
                // else is relative to the base.
                if (c == '/' && at(p + 1) == '/') {
                    state = State::SPECIAL_AUTHORITY_IGNORE_SLASHES;
                    ++p;
                } else {
                    state = State::RELATIVE;
                    --p;
                }
                break;
            case State::PATH_OR_AUTHORITY:
                if (c == '/') {
                    state = State::AUTHORITY;
                } else {
                    state = State::PATH;
                    --p;
                }
                break;
            case State::RELATIVE:
                url.scheme = base->scheme;
                if (c == '/' || (url.is_special() && c == '\\')) {
                    state = State::RELATIVE_SLASH;
                } else {
                    url.username = base->username;
                    url.password = base->password;
                    url.host = base->host;
                    url.port = base->port;
                    url.path = base->path;
                    url.query = base->query;
                    if (c == '?') {
                        url.query = "";
                        state = State::QUERY;
                    } else if (c == '#') {
                        url.fragment = "";
                        state = State::FRAGMENT;
                    } else if (!eof) {
                        url.query.reset();
                        shorten_path();
                        state = State::PATH;
                        --p;
                    }
                }
                break;
            case State::RELATIVE_SLASH:
                // "//" (or a backslash for special schemes) means a new authority. A single slash
                // keeps the base's authority but starts a fresh path, which is not copied from the
                // base.
                if (url.is_special() && (c == '/' || c == '\\')) {
                    state = State::SPECIAL_AUTHORITY_IGNORE_SLASHES;
                } else if (c == '/') {
                    state = State::AUTHORITY;
                } else {
                    url.username = base->username;
                    url.password = base->password;
                    url.host = base->host;
                    url.port = base->port;
                    state = State::PATH;
                    --p;
                }
                break;
            case State::SPECIAL_AUTHORITY_SLASHES:
                state = State::SPECIAL_AUTHORITY_IGNORE_SLASHES;
                if (c == '/' && at(p + 1) == '/') {
                    ++p;
                } else {
                    --p;
                }
                break;
            case State::SPECIAL_AUTHORITY_IGNORE_SLASHES:
                if (c != '/' && c != '\\') {
                    state = State::AUTHORITY;
                    --p;
                }
                break;
            case State::AUTHORITY:
                // An '@' turns the buffer into userinfo: bytes before the first ':' go to the
                // username, the rest to the password, encoded with the userinfo set. A later '@'
                // shows the earlier one belonged to the userinfo, and it is put back as "%40", so
                // "a@b@c" gives the username "a%40b" and the host "c".
                if (c == '@') {
                    if (at_sign_seen) buffer = "%40" + buffer;
                    at_sign_seen = true;
                    for (char b : buffer) {
                        if (b == ':' && !password_token_seen) {
                            password_token_seen = true;
                            continue;
                        }
                        append_encoded(password_token_seen ? url.password : url.username,
                                       static_cast<unsigned char>(b), EncodeSet::USERINFO);
                    }
                    buffer.clear();
                } else if (eof || c == '/' || c == '?' || c == '#' ||
                           (url.is_special() && c == '\\')) {
                    if (at_sign_seen && buffer.empty()) return fail("missing host");
                    p -= static_cast<long>(buffer.size()) + 1;
                    buffer.clear();
                    state = State::HOST;
                } else {
                    buffer.push_back(static_cast<char>(c));
                }
                break;
            case State::HOST:
                // A ':' outside brackets ends the host and starts the port, so "[::1]:8080" splits
                // at the ':' after ']'.
                if (c == ':' && !inside_brackets) {
                    if (buffer.empty()) return fail("missing host");
                    auto host = parse_host(buffer, !url.is_special());
                    if (!host) return std::unexpected(host.error());
                    url.host = std::move(*host);
                    buffer.clear();
                    state = State::PORT;
                } else if (eof || c == '/' || c == '?' || c == '#' ||
                           (url.is_special() && c == '\\')) {
                    --p;
                    if (url.is_special() && buffer.empty()) return fail("missing host");
                    auto host = parse_host(buffer, !url.is_special());
                    if (!host) return std::unexpected(host.error());
                    url.host = std::move(*host);
                    buffer.clear();
                    state = State::PATH_START;
                } else {
                    // Brackets are tracked so that a ':' inside an IPv6 literal stays part of the
                    // host.
                    if (c == '[') inside_brackets = true;
                    if (c == ']') inside_brackets = false;
                    buffer.push_back(static_cast<char>(c));
                }
                break;
            case State::PORT:
                if (is_digit(c)) {
                    buffer.push_back(static_cast<char>(c));
                } else if (eof || c == '/' || c == '?' || c == '#' ||
                           (url.is_special() && c == '\\')) {
                    if (!buffer.empty()) {
                        std::uint64_t value = 0;
                        for (char d : buffer) {
                            value = value * 10 + static_cast<std::uint64_t>(d - '0');
                            if (value > 65535) return fail("port out of range");
                        }
                        if (default_port(url.scheme) == value) {
                            url.port.reset();
                        } else {
                            url.port = static_cast<std::uint16_t>(value);
                        }
                        buffer.clear();
                    }
                    state = State::PATH_START;
                    --p;
                } else {
                    // Any other byte, such as a letter, makes the port invalid.
                    return fail("invalid port");
                }
                break;
            case State::PATH_START:
                // Special URLs always get a path, and one leading slash or backslash is consumed
                // here. For non-special URLs, a '?' or '#' right after the host gives an empty
                // path, and at the end of input the path stays empty.
                if (url.is_special()) {
                    state = State::PATH;
                    if (c != '/' && c != '\\') --p;
                } else if (c == '?') {
                    url.query = "";
                    state = State::QUERY;
                } else if (c == '#') {
                    url.fragment = "";
                    state = State::FRAGMENT;
                } else if (!eof) {
                    state = State::PATH;
                    if (c != '/') --p;
                }
                break;
            case State::PATH: {
                const bool slash = c == '/' || (url.is_special() && c == '\\');
                if (eof || slash || c == '?' || c == '#') {
                    if (is_double_dot(buffer)) {
                        shorten_path();
                        if (!slash) url.path.emplace_back();
                    } else if (is_single_dot(buffer) && !slash) {
                        url.path.emplace_back();
                    } else if (!is_single_dot(buffer)) {
                        url.path.push_back(buffer);
                    }
                    buffer.clear();
                    if (c == '?') {
                        url.query = "";
                        state = State::QUERY;
                    } else if (c == '#') {
                        url.fragment = "";
                        state = State::FRAGMENT;
                    }
                } else {
                    // '%' and '.' are not encoded, so the "%2e" that is_double_dot sees is the
                    // literal input, matched in any case.
                    append_encoded(buffer, static_cast<unsigned char>(c), EncodeSet::PATH);
                }
                break;
            }
            case State::OPAQUE_PATH:
                if (c == '?') {
                    url.query = "";
                    state = State::QUERY;
                } else if (c == '#') {
                    url.fragment = "";
                    state = State::FRAGMENT;
                } else if (!eof) {
                    // Opaque paths encode only controls, DEL and non-ASCII bytes.
                    append_encoded(*url.opaque_path, static_cast<unsigned char>(c), EncodeSet::C0);
                }
                break;
            case State::QUERY:
                if (c == '#') {
                    url.fragment = "";
                    state = State::FRAGMENT;
                } else if (!eof) {
                    // Queries of special schemes also encode the apostrophe.
                    append_encoded(*url.query, static_cast<unsigned char>(c),
                                   url.is_special() ? EncodeSet::SPECIAL_QUERY : EncodeSet::QUERY);
                }
                break;
            case State::FRAGMENT:
                // The fragment takes everything after the first '#', including any further '#'.
                if (!eof) {
                    append_encoded(*url.fragment, static_cast<unsigned char>(c),
                                   EncodeSet::FRAGMENT);
                }
                break;
        }
        // A state that stepped back at the end of input sees the end again; the loop ends only
        // once a pass leaves p at n.
        if (eof && p >= n) break;
    }
    // A scheme without ':' never left the scheme states.
    if (state == State::SCHEME_START || state == State::SCHEME) return fail();
    return url;
}

}  // namespace velmo::platform
