// Streaming writer: compact and two-space indented forms.
#include <cassert>
#include <charconv>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "contract/json.hpp"

namespace velmo::contract {

namespace {

// The first byte at or after `from` that needs an escape (below 0x20, '"' or '\\'), or the
// size: long texts are mostly plain, so they are passed over sixteen bytes at a time.
std::size_t next_to_escape(std::string_view text, std::size_t from) {
    // With SSE2, only whole 16-byte blocks are scanned in parallel; the scalar loop below finishes
    // the tail of fewer than 16 bytes, or the whole text when SSE2 is absent.
    std::size_t i = from;
#if defined(__SSE2__)
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i backslash = _mm_set1_epi8('\\');
    const __m128i last_control = _mm_set1_epi8(0x1F);
    for (; i + 16 <= text.size(); i += 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + i));
        // A byte is at most 0x1F when its unsigned maximum with 0x1F is 0x1F.
        const __m128i control = _mm_cmpeq_epi8(_mm_max_epu8(bytes, last_control), last_control);
        const __m128i special = _mm_or_si128(
            control, _mm_or_si128(_mm_cmpeq_epi8(bytes, quote), _mm_cmpeq_epi8(bytes, backslash)));
        // Bit k of the mask is set for byte k of the block, so the count of trailing zeros is the
        // offset of the first special byte; mask 0b1000 at i = 32 returns 35.
        const int mask = _mm_movemask_epi8(special);
        if (mask != 0) return i + static_cast<std::size_t>(__builtin_ctz(mask));
    }
#endif
    for (; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c == '"' || c == '\\') return i;
    }
    return i;
}

}  // namespace

void append_quoted(std::string& out, std::string_view text) {
    static constexpr char HEX[] = "0123456789abcdef";
    // Reserves for the text with no escapes plus both quotes; each escape grows the string past
    // this.
    out.reserve(out.size() + text.size() + 2);
    out += '"';
    std::size_t run = 0;  // start of the bytes not yet copied
    // Each pass jumps straight to the next byte needing an escape and copies the plain run before
    // it in one append; the search resumes just past the escaped byte.
    for (std::size_t i = next_to_escape(text, 0); i < text.size();
         i = next_to_escape(text, i + 1)) {
        const auto c = static_cast<unsigned char>(text[i]);
        out.append(text, run, i - run);
        run = i + 1;
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\r':
                out += "\\r";
                break;
            default:
                out += "\\u00";
                out += HEX[c >> 4];
                out += HEX[c & 0xF];
        }
    }
    // Copies the plain tail after the last escape, or the whole text when nothing needed escaping.
    out.append(text, run, text.size() - run);
    out += '"';
}

JsonWriter::JsonWriter(Style style) : style_(style) {}

void JsonWriter::newline_indent(std::size_t level) {
    out_ += '\n';
    out_.append(level * 2, ' ');
}

// Every value write passes through here: directly after a key nothing is added, at top level
// nothing, and inside an array a comma goes before all but the first element, then, when indented,
// a newline and two spaces per open container.
void JsonWriter::before_value() {
    if (after_key_) {
        after_key_ = false;
        return;
    }
    if (frames_.empty()) return;
    Frame& f = frames_.back();
    // A value written directly in an object without a key first is caught only by this debug
    // assertion.
    assert(!f.object);
    if (f.count++ > 0) out_ += ',';
    if (style_ == Style::INDENTED) newline_indent(frames_.size());
}

void JsonWriter::null() {
    before_value();
    out_ += "null";
}

void JsonWriter::boolean(bool value) {
    before_value();
    out_ += value ? "true" : "false";
}

void JsonWriter::i64(std::int64_t value) {
    before_value();
    // 24 bytes hold the longest 64-bit decimal, 20 digits or a sign and 19, so to_chars always has
    // room.
    char buf[24];
    auto res = std::to_chars(buf, buf + sizeof buf, value);
    out_.append(buf, res.ptr);
}

void JsonWriter::u64(std::uint64_t value) {
    before_value();
    char buf[24];
    auto res = std::to_chars(buf, buf + sizeof buf, value);
    out_.append(buf, res.ptr);
}

void JsonWriter::f64(double value) {
    before_value();
    append_float(out_, value);
}

void JsonWriter::string(std::string_view value) {
    before_value();
    append_quoted(out_, value);
}

// Appends already-formed JSON text unchecked, placed with the same separators as any other value.
void JsonWriter::written(std::string_view json) {
    before_value();
    out_ += json;
}

void JsonWriter::begin_object() {
    before_value();
    out_ += '{';
    // The frame records that this container is an object and counts its members for key and
    // end_object.
    frames_.push_back({true, 0});
}

// Keys take the role before_value plays for array elements, adding comma and indentation;
// after_key_ then makes the following value add nothing.
void JsonWriter::key(std::string_view name) {
    assert(!frames_.empty() && frames_.back().object && !after_key_);
    Frame& f = frames_.back();
    if (f.count++ > 0) out_ += ',';
    if (style_ == Style::INDENTED) newline_indent(frames_.size());
    append_quoted(out_, name);
    out_ += style_ == Style::INDENTED ? ": " : ":";
    after_key_ = true;
}

void JsonWriter::end_object() {
    assert(!frames_.empty() && frames_.back().object && !after_key_);
    const bool had_members = frames_.back().count > 0;
    frames_.pop_back();
    // Empty containers close at once, giving {} even when indented; otherwise the closer goes on
    // its own line at the parent's depth, taken after the pop.
    if (had_members && style_ == Style::INDENTED) newline_indent(frames_.size());
    out_ += '}';
}

void JsonWriter::begin_array() {
    before_value();
    out_ += '[';
    frames_.push_back({false, 0});
}

void JsonWriter::end_array() {
    assert(!frames_.empty() && !frames_.back().object);
    const bool had_elements = frames_.back().count > 0;
    frames_.pop_back();
    if (had_elements && style_ == Style::INDENTED) newline_indent(frames_.size());
    out_ += ']';
}

// Walks the tree depth first with an explicit stack of containers and their next child, producing
// the same output as the matching begin, key and end calls.
void JsonWriter::value(const Value& root) {
    // An explicit stack: values built in code may nest deeper than any parse.
    struct Pending {
        const Value* container;
        Value::const_iterator next;
    };
    std::vector<Pending> stack;
    const Value* current = &root;
    // Each pass writes current if set, opening and pushing containers, then advances the top
    // container: an exhausted one is closed and popped, otherwise its next child becomes current,
    // after its key when in an object.
    for (;;) {
        if (current != nullptr) {
            switch (current->type()) {
                case Value::value_t::object:
                    begin_object();
                    stack.push_back({current, current->cbegin()});
                    break;
                case Value::value_t::array:
                    begin_array();
                    stack.push_back({current, current->cbegin()});
                    break;
                case Value::value_t::string:
                    string(current->get_ref<const std::string&>());
                    break;
                case Value::value_t::boolean:
                    boolean(current->get<bool>());
                    break;
                case Value::value_t::number_integer:
                    i64(current->get<std::int64_t>());
                    break;
                case Value::value_t::number_unsigned:
                    u64(current->get<std::uint64_t>());
                    break;
                case Value::value_t::number_float:
                    f64(current->get<double>());
                    break;
                case Value::value_t::null:
                // Binary and discarded values have no JSON form and are written as null.
                case Value::value_t::binary:
                case Value::value_t::discarded:
                    null();
                    break;
            }
            current = nullptr;
        }
        if (stack.empty()) return;
        Pending& top = stack.back();
        if (top.next == top.container->cend()) {
            if (top.container->is_object()) {
                end_object();
            } else {
                end_array();
            }
            stack.pop_back();
            continue;
        }
        if (top.container->is_object()) key(top.next.key());
        current = &*top.next;
        // The reference top is not used after this, since writing current on the next pass may
        // push onto the stack and move its entries.
        ++top.next;
    }
}

// A fresh writer per call, so the result holds exactly this one value.
std::string to_compact(const Value& value) {
    JsonWriter w(JsonWriter::Style::COMPACT);
    w.value(value);
    return w.take();
}

std::string to_indented(const Value& value) {
    JsonWriter w(JsonWriter::Style::INDENTED);
    w.value(value);
    return w.take();
}

}  // namespace velmo::contract
