// The installer's pure checks: release tag and digest forms, the version an executable reports,
// the redirect decision and the executable header.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "platform/fd.hpp"
#include "ruvo_installer/installer.hpp"
#include "text/system_error.hpp"
#include "text/unicode.hpp"

namespace velmo::ruvo_installer {

namespace {

bool is_ascii_digit(char c) {
    return c >= '0' && c <= '9';
}

// Gives the value 0 to 15 of one hexadecimal digit in either case, or -1 for any other character;
// for example 'B' and 'b' both give 11.
int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The characters a version token keeps at its edges; anything else, such as brackets, commas or
// quotes, is stripped from both ends in version_matches_release.
bool kept_in_token(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || is_ascii_digit(c) || c == '.';
}

}  // namespace

// Splits the text after the leading 'v' at each dot, and every part must be non-empty ASCII
// digits. "v1.20.3" gives "1.20.3"; "v1..2" fails on its empty part; "v1.2.3-rc" fails on its
// non-digit part.
std::optional<std::string> parse_release_version(std::string_view tag) {
    if (!tag.starts_with('v')) return std::nullopt;
    std::string_view rest = tag.substr(1);
    int parts = 0;
    std::size_t start = 0;
    while (true) {
        std::size_t dot = rest.find('.', start);
        std::string_view part =
            rest.substr(start, dot == std::string_view::npos ? rest.npos : dot - start);
        if (part.empty() || !std::all_of(part.begin(), part.end(), is_ascii_digit)) {
            return std::nullopt;
        }
        ++parts;
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    if (parts != 3) return std::nullopt;
    return std::string(rest);
}

std::optional<std::array<std::uint8_t, 32>> parse_release_digest(std::string_view digest) {
    // 71 is the 7 bytes of "sha256:" plus 64 hexadecimal digits, two per byte of the 32-byte
    // digest.
    if (digest.size() != 71 || !digest.starts_with("sha256:")) return std::nullopt;
    std::array<std::uint8_t, 32> bytes{};
    for (std::size_t i = 0; i < 32; ++i) {
        // Byte i comes from the digits at offsets 7+2i (high) and 8+2i (low). For i = 0 with "ab"
        // there, this gives 10*16 + 11 = 171.
        int high = hex_digit(digest[7 + 2 * i]);
        int low = hex_digit(digest[8 + 2 * i]);
        if (high < 0 || low < 0) return std::nullopt;
        bytes[i] = static_cast<std::uint8_t>(high * 16 + low);
    }
    return bytes;
}

bool version_matches_release(std::string_view output, std::string_view tag) {
    auto version = parse_release_version(tag);
    // A tag that parse_release_version refuses never matches, whatever the output says.
    if (!version) return false;
    std::size_t i = 0;
    while (i < output.size()) {
        // The next token starts after the white space at `i` and ends at the next.
        std::string_view rest = text::trim_white_space(output.substr(i));
        if (rest.empty()) break;
        // trim_white_space returned a view into the same buffer, so the pointer difference gives
        // the token's start offset within `output`.
        i = static_cast<std::size_t>(rest.data() - output.data());
        std::size_t end = text::find_white_space(output, i);
        std::string_view token = output.substr(i, end - i);
        i = end;
        // Only one prefix is removed, and before the edge trimming. For example, "ruvo/1.4.0,"
        // becomes "1.4.0," and then "1.4.0", which matches tag "v1.4.0".
        if (token.starts_with("ruvo/")) {
            token.remove_prefix(5);
        } else if (token.starts_with('v')) {
            token.remove_prefix(1);
        }
        while (!token.empty() && !kept_in_token(token.front())) token.remove_prefix(1);
        while (!token.empty() && !kept_in_token(token.back())) token.remove_suffix(1);
        if (token == *version) return true;
    }
    return false;
}

std::expected<void, std::string> release_redirect_policy(
    const std::vector<std::string>& allowed_hosts, const platform::Url& target, int requested) {
    // The checks run in this order: the count first, then the host, then the scheme. The host must
    // be present and equal, byte for byte, to an entry of `allowed_hosts`.
    if (requested >= 5) return std::unexpected(std::string(REDIRECT_LIMIT_TEXT));
    if (!target.host || std::find(allowed_hosts.begin(), allowed_hosts.end(), *target.host) ==
                            allowed_hosts.end()) {
        return std::unexpected(std::string(REDIRECT_HOST_TEXT));
    }
    if (target.scheme != "https") {
        return std::unexpected(std::string(REDIRECT_NOT_HTTPS_TEXT));
    }
    return {};
}

std::expected<bool, std::string> verify_downloaded_executable(const std::string& path) {
    const int raw = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    // errno is taken at once, before constructing the descriptor holder can run other calls that
    // might change it.
    const int open_error = errno;
    platform::UniqueFd fd(raw);
    if (!fd) {
        return std::unexpected(
            text::fill(VERIFY_OPEN_FAILED_TEXT, text::system_error_text(open_error)));
    }
    // e_ident (16 bytes), e_type and e_machine.
    unsigned char header[20];
    std::size_t got = 0;
    // Reads until all 20 header bytes are in. A read interrupted by a signal is retried, and a
    // short read just continues. End of file before 20 bytes is reported as an incomplete
    // download.
    while (got < sizeof header) {
        ssize_t n = ::read(fd.get(), header + got, sizeof header - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            return std::unexpected(
                text::fill(DOWNLOAD_INCOMPLETE_TEXT, text::system_error_text(errno)));
        }
        if (n == 0) {
            return std::unexpected(text::fill(DOWNLOAD_INCOMPLETE_TEXT, SHORT_FILE_TEXT));
        }
        got += static_cast<std::size_t>(n);
    }
    const bool magic =
        header[0] == 0x7F && header[1] == 'E' && header[2] == 'L' && header[3] == 'F';
    // Byte 4 equal to 2 means 64-bit objects, and byte 5 equal to 1 means little-endian byte order
    // in the ELF identification.
    const bool is_64_bit_le = header[4] == 2 && header[5] == 1;
    // e_type and e_machine are little-endian 16-bit fields at offsets 16 and 18. Type 2 is an
    // executable, type 3 a shared object, and machine 0x3E is x86-64.
    const unsigned type = header[16] | (header[17] << 8);
    const unsigned machine = header[18] | (header[19] << 8);
    // A file that was read but fails any of these tests gives false, not an error; errors come
    // only from opening or reading.
    return magic && is_64_bit_le && (type == 2 || type == 3) && machine == 0x3E;
}

}  // namespace velmo::ruvo_installer
