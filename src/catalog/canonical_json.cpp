// The writer's compact form, recognised in stored payloads. Both checks answer false rather
// than guess: every false answer is followed by a full parse, so only true must be exact.
#include "catalog/canonical_json.hpp"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <string>

#include "text/unicode.hpp"

#if defined(__x86_64__)
#include <immintrin.h>
#elif defined(__SSE2__)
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

// Where `mine` and `theirs` first differ, or `mine` holds a byte the writer escapes, within
// their first `n` bytes; `n` when neither happens. The comparison at the heart of checking a
// stored payload against a message, so it takes the widest vectors the processor has.
std::size_t plain_prefix_scalar(const char* mine, const char* theirs, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        const auto c = static_cast<unsigned char>(mine[i]);
        if (c != static_cast<unsigned char>(theirs[i]) || needs_escape(c)) return i;
    }
    return n;
}

#if defined(__SSE2__)
// Bit i set when byte i of the sixteen differs or needs an escape.
inline unsigned stops_16(const char* mine, const char* theirs) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(mine));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(theirs));
    const auto same = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(a, b)));
    return (~same & 0xFFFFu) | special_mask(mine);
}

std::size_t plain_prefix_sse2(const char* mine, const char* theirs, std::size_t n) {
    if (n < 16) return plain_prefix_scalar(mine, theirs, n);
    std::size_t i = 0;
    for (; i + 16 <= n; i += 16) {
        if (const unsigned stop = stops_16(mine + i, theirs + i); stop != 0) {
            return i + static_cast<std::size_t>(__builtin_ctz(stop));
        }
    }
    if (i == n) return n;
    // The last sixteen bytes, overlapping some that already passed (they cannot stop).
    const std::size_t last = n - 16;
    if (const unsigned stop = stops_16(mine + last, theirs + last); stop != 0) {
        return last + static_cast<std::size_t>(__builtin_ctz(stop));
    }
    return n;
}
#endif

#if defined(__x86_64__)
__attribute__((target("avx2"))) inline unsigned stops_32(const char* mine, const char* theirs) {
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(mine));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(theirs));
    const __m256i last_control = _mm256_set1_epi8(0x1F);
    const __m256i control = _mm256_cmpeq_epi8(_mm256_max_epu8(a, last_control), last_control);
    const __m256i special =
        _mm256_or_si256(control, _mm256_or_si256(_mm256_cmpeq_epi8(a, _mm256_set1_epi8('"')),
                                                 _mm256_cmpeq_epi8(a, _mm256_set1_epi8('\\'))));
    return ~static_cast<unsigned>(
        _mm256_movemask_epi8(_mm256_andnot_si256(special, _mm256_cmpeq_epi8(a, b))));
}

__attribute__((target("avx2"))) std::size_t plain_prefix_avx2(const char* mine, const char* theirs,
                                                              std::size_t n) {
    if (n < 32) return plain_prefix_sse2(mine, theirs, n);
    std::size_t i = 0;
    for (; i + 32 <= n; i += 32) {
        if (const unsigned stop = stops_32(mine + i, theirs + i); stop != 0) {
            return i + static_cast<std::size_t>(__builtin_ctz(stop));
        }
    }
    if (i == n) return n;
    const std::size_t last = n - 32;
    if (const unsigned stop = stops_32(mine + last, theirs + last); stop != 0) {
        return last + static_cast<std::size_t>(__builtin_ctz(stop));
    }
    return n;
}
#endif

using PlainPrefix = std::size_t (*)(const char*, const char*, std::size_t);

PlainPrefix pick_plain_prefix() {
#if defined(__x86_64__)
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2")) return plain_prefix_avx2;
#endif
#if defined(__SSE2__)
    return plain_prefix_sse2;
#else
    return plain_prefix_scalar;
#endif
}

std::size_t plain_prefix(const char* mine, const char* theirs, std::size_t n) {
    // Keys and short values: not worth a call.
    if (n < 16) return plain_prefix_scalar(mine, theirs, n);
    static const PlainPrefix chosen = pick_plain_prefix();
    return chosen(mine, theirs, n);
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
        std::size_t i = 0;
        for (;;) {
            const std::size_t room = std::min(s.size() - i, static_cast<std::size_t>(end_ - p_));
            const std::size_t same = plain_prefix(s.data() + i, p_, room);
            i += same;
            p_ += same;
            if (i == s.size()) return take('"');
            const auto c = static_cast<unsigned char>(s[i]);
            // Otherwise a byte differs or the text ended.
            if (!needs_escape(c)) return false;
            char written[6];
            if (!take(std::string_view(written, escape_of(c, written)))) return false;
            ++i;
        }
    }

    const char* p_;
    const char* end_;
};

// Asks for the strings of `value` ahead of use, a cache line at a time. `lines` bounds the
// requests (each element visited counts as one), so a huge message asks for its start only.
void prefetch_strings(const contract::Value& value, std::size_t& lines, int depth) {
    if (lines == 0 || depth > DEEPEST) return;
    --lines;
    switch (value.type()) {
        case contract::Value::value_t::string: {
            const std::string& s = value.get_ref<const std::string&>();
            const std::size_t wanted = std::min((s.size() + 63) / 64, lines);
            for (std::size_t k = 0; k < wanted; ++k) __builtin_prefetch(s.data() + k * 64, 0, 3);
            lines -= wanted;
            return;
        }
        case contract::Value::value_t::array:
        case contract::Value::value_t::object:
            for (const auto& element : value) {
                if (lines == 0) return;
                prefetch_strings(element, lines, depth + 1);
            }
            return;
        default:
            return;
    }
}

}  // namespace

void prefetch_compact_text_of(const contract::Value& value) {
    std::size_t lines = 1024;  // 64 KiB: far more than a message holds, far less than the cache
    prefetch_strings(value, lines, 0);
}

bool is_canonical_json(std::string_view text) {
    // Outside strings only ASCII is allowed, and an escape is ASCII too, so the whole text is
    // valid UTF-8 exactly when every run of a string is (what the reader checks).
    return text::is_valid_utf8(text) && Scanner(text).document();
}

bool is_compact_text_of(const contract::Value& value, std::string_view text) {
    return Matcher(text).document(value);
}

}  // namespace velmo::catalog
