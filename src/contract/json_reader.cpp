// Pull reader over JSON bytes with exact error texts and positions.
//
// Position rule of the error texts: errors noticed on a byte that was looked
// at but not taken ("peeked") point at that byte's column; errors noticed on a
// byte just taken point at the column of that byte too (the count of the
// line's bytes read so far). A column of 0 means nothing of the line was read.
#include <algorithm>
#include <charconv>
#include <cstring>
#include <limits>
#include <system_error>

#include "contract/json.hpp"
#include "text/unicode.hpp"

namespace velmo::contract {
namespace {

// Message heads for input that ends early; error_at may add the position after them.
constexpr std::string_view EOF_VALUE = "EOF while parsing a value";
constexpr std::string_view EOF_LIST = "EOF while parsing a list";
constexpr std::string_view EOF_OBJECT = "EOF while parsing an object";
constexpr std::string_view EOF_STRING = "EOF while parsing a string";

bool is_digit(int c) {
    return c >= '0' && c <= '9';
}

bool is_space(unsigned char c) {
    return c == ' ' || c == '\n' || c == '\t' || c == '\r';
}

// Returns -1 for any byte that is not a hex digit, which parse_hex4 reports as an invalid escape.
int hex_value(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Encodes a code point as one to four UTF-8 bytes; callers pass values up to 0x10FFFF, e.g.
// 0x1F600 becomes F0 9F 98 80.
void append_utf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// "invalid value" is for a number whose kind fits but whose range does not, e.g. "invalid value:
// integer `-1`, expected u64"; invalid_type is used for floats where an integer is wanted.
std::string invalid_value(const JsonNumber& n, std::string_view wanted) {
    return "invalid value: " + describe_number(n) + ", expected " + std::string(wanted);
}

std::string invalid_type(const JsonNumber& n, std::string_view wanted) {
    return "invalid type: " + describe_number(n) + ", expected " + std::string(wanted);
}

}  // namespace

JsonReader::JsonReader(std::string_view bytes, ReadMode mode)
    : data_(bytes.data()), size_(bytes.size()), mode_(mode) {}

// data_ points into owned_, so the reader works over its own copy of the text.
JsonReader::JsonReader(OwnTag, std::string owned)
    : owned_(std::move(owned)), data_(nullptr), size_(0), mode_(ReadMode::VALUE) {
    data_ = owned_.data();
    size_ = owned_.size();
}

// Serialises the value compactly and reads that text back. VALUE mode keeps positions out of error
// texts, since they would refer to generated text.
JsonReader JsonReader::over_value(const Value& value) {
    return JsonReader(OwnTag{}, to_compact(value));
}

// ------------------------------------------------------------ errors

std::unexpected<std::string> JsonReader::error_at(std::size_t index,
                                                  std::string_view message) const {
    if (mode_ == ReadMode::VALUE) return std::unexpected(std::string(message));
    // Clamping keeps an index one past the end, as error_peek produces at end of input, inside the
    // buffer.
    index = std::min(index, size_);
    std::size_t line_start = 0;
    for (std::size_t i = index; i > 0; --i) {
        if (data_[i - 1] == '\n') {
            line_start = i;
            break;
        }
    }
    const auto line = 1 + std::count(data_, data_ + line_start, '\n');
    std::string text(message);
    text += " at line ";
    text += std::to_string(line);
    text += " column ";
    text += std::to_string(index - line_start);
    return std::unexpected(std::move(text));
}

// Recovers line and column from a text error_at produced. The last " at line " is used, so words
// quoted earlier in the message do not disturb it. Anything but plain decimal numbers after it
// gives nullopt.
std::optional<TextPosition> error_position(std::string_view error_text) {
    constexpr std::string_view LINE = " at line ";
    constexpr std::string_view COLUMN = " column ";
    std::size_t at = error_text.rfind(LINE);
    if (at == std::string_view::npos) return std::nullopt;
    std::string_view rest = error_text.substr(at + LINE.size());
    std::size_t col = rest.find(COLUMN);
    if (col == std::string_view::npos) return std::nullopt;
    auto number = [](std::string_view digits) -> std::optional<std::uint64_t> {
        std::uint64_t value = 0;
        auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
        // from_chars must use every byte of the field, so "3x" or an empty field fails.
        if (ec != std::errc() || end != digits.data() + digits.size() || digits.empty())
            return std::nullopt;
        return value;
    };
    auto line = number(rest.substr(0, col));
    auto column = number(rest.substr(col + COLUMN.size()));
    if (!line || !column) return std::nullopt;
    return TextPosition{*line, *column};
}

// For a byte just taken, pos_ is already past it, so pos_ minus line_start is that byte's 1-based
// column.
std::unexpected<std::string> JsonReader::error_consumed(std::string_view message) const {
    return error_at(pos_, message);
}

// For a byte still under pos_, its 1-based column is pos_ + 1 minus line_start; at end of input
// this points one past the last byte.
std::unexpected<std::string> JsonReader::error_peek(std::string_view message) const {
    return error_at(pos_ + 1, message);
}

// Reports at the byte under pos_, exactly as error_peek does.
std::unexpected<std::string> JsonReader::fail(std::string_view message) const {
    return error_peek(message);
}

// ------------------------------------------------------------ lexing

void JsonReader::skip_space() {
    while (pos_ < size_ && is_space(static_cast<unsigned char>(data_[pos_]))) ++pos_;
}

// Returns the first byte of the next value without taking it, after skipping whitespace. When a
// key was just read, its colon is taken first, so callers of the value methods never handle colons
// themselves.
Result<int> JsonReader::value_start() {
    if (colon_pending_) {
        skip_space();
        if (at_end()) return error_peek(EOF_OBJECT);
        if (data_[pos_] != ':') return error_peek("expected `:`");
        ++pos_;
        colon_pending_ = false;
    }
    skip_space();
    if (at_end()) return error_peek(EOF_VALUE);
    return peek_byte();
}

// The caller has already taken the first letter. Each further byte is taken before it is compared,
// so a mismatch such as "nul!" is reported at the "!".
Result<void> JsonReader::parse_ident(std::string_view rest) {
    for (char expected : rest) {
        if (at_end()) return error_consumed(EOF_VALUE);
        if (data_[pos_++] != expected) return error_consumed("expected ident");
    }
    return {};
}

// Grammar check of one number starting at pos_; conversion follows.
Result<void> JsonReader::scan_number(bool& is_float) {
    // Requires pos_ at a '-' or digit, as callers check with value_start. Accepts a lone 0 or a
    // digit run without a leading zero, then an optional fraction and exponent, each needing at
    // least one digit; is_float is set when either appears.
    is_float = false;
    if (data_[pos_] == '-') ++pos_;
    if (at_end()) return error_consumed(EOF_VALUE);
    const char first = data_[pos_++];
    if (first == '0') {
        // "01" is refused at the second digit, which is not taken.
        if (is_digit(peek_byte())) return error_peek("invalid number");
    } else if (first >= '1' && first <= '9') {
        while (is_digit(peek_byte())) ++pos_;
    } else {
        return error_consumed("invalid number");
    }
    if (peek_byte() == '.') {
        ++pos_;
        const std::size_t digits_start = pos_;
        while (is_digit(peek_byte())) ++pos_;
        // "1." followed by a non-digit is refused at that byte; at end of input the message is the
        // EOF one instead.
        if (pos_ == digits_start) {
            return at_end() ? error_peek(EOF_VALUE) : error_peek("invalid number");
        }
        is_float = true;
    }
    if (peek_byte() == 'e' || peek_byte() == 'E') {
        ++pos_;
        if (peek_byte() == '+' || peek_byte() == '-') ++pos_;
        // A missing exponent digit, as in "1e" or "1e+x", is reported at the byte taken in its
        // place.
        if (at_end()) return error_consumed(EOF_VALUE);
        if (!is_digit(static_cast<unsigned char>(data_[pos_++]))) {
            return error_consumed("invalid number");
        }
        while (is_digit(peek_byte())) ++pos_;
        is_float = true;
    }
    return {};
}

// Scans, then picks the kind. Integers go to UNSIGNED when not negative (including "-0"), to
// SIGNED down to -2^63, and anything else to FLOAT.
Result<JsonNumber> JsonReader::parse_number() {
    const std::size_t start = pos_;
    bool is_float = false;
    if (auto ok = scan_number(is_float); !ok) return std::unexpected(std::move(ok.error()));
    const char* first = data_ + start;
    const char* last = data_ + pos_;
    const bool negative = *first == '-';
    JsonNumber n;
    if (!is_float) {
        std::uint64_t magnitude = 0;
        const char* digits = negative ? first + 1 : first;
        // Converts only the digits. A magnitude above 2^64-1 makes from_chars report
        // result_out_of_range, and the text is then read as a float, e.g. "18446744073709551616".
        auto res = std::from_chars(digits, last, magnitude);
        if (res.ec == std::errc{}) {
            if (!negative || magnitude == 0) {
                n.kind = JsonNumber::Kind::UNSIGNED;
                n.u = magnitude;
                return n;
            }
            // The unsigned subtraction wraps and the cast yields -magnitude. 2^63 itself gives the
            // int64 minimum for "-9223372036854775808"; one more becomes a float.
            if (magnitude <= std::uint64_t{1} << 63) {
                n.kind = JsonNumber::Kind::SIGNED;
                n.i = static_cast<std::int64_t>(0 - magnitude);
                return n;
            }
        }
        // Beyond both 64-bit ranges: a float.
    }
    n.kind = JsonNumber::Kind::FLOAT;
    // On result_out_of_range the text's own scale decides between an error and a zero.
    auto res = std::from_chars(first, last, n.f, std::chars_format::general);
    if (res.ec == std::errc::result_out_of_range) {
        // Too small rounds to zero; too large is an error. The decimal
        // exponent of the first non-zero digit tells which.
        const char* p = negative ? first + 1 : first;
        long long point_exp = 0;  // exponent of the first significant digit
        bool found = false, in_fraction = false;
        long long int_digits = 0, frac_pos = 0;
        // Scans the mantissa so that point_exp ends as the decimal exponent of its first non-zero
        // digit. "123.4" gives 2 (int_digits - 1); "0.001" gives -3 (that digit's place in the
        // fraction).
        for (; p < last && *p != 'e' && *p != 'E'; ++p) {
            if (*p == '.') {
                in_fraction = true;
                continue;
            }
            if (!in_fraction) {
                if (found) {
                    ++int_digits;
                } else if (*p != '0') {
                    found = true;
                    int_digits = 1;
                }
            } else {
                ++frac_pos;
                if (!found && *p != '0') {
                    found = true;
                    point_exp = -frac_pos;
                }
            }
        }
        if (found && int_digits > 0) point_exp = int_digits - 1;
        long long exp = 0;
        // Adds the written exponent. Its value is capped at 10^12, so a long run of exponent
        // digits cannot overflow the accumulation.
        if (p < last) {
            ++p;
            bool exp_negative = false;
            if (*p == '+' || *p == '-') exp_negative = *p++ == '-';
            for (; p < last; ++p) {
                exp = std::min<long long>(exp * 10 + (*p - '0'), 1'000'000'000'000LL);
            }
            if (exp_negative) exp = -exp;
        }
        // A sum of zero or more puts the first digit at 1 or above, so the failure was overflow:
        // "1e400" gives 0 + 400. Otherwise the value underflowed and becomes a zero keeping the
        // text's sign: "0.001e-400" gives -3 - 400.
        if (point_exp + exp >= 0) return error_consumed("number out of range");
        n.f = negative ? -0.0 : 0.0;
    }
    return n;
}

namespace {

// Where the run of plain string bytes from `pos` ends: at the first quote, backslash or control
// character, or at `size`. Eight bytes a step: agent frames carry long texts whose runs between
// escapes go by the kilobyte.
std::size_t plain_run_end(const char* data, std::size_t pos, std::size_t size) {
    // has_zero is non-zero exactly when some byte of its argument is zero, so each term flags one
    // byte class across all eight bytes. XOR turns quotes or backslashes into zero bytes, and
    // masking with 0xE0 leaves zero exactly for bytes below 0x20.
    constexpr std::uint64_t ONES = 0x0101010101010101ULL;
    constexpr std::uint64_t HIGHS = 0x8080808080808080ULL;
    const auto has_zero = [](std::uint64_t v) { return (v - ONES) & ~v & HIGHS; };
    while (pos + 8 <= size) {
        std::uint64_t word;
        // memcpy does the eight-byte load with no alignment demand on data + pos.
        std::memcpy(&word, data + pos, 8);
        // A byte below 0x20: its top three bits are clear (high bytes never match).
        const std::uint64_t special = has_zero(word ^ (ONES * '"')) |
                                      has_zero(word ^ (ONES * '\\')) |
                                      has_zero(word & (ONES * 0xE0));
        // The word test only tells that a stop byte is somewhere in the word. The byte loop below
        // finds which one, and also handles the final fewer than eight bytes.
        if (special != 0) break;
        pos += 8;
    }
    while (pos < size) {
        const auto c = static_cast<unsigned char>(data[pos]);
        if (c == '"' || c == '\\' || c < 0x20) break;
        ++pos;
    }
    return pos;
}

}  // namespace

// Reads the rest of a string whose opening quote was taken (into `out` unless
// null). The bytes must be UTF-8 and \u escapes must pair their surrogates,
// in skipped values too: a text is either JSON for every reader or for none.
Result<void> JsonReader::parse_string(std::string* out) {
    // begin is the first byte after the opening quote, where the raw text checked for UTF-8 at the
    // close starts.
    const std::size_t begin = pos_;
    for (;;) {
        const std::size_t run = pos_;
        pos_ = plain_run_end(data_, pos_, size_);
        // Plain runs are copied as they stand; only escapes are decoded.
        if (out != nullptr) out->append(data_ + run, pos_ - run);
        // An unclosed string is reported at the column of the input's last byte.
        if (at_end()) return error_consumed(EOF_STRING);
        const auto c = static_cast<unsigned char>(data_[pos_++]);
        if (c == '"') {
            // Checked once over the whole string, escapes included: they are ASCII, so the
            // string is UTF-8 exactly when every run between them is, and a text with a
            // newline every line would otherwise pay the checker's start-up per line.
            if (!text::is_valid_utf8(std::string_view(data_ + begin, pos_ - 1 - begin)))
                return error_consumed("invalid unicode code point");
            return {};
        }
        // Any other stop byte from plain_run_end is below 0x20.
        if (c != '\\') {
            return error_consumed(
                "control character (\\u0000-\\u001F) found while parsing a string");
        }
        // parse_escape takes the bytes after the backslash and appends their decoded form to out
        // when out is not null.
        if (auto ok = parse_escape(out); !ok) return ok;
    }
}

Result<std::uint32_t> JsonReader::parse_hex4() {
    // With fewer than four bytes left, pos_ jumps to the end, so the EOF error points at the last
    // byte rather than inside the escape.
    if (pos_ + 4 > size_) {
        pos_ = size_;
        return error_consumed(EOF_STRING);
    }
    std::uint32_t n = 0;
    for (int k = 0; k < 4; ++k) {
        const int v = hex_value(static_cast<unsigned char>(data_[pos_++]));
        // The error points at the offending byte, which was just taken.
        if (v < 0) return error_consumed("invalid escape");
        n = (n << 4) | static_cast<std::uint32_t>(v);
    }
    return n;
}

Result<void> JsonReader::parse_escape(std::string* out) {
    if (at_end()) return error_consumed(EOF_STRING);
    const char c = data_[pos_++];
    char plain;
    switch (c) {
        case '"':
            plain = '"';
            break;
        case '\\':
            plain = '\\';
            break;
        case '/':
            plain = '/';
            break;
        case 'b':
            plain = '\b';
            break;
        case 'f':
            plain = '\f';
            break;
        case 'n':
            plain = '\n';
            break;
        case 'r':
            plain = '\r';
            break;
        case 't':
            plain = '\t';
            break;
        case 'u': {
            auto n = parse_hex4();
            if (!n) return std::unexpected(std::move(n.error()));
            // A trailing surrogate with no leading one before it is refused.
            if (*n >= 0xDC00 && *n <= 0xDFFF) {
                return error_consumed("lone leading surrogate in hex escape");
            }
            if (*n < 0xD800 || *n > 0xDBFF) {
                if (out != nullptr) append_utf8(*out, *n);
                return {};
            }
            // A leading surrogate must be followed by "\u" and a trailing one.
            for (char expected : {'\\', 'u'}) {
                if (at_end()) return error_consumed(EOF_STRING);
                if (data_[pos_++] != expected) {
                    return error_consumed("unexpected end of hex escape");
                }
            }
            auto n2 = parse_hex4();
            if (!n2) return std::unexpected(std::move(n2.error()));
            // The second escape must be a trailing surrogate; anything else is refused at its last
            // hex digit.
            if (*n2 < 0xDC00 || *n2 > 0xDFFF) {
                return error_consumed("lone leading surrogate in hex escape");
            }
            if (out != nullptr) {
                append_utf8(*out, 0x10000 + ((*n - 0xD800) << 10) + (*n2 - 0xDC00));
            }
            return {};
        }
        default:
            return error_consumed("invalid escape");
    }
    if (out != nullptr) *out += plain;
    return {};
}

// ------------------------------------------------------------ containers

Result<void> JsonReader::open(bool object, bool counted) {
    // Only counted frames count toward MAX_DEPTH. The check comes before the bracket is taken, so
    // the error points at the bracket.
    if (counted && depth_ >= MAX_DEPTH) return error_peek("recursion limit exceeded");
    // Takes the opening bracket. The new frame starts with first set, so the first element needs
    // no comma.
    ++pos_;
    frames_.push_back({object, true, counted, 0});
    if (counted) ++depth_;
    return {};
}

// Must pair with open. It takes the closing bracket and undoes the depth count only when open
// added one.
void JsonReader::close() {
    ++pos_;
    if (frames_.back().counted) --depth_;
    frames_.pop_back();
}

// When the value is not an object, wrong_kind names what is there and reports it against wanted.
Result<void> JsonReader::begin_object(std::string_view wanted) {
    auto c = value_start();
    if (!c) return std::unexpected(std::move(c.error()));
    if (*c != '{') return wrong_kind(wanted);
    return open(true, true);
}

// Returns false at "}" without taking it, leaving that to end_object. Otherwise it takes the key
// string and sets colon_pending_, so the next value read takes the colon. key_start_ records where
// the raw key begins, for next_key_raw.
Result<bool> JsonReader::next_key_into(std::string* out) {
    Frame& f = frames_.back();
    skip_space();
    if (at_end()) return error_peek(EOF_OBJECT);
    char c = data_[pos_];
    if (c == '}') return false;
    if (!f.first) {
        if (c != ',') return error_peek("expected `,` or `}`");
        ++pos_;
        skip_space();
        if (at_end()) return error_peek(EOF_VALUE);
        c = data_[pos_];
        // "{\"a\":1,}" is refused at the closing brace.
        if (c == '}') return error_peek("trailing comma");
    }
    f.first = false;
    // Also reached for a first member that is not a string, e.g. "{1:2}".
    if (c != '"') return error_peek("key must be a string");
    ++pos_;
    key_start_ = pos_;
    if (auto ok = parse_string(out); !ok) return std::unexpected(std::move(ok.error()));
    colon_pending_ = true;
    ++f.elements;
    return true;
}

Result<std::optional<std::string>> JsonReader::next_key() {
    std::string key;
    auto more = next_key_into(&key);
    if (!more) return std::unexpected(std::move(more.error()));
    if (!*more) return std::optional<std::string>{};
    return std::optional<std::string>{std::move(key)};
}

// The view covers the key's bytes between its quotes, escapes undecoded; pos_ - 1 is the closing
// quote. It lasts as long as the bytes being read.
Result<std::optional<std::string_view>> JsonReader::next_key_raw() {
    auto more = next_key_into(nullptr);
    if (!more) return std::unexpected(std::move(more.error()));
    if (!*more) return std::optional<std::string_view>{};
    return std::optional<std::string_view>{
        std::string_view(data_ + key_start_, pos_ - 1 - key_start_)};
}

// Called once next_key has returned false. If members remain, the next byte is a comma or other
// text, which is reported here.
Result<void> JsonReader::end_object() {
    skip_space();
    if (at_end()) return error_peek(EOF_OBJECT);
    const char c = data_[pos_];
    if (c == '}') {
        close();
        return {};
    }
    if (c == ',') return error_peek("trailing comma");
    return error_peek("trailing characters");
}

Result<void> JsonReader::begin_array(std::string_view wanted) {
    auto c = value_start();
    if (!c) return std::unexpected(std::move(c.error()));
    if (*c != '[') return wrong_kind(wanted);
    return open(false, true);
}

// Works like next_key_into for arrays: false at "]" without taking it, a comma required after the
// first element, and elements counting those seen.
Result<bool> JsonReader::next_element() {
    Frame& f = frames_.back();
    skip_space();
    if (at_end()) return error_peek(EOF_LIST);
    const char c = data_[pos_];
    if (c == ']') return false;
    if (!f.first) {
        if (c != ',') return error_peek("expected `,` or `]`");
        ++pos_;
        skip_space();
        if (at_end()) return error_peek(EOF_VALUE);
        if (data_[pos_] == ']') return error_peek("trailing comma");
    }
    f.first = false;
    ++f.elements;
    return true;
}

Result<void> JsonReader::end_array() {
    skip_space();
    if (at_end()) return error_peek(EOF_LIST);
    const char c = data_[pos_];
    if (c == ']') {
        close();
        return {};
    }
    if (c != ',') return error_peek("expected `,` or `]`");
    // In TEXT mode an extra element is a syntax error at the first byte after the comma: "trailing
    // comma" if that byte is "]", else "trailing characters".
    if (mode_ == ReadMode::TEXT) {
        ++pos_;
        skip_space();
        if (!at_end() && data_[pos_] == ']') return error_peek("trailing comma");
        return error_peek("trailing characters");
    }
    // A value's array that is longer than the form: report its length.
    for (;;) {
        // Other modes skip the rest to count the whole array. A form reading two elements of
        // "[1,2,3]" gets "invalid length 3, expected fewer elements in array", reported at the
        // closing bracket.
        auto more = next_element();
        if (!more) return std::unexpected(std::move(more.error()));
        if (!*more) break;
        if (auto ok = skip(); !ok) return ok;
    }
    return error_peek("invalid length " + std::to_string(frames_.back().elements) +
                      ", expected fewer elements in array");
}

// ------------------------------------------------------------ values

Result<JsonKind> JsonReader::peek_kind() {
    // Only the first byte decides the kind, and nothing of the value is taken, so a bad literal
    // such as "nope" is reported only when it is read.
    auto c = value_start();
    if (!c) return std::unexpected(std::move(c.error()));
    switch (*c) {
        case 'n':
            return JsonKind::NUL;
        case 't':
        case 'f':
            return JsonKind::BOOLEAN;
        case '"':
            return JsonKind::STRING;
        case '[':
            return JsonKind::ARRAY;
        case '{':
            return JsonKind::OBJECT;
        default:
            if (*c == '-' || is_digit(*c)) return JsonKind::NUMBER;
            return error_peek("expected value");
    }
}

Result<std::string> JsonReader::describe_next() {
    // Serves wrong_kind's message. Scalars are read in full, to check them and to show them, e.g.
    // "string \"ab\"". Arrays and objects are only named, and nothing of them is taken.
    auto c = value_start();
    if (!c) return std::unexpected(std::move(c.error()));
    switch (*c) {
        case 'n':
            ++pos_;
            if (auto ok = parse_ident("ull"); !ok) return std::unexpected(std::move(ok.error()));
            return std::string("null");
        case 't':
            ++pos_;
            if (auto ok = parse_ident("rue"); !ok) return std::unexpected(std::move(ok.error()));
            return std::string("boolean `true`");
        case 'f':
            ++pos_;
            if (auto ok = parse_ident("alse"); !ok) return std::unexpected(std::move(ok.error()));
            return std::string("boolean `false`");
        case '"': {
            ++pos_;
            std::string s;
            if (auto ok = parse_string(&s); !ok) return std::unexpected(std::move(ok.error()));
            return "string \"" + s + "\"";
        }
        case '[':
            return std::string("sequence");
        case '{':
            return std::string("map");
        default:
            if (*c == '-' || is_digit(*c)) {
                auto n = parse_number();
                if (!n) return std::unexpected(std::move(n.error()));
                return describe_number(*n);
            }
            return error_peek("expected value");
    }
}

// Once describe_next has taken a scalar, error_peek points at the byte just after it; for arrays
// and objects it points at the opening bracket.
std::unexpected<std::string> JsonReader::wrong_kind(std::string_view wanted) {
    auto found = describe_next();
    if (!found) return std::unexpected(std::move(found.error()));
    return error_peek("invalid type: " + *found + ", expected " + std::string(wanted));
}

Result<std::string> JsonReader::read_string() {
    auto c = value_start();
    if (!c) return std::unexpected(std::move(c.error()));
    if (*c != '"') return wrong_kind("a string");
    ++pos_;
    std::string s;
    if (auto ok = parse_string(&s); !ok) return std::unexpected(std::move(ok.error()));
    return s;
}

Result<bool> JsonReader::read_bool() {
    auto c = value_start();
    if (!c) return std::unexpected(std::move(c.error()));
    if (*c == 't' || *c == 'f') {
        ++pos_;
        const bool value = *c == 't';
        if (auto ok = parse_ident(value ? "rue" : "alse"); !ok) {
            return std::unexpected(std::move(ok.error()));
        }
        return value;
    }
    return wrong_kind("a boolean");
}

Result<JsonNumber> JsonReader::read_number(std::string_view wanted) {
    auto c = value_start();
    if (!c) return std::unexpected(std::move(c.error()));
    if (*c == '-' || is_digit(*c)) return parse_number();
    return wrong_kind(wanted);
}

Result<std::uint64_t> JsonReader::read_u64() {
    // A negative integer is an invalid value and any float is an invalid type, even "1.0". The
    // error points just past the number.
    auto n = read_number("u64");
    if (!n) return std::unexpected(std::move(n.error()));
    switch (n->kind) {
        case JsonNumber::Kind::UNSIGNED:
            return n->u;
        case JsonNumber::Kind::SIGNED:
            return error_peek(invalid_value(*n, "u64"));
        case JsonNumber::Kind::FLOAT:
            break;
    }
    return error_peek(invalid_type(*n, "u64"));
}

Result<std::uint32_t> JsonReader::read_u32() {
    auto n = read_number("u32");
    if (!n) return std::unexpected(std::move(n.error()));
    switch (n->kind) {
        case JsonNumber::Kind::UNSIGNED:
            // For example, "4294967296" is refused as an invalid value.
            if (n->u > std::numeric_limits<std::uint32_t>::max()) {
                return error_peek(invalid_value(*n, "u32"));
            }
            return static_cast<std::uint32_t>(n->u);
        case JsonNumber::Kind::SIGNED:
            return error_peek(invalid_value(*n, "u32"));
        case JsonNumber::Kind::FLOAT:
            break;
    }
    return error_peek(invalid_type(*n, "u32"));
}

Result<std::int64_t> JsonReader::read_i64() {
    auto n = read_number("i64");
    if (!n) return std::unexpected(std::move(n.error()));
    switch (n->kind) {
        case JsonNumber::Kind::UNSIGNED:
            // Positive integers above 2^63-1 are refused; negative ones always fit, as SIGNED.
            if (n->u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
                return error_peek(invalid_value(*n, "i64"));
            }
            return static_cast<std::int64_t>(n->u);
        case JsonNumber::Kind::SIGNED:
            return n->i;
        case JsonNumber::Kind::FLOAT:
            break;
    }
    return error_peek(invalid_type(*n, "i64"));
}

Result<double> JsonReader::read_f64() {
    auto n = read_number("f64");
    if (!n) return std::unexpected(std::move(n.error()));
    switch (n->kind) {
        case JsonNumber::Kind::UNSIGNED:
            // Integers above 2^53 may not convert exactly.
            return static_cast<double>(n->u);
        case JsonNumber::Kind::SIGNED:
            return static_cast<double>(n->i);
        case JsonNumber::Kind::FLOAT:
            break;
    }
    return n->f;
}

Result<bool> JsonReader::read_null() {
    auto c = value_start();
    if (!c) return std::unexpected(std::move(c.error()));
    // When the value is not null, returns false and leaves the value in place, so a caller can
    // then read it as another kind. Any pending colon and whitespace are still taken.
    if (*c != 'n') return false;
    ++pos_;
    if (auto ok = parse_ident("ull"); !ok) return std::unexpected(std::move(ok.error()));
    return true;
}

Result<Value> JsonReader::read_value() {
    auto c = value_start();
    // Builds the tree by recursion. open counts each container toward MAX_DEPTH, which bounds the
    // recursion depth.
    if (!c) return std::unexpected(std::move(c.error()));
    switch (*c) {
        case 'n':
        case 't':
        case 'f': {
            ++pos_;
            const std::string_view rest = *c == 'n' ? "ull" : *c == 't' ? "rue" : "alse";
            if (auto ok = parse_ident(rest); !ok) return std::unexpected(std::move(ok.error()));
            if (*c == 'n') return Value();
            return Value(*c == 't');
        }
        case '"': {
            ++pos_;
            std::string s;
            if (auto ok = parse_string(&s); !ok) return std::unexpected(std::move(ok.error()));
            return Value(std::move(s));
        }
        case '[': {
            if (auto ok = open(false, true); !ok) return std::unexpected(std::move(ok.error()));
            Value array = Value::array();
            for (;;) {
                auto more = next_element();
                if (!more) return std::unexpected(std::move(more.error()));
                if (!*more) break;
                auto v = read_value();
                if (!v) return v;
                array.push_back(std::move(*v));
            }
            if (auto ok = end_array(); !ok) return std::unexpected(std::move(ok.error()));
            return array;
        }
        case '{': {
            if (auto ok = open(true, true); !ok) return std::unexpected(std::move(ok.error()));
            Value object = Value::object();
            for (;;) {
                auto key = next_key();
                if (!key) return std::unexpected(std::move(key.error()));
                if (!*key) break;
                auto v = read_value();
                if (!v) return v;
                object[std::move(**key)] = std::move(*v);  // the later member wins
            }
            if (auto ok = end_object(); !ok) return std::unexpected(std::move(ok.error()));
            return object;
        }
        default:
            if (*c == '-' || is_digit(*c)) {
                auto n = parse_number();
                if (!n) return std::unexpected(std::move(n.error()));
                // Integers keep their kind, so large u64 values and negative ones round-trip
                // exactly.
                switch (n->kind) {
                    case JsonNumber::Kind::UNSIGNED:
                        return Value(n->u);
                    case JsonNumber::Kind::SIGNED:
                        return Value(n->i);
                    case JsonNumber::Kind::FLOAT:
                        return Value(n->f);
                }
            }
            // Also reached when the first byte starts no value, e.g. "x".
            return error_peek("expected value");
    }
}

// Moves past the next value without building anything, still checking strings and number grammar.
Result<void> JsonReader::skip() {
    auto raw = skip_raw();
    if (!raw) return std::unexpected(std::move(raw.error()));
    return {};
}

Result<std::string_view> JsonReader::skip_raw() {
    return skip_value(false);
}

// Checked skips also count nesting toward MAX_DEPTH and convert numbers, so out-of-range numbers
// fail here as they would when read.
Result<std::string_view> JsonReader::skip_checked() {
    return skip_value(true);
}

// Iterative, so nesting depth costs heap, never stack.
Result<std::string_view> JsonReader::skip_value(bool checked) {
    // This first call takes any pending colon and whitespace, so start is the value's first byte;
    // the loop's own value_start then finds nothing left to take.
    auto first = value_start();
    if (!first) return std::unexpected(std::move(first.error()));
    const std::size_t start = pos_;
    // base is the frame count outside the skipped value, and the skip is done once the stack is
    // back to it.
    const std::size_t base = frames_.size();
    for (;;) {
        auto c = value_start();
        if (!c) return std::unexpected(std::move(c.error()));
        switch (*c) {
            case '{':
            case '[':
                // Unchecked containers are not counted, so their depth is bounded only by memory.
                if (auto ok = open(*c == '{', checked); !ok) return std::unexpected(ok.error());
                break;
            case 'n':
            case 't':
            case 'f': {
                ++pos_;
                const std::string_view rest = *c == 'n' ? "ull" : *c == 't' ? "rue" : "alse";
                if (auto ok = parse_ident(rest); !ok) return std::unexpected(ok.error());
                break;
            }
            case '"':
                ++pos_;
                if (auto ok = parse_string(nullptr); !ok) return std::unexpected(ok.error());
                break;
            default: {
                if (*c != '-' && !is_digit(*c)) return error_peek("expected value");
                if (checked) {
                    if (auto n = parse_number(); !n) return std::unexpected(std::move(n.error()));
                    break;
                }
                bool is_float = false;
                // Unchecked numbers get only the grammar check, so "1e400" passes.
                if (auto ok = scan_number(is_float); !ok) return std::unexpected(ok.error());
            }
        }
        // Move on to the next value inside the skipped one, or finish.
        for (;;) {
            // After each value, the innermost open container decides. A further key or element
            // breaks out to read its value; for an object, next_key_into has set the colon to be
            // taken. An end closes the container and the loop goes up one level. The returned view
            // spans the raw text of the whole value.
            if (frames_.size() == base) return std::string_view(data_ + start, pos_ - start);
            if (frames_.back().object) {
                auto more = next_key_into(nullptr);
                if (!more) return std::unexpected(std::move(more.error()));
                if (*more) break;
                close();
            } else {
                auto more = next_element();
                if (!more) return std::unexpected(std::move(more.error()));
                if (*more) break;
                close();
            }
        }
    }
}

Result<void> JsonReader::finish() {
    // Only whitespace may follow the top value; the first other byte is reported as trailing.
    skip_space();
    if (!at_end()) return error_peek("trailing characters");
    return {};
}

Result<Value> parse_json_text(std::string_view bytes) {
    return read_json_text<Value>(bytes);
}

}  // namespace velmo::contract
