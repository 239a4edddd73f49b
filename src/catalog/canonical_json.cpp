// The writer's compact form, recognised in stored payloads. Both checks answer false rather
// than guess: every false answer is followed by a full parse, so only true must be exact.
#include "catalog/canonical_json.hpp"

#include <charconv>
#include <cstring>
#include <string>

#include "text/unicode.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace velmo::catalog {

namespace {

// Containers nested deeper than this are left to the reader (which has its own limit).
constexpr int DEEPEST = 64;

// Bit i set when byte i of the sixteen at `p` needs the writer's escape ('"', '\\' or below
// 0x20).
#if defined(__SSE2__)
inline unsigned special_mask(const char* p) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i last_control = _mm_set1_epi8(0x1F);
    const __m128i control = _mm_cmpeq_epi8(_mm_max_epu8(bytes, last_control), last_control);
    const __m128i special =
        _mm_or_si128(control, _mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('"')),
                                           _mm_cmpeq_epi8(bytes, _mm_set1_epi8('\\'))));
    return static_cast<unsigned>(_mm_movemask_epi8(special));
}
#endif

inline bool needs_escape(unsigned char c) {
    return c < 0x20 || c == '"' || c == '\\';
}

// Whether any byte of `s` needs the writer's escape.
bool has_special(std::string_view s) {
    std::size_t i = 0;
#if defined(__SSE2__)
    unsigned found = 0;
    for (; i + 16 <= s.size(); i += 16) found |= special_mask(s.data() + i);
    if (found != 0) return true;
#endif
    for (; i < s.size(); ++i) {
        if (needs_escape(static_cast<unsigned char>(s[i]))) return true;
    }
    return false;
}

// The escape the writer gives a byte that needs one, into `out` (at most 6 bytes); its length.
std::size_t escape_of(unsigned char c, char* out) {
    static constexpr char HEX[] = "0123456789abcdef";
    out[0] = '\\';
    switch (c) {
        case '"':
            out[1] = '"';
            return 2;
        case '\\':
            out[1] = '\\';
            return 2;
        case '\b':
            out[1] = 'b';
            return 2;
        case '\t':
            out[1] = 't';
            return 2;
        case '\n':
            out[1] = 'n';
            return 2;
        case '\f':
            out[1] = 'f';
            return 2;
        case '\r':
            out[1] = 'r';
            return 2;
        default:
            out[1] = 'u';
            out[2] = '0';
            out[3] = '0';
            out[4] = HEX[c >> 4];
            out[5] = HEX[c & 0xF];
            return 6;
    }
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;  // upper-case digits are not the writer's
}

class Scanner {
  public:
    explicit Scanner(std::string_view text) : p_(text.data()), end_(text.data() + text.size()) {}

    bool document() { return value(0) && p_ == end_; }

  private:
    bool value(int depth) {
        if (p_ == end_) return false;
        switch (*p_) {
            case '{':
                return object(depth + 1);
            case '[':
                return array(depth + 1);
            case '"':
                return string(nullptr);
            case 't':
                return literal("true");
            case 'f':
                return literal("false");
            case 'n':
                return literal("null");
            default:
                return number();
        }
    }

    bool literal(std::string_view word) {
        if (static_cast<std::size_t>(end_ - p_) < word.size() ||
            std::memcmp(p_, word.data(), word.size()) != 0) {
            return false;
        }
        p_ += word.size();
        return true;
    }

    bool object(int depth) {
        if (depth > DEEPEST) return false;
        ++p_;
        if (p_ < end_ && *p_ == '}') {
            ++p_;
            return true;
        }
        std::string_view previous;
        bool first = true;
        for (;;) {
            std::string_view key;
            if (p_ == end_ || *p_ != '"' || !string(&key)) return false;
            // Ascending bytes, no repeat (the reader keeps one of a repeated member).
            if (!first && !(previous.compare(key) < 0)) return false;
            previous = key;
            first = false;
            if (p_ == end_ || *p_ != ':') return false;
            ++p_;
            if (!value(depth)) return false;
            if (p_ == end_) return false;
            if (*p_ == '}') {
                ++p_;
                return true;
            }
            if (*p_ != ',') return false;
            ++p_;
        }
    }

    bool array(int depth) {
        if (depth > DEEPEST) return false;
        ++p_;
        if (p_ < end_ && *p_ == ']') {
            ++p_;
            return true;
        }
        for (;;) {
            if (!value(depth)) return false;
            if (p_ == end_) return false;
            if (*p_ == ']') {
                ++p_;
                return true;
            }
            if (*p_ != ',') return false;
            ++p_;
        }
    }

    // A string at p_ (its opening quote). `key`, when given, gets its bytes between the
    // quotes, and a key with an escape is refused (its order would need the unescaped bytes).
    bool string(std::string_view* key) {
        ++p_;
        const char* start = p_;
        for (;;) {
#if defined(__SSE2__)
            while (end_ - p_ >= 16) {
                const unsigned special = special_mask(p_);
                if (special == 0) {
                    p_ += 16;
                    continue;
                }
                p_ += __builtin_ctz(special);
                break;
            }
#endif
            if (p_ == end_) return false;
            const auto c = static_cast<unsigned char>(*p_);
            if (c == '"') {
                if (key != nullptr)
                    *key = std::string_view(start, static_cast<std::size_t>(p_ - start));
                ++p_;
                return true;
            }
            if (c < 0x20) return false;  // the writer escapes every control character
            if (c == '\\') {
                if (key != nullptr || !escape()) return false;
                continue;
            }
            ++p_;
        }
    }

    // An escape at p_, which must be the one the writer gives its character.
    bool escape() {
        if (end_ - p_ < 2) return false;
        switch (p_[1]) {
            case '"':
            case '\\':
            case 'b':
            case 't':
            case 'n':
            case 'f':
            case 'r':
                p_ += 2;
                return true;
            case 'u': {
                if (end_ - p_ < 6 || p_[2] != '0' || p_[3] != '0') return false;
                const int high = hex_digit(p_[4]);
                const int low = hex_digit(p_[5]);
                if (high < 0 || low < 0) return false;
                const auto c = static_cast<unsigned char>(high * 16 + low);
                char written[6];
                if (!needs_escape(c) || escape_of(c, written) != 6) return false;
                p_ += 6;
                return true;
            }
            default:
                return false;
        }
    }

    bool number() {
        const char* start = p_;
        if (p_ < end_ && *p_ == '-') ++p_;
        const char* digits = p_;
        if (p_ == end_ || *p_ < '0' || *p_ > '9') return false;
        if (*p_ == '0') {
            ++p_;
        } else {
            while (p_ < end_ && *p_ >= '0' && *p_ <= '9') ++p_;
        }
        bool is_float = false;
        if (p_ < end_ && *p_ == '.') {
            is_float = true;
            ++p_;
            const char* fraction = p_;
            while (p_ < end_ && *p_ >= '0' && *p_ <= '9') ++p_;
            if (p_ == fraction) return false;
        }
        if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
            is_float = true;
            ++p_;
            if (p_ < end_ && (*p_ == '+' || *p_ == '-')) ++p_;
            const char* exponent = p_;
            while (p_ < end_ && *p_ >= '0' && *p_ <= '9') ++p_;
            if (p_ == exponent) return false;
        }
        const std::string_view written(start, static_cast<std::size_t>(p_ - start));
        if (is_float) {
            double parsed = 0;
            auto res = std::from_chars(start, p_, parsed, std::chars_format::general);
            if (res.ec != std::errc{} || res.ptr != p_) return false;
            std::string again;
            contract::append_float(again, parsed);
            return again == written;
        }
        // Integers: "-0" reads as 0; past the 64-bit ranges the reader reads a float.
        const bool negative = digits != start;
        std::uint64_t magnitude = 0;
        auto res = std::from_chars(digits, p_, magnitude);
        if (res.ec != std::errc{}) return false;
        if (negative) return magnitude != 0 && magnitude <= (std::uint64_t{1} << 63);
        return true;
    }

    const char* p_;
    const char* end_;
};

// Walks a value and a text together: the text must be the value's compact form.
class Matcher {
  public:
    explicit Matcher(std::string_view text) : p_(text.data()), end_(text.data() + text.size()) {}

    bool document(const contract::Value& value) { return match(value, 0) && p_ == end_; }

  private:
    bool take(std::string_view expected) {
        if (static_cast<std::size_t>(end_ - p_) < expected.size() ||
            std::memcmp(p_, expected.data(), expected.size()) != 0) {
            return false;
        }
        p_ += expected.size();
        return true;
    }

    bool take(char expected) {
        if (p_ == end_ || *p_ != expected) return false;
        ++p_;
        return true;
    }

    bool match(const contract::Value& value, int depth) {
        switch (value.type()) {
            case contract::Value::value_t::null:
                return take("null");
            case contract::Value::value_t::boolean:
                return take(value.get<bool>() ? std::string_view("true") : "false");
            case contract::Value::value_t::number_integer: {
                char buf[24];
                auto res = std::to_chars(buf, buf + sizeof buf, value.get<std::int64_t>());
                return take(std::string_view(buf, static_cast<std::size_t>(res.ptr - buf)));
            }
            case contract::Value::value_t::number_unsigned: {
                char buf[24];
                auto res = std::to_chars(buf, buf + sizeof buf, value.get<std::uint64_t>());
                return take(std::string_view(buf, static_cast<std::size_t>(res.ptr - buf)));
            }
            case contract::Value::value_t::number_float: {
                std::string written;
                contract::append_float(written, value.get<double>());
                return take(written);
            }
            case contract::Value::value_t::string:
                return quoted(value.get_ref<const std::string&>());
            case contract::Value::value_t::array: {
                if (depth >= DEEPEST || !take('[')) return false;
                bool first = true;
                for (const auto& element : value) {
                    if (!first && !take(',')) return false;
                    first = false;
                    if (!match(element, depth + 1)) return false;
                }
                return take(']');
            }
            case contract::Value::value_t::object: {
                if (depth >= DEEPEST || !take('{')) return false;
                bool first = true;
                for (auto member = value.begin(); member != value.end(); ++member) {
                    if (!first && !take(',')) return false;
                    first = false;
                    if (!quoted(member.key()) || !take(':')) return false;
                    if (!match(member.value(), depth + 1)) return false;
                }
                return take('}');
            }
            default:
                return false;
        }
    }

    // The text must hold `s` as the writer quotes it.
    bool quoted(std::string_view s) {
        if (!take('"')) return false;
        // Most texts need no escape: then the text holds their bytes as they are.
        if (static_cast<std::size_t>(end_ - p_) > s.size() && p_[s.size()] == '"' &&
            std::memcmp(p_, s.data(), s.size()) == 0 && !has_special(s)) {
            p_ += s.size() + 1;
            return true;
        }
        std::size_t i = 0;
        for (;;) {
#if defined(__SSE2__)
            // Sixteen bytes at a time while the text holds them as they are and none needs
            // an escape.
            while (s.size() - i >= 16 && end_ - p_ >= 16) {
                const __m128i mine =
                    _mm_loadu_si128(reinterpret_cast<const __m128i*>(s.data() + i));
                const __m128i theirs = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p_));
                const unsigned differ =
                    ~static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(mine, theirs))) &
                    0xFFFFu;
                const unsigned stop = differ | special_mask(s.data() + i);
                if (stop == 0) {
                    i += 16;
                    p_ += 16;
                    continue;
                }
                const unsigned same = static_cast<unsigned>(__builtin_ctz(stop));
                i += same;
                p_ += same;
                break;
            }
#endif
            if (i == s.size()) return take('"');
            const auto c = static_cast<unsigned char>(s[i]);
            if (needs_escape(c)) {
                char written[6];
                const std::size_t length = escape_of(c, written);
                if (!take(std::string_view(written, length))) return false;
            } else if (!take(static_cast<char>(c))) {
                return false;
            }
            ++i;
        }
    }

    const char* p_;
    const char* end_;
};

}  // namespace

bool is_canonical_json(std::string_view text) {
    // Outside strings only ASCII is allowed, and an escape is ASCII too, so the whole text is
    // valid UTF-8 exactly when every run of a string is (what the reader checks).
    return text::is_valid_utf8(text) && Scanner(text).document();
}

bool is_compact_text_of(const contract::Value& value, std::string_view text) {
    return Matcher(text).document(value);
}

}  // namespace velmo::catalog
