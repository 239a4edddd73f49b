#pragma once

// The JSON engine every reply, event, file and command argument goes through.
//
// Untyped values are nlohmann's sorted `json` (members ascending by byte), but
// nlohmann's own parser and dump are never used: their error texts, positions,
// number forms and depth behaviour differ from ours. Reading is a pull reader
// over bytes; writing is a streaming writer; typed records declare a field
// table once and get both directions from it.
//
// Declaring a record (in the record's own namespace, found by ADL):
//
//   struct CreateProjectRequest {
//       std::string name;
//       std::string folderPath;
//       bool createFolder = false;   // the default of a defaulted field
//   };
//   constexpr auto json_record(std::type_identity<CreateProjectRequest>) {
//       using R = CreateProjectRequest;
//       return velmo::contract::record<R>("CreateProjectRequest",
//           velmo::contract::required_field("name", &R::name),
//           velmo::contract::required_field("folderPath", &R::folderPath),
//           velmo::contract::defaulted_field("createFolder", &R::createFolder));
//   }
//
// `json_record` must be constexpr and the record default-constructible (a
// read starts from `T{}`, so member initialisers are the defaults).
// Then `read_json_value<CreateProjectRequest>(v)`, `read_json_text<…>(bytes)`,
// `to_compact_json(record)` and nesting inside other records, lists, maps and
// optionals all work. A type with special rules specialises `JsonCodec<T>`.
//
// Threads: every type here is a plain value without shared state; one reader
// or writer must not be used from two threads at once. No function locks.

#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "contract/result.hpp"

namespace velmo::contract {

// The untyped JSON value: objects sorted by member name bytes, integers kept
// as i64/u64, every other number a double.
using Value = nlohmann::json;

// The member `key` of `object`; null when `object` is not an object or has no such member.
inline const Value* member_of(const Value& object, std::string_view key) {
    auto found = object.find(key);
    return found == object.end() ? nullptr : &*found;
}

// Deepest nesting of arrays and objects that reading builds (the outermost
// counts as 1). Skipped members are not limited.
inline constexpr int MAX_DEPTH = 127;

// ---------------------------------------------------------------- writing

// Appends the float form: shortest round-trip digits, plain notation for
// decimal exponents -5..15 (always with a fraction digit), otherwise
// "d.ddde±x"; "-0.0" for negative zero; "null" when not finite.
void append_float(std::string& out, double value);
std::string format_float(double value);

// Appends `text` as a JSON string: quotes, "\b\t\n\f\r" for those controls,
// "\u00xx" (lower-case hex) for the other controls, backslash before '"' and
// '\'; everything else (DEL, '/', non-ASCII) as it is.
void append_quoted(std::string& out, std::string_view text);

// Streaming writer. Calls must form one well-nested value (a key before each
// member value inside objects); misuse is a programming error and is caught
// only by assertions in debug builds.
class JsonWriter {
  public:
    enum class Style { COMPACT, INDENTED };

    explicit JsonWriter(Style style = Style::COMPACT);

    void null();
    void boolean(bool value);
    void i64(std::int64_t value);
    void u64(std::uint64_t value);
    void f64(double value);  // the float form; null when not finite
    void string(std::string_view value);
    void begin_object();
    void key(std::string_view name);
    void end_object();
    void begin_array();
    void end_array();
    // Writes an untyped value without recursion, so any depth is safe.
    void value(const Value& value);
    // Writes `json`, one value already written (compact) by a writer, as it is: a text kept
    // from an earlier write is not parsed and written again. In an indented text it stays
    // compact.
    void written(std::string_view json);

    // Sizes the output buffer ahead, so a text of known rough size is written without regrowth.
    void reserve(std::size_t bytes) { out_.reserve(bytes); }
    const std::string& text() const { return out_; }
    std::string take() { return std::move(out_); }

  private:
    struct Frame {
        bool object;
        std::size_t count;
    };
    void before_value();
    void newline_indent(std::size_t level);

    Style style_;
    std::string out_;
    std::vector<Frame> frames_;
    bool after_key_ = false;
};

// Untyped value as compact text (no white space) / indented by two spaces
// (no line break after the last bracket).
std::string to_compact(const Value& value);
std::string to_indented(const Value& value);

// ---------------------------------------------------------------- reading

// TEXT: files and agent output; errors end in " at line L column C", a typed
// record's array form that runs long fails with "trailing characters" or
// "trailing comma". VALUE: command arguments; errors carry no position and a
// long array form fails with "invalid length N, expected fewer elements in
// array".
enum class ReadMode { TEXT, VALUE };

enum class JsonKind { NUL, BOOLEAN, NUMBER, STRING, ARRAY, OBJECT };

struct JsonNumber {
    enum class Kind { UNSIGNED, SIGNED, FLOAT };
    Kind kind = Kind::UNSIGNED;
    std::uint64_t u = 0;  // when UNSIGNED
    std::int64_t i = 0;   // when SIGNED (always negative)
    double f = 0.0;       // when FLOAT
};

// "integer `5`", "floating point `1.5`" — the found-text of a number.
std::string describe_number(const JsonNumber& number);

// Pull reader over one JSON document. Every read function consumes exactly
// one value (or fails); errors are final texts, positioned in TEXT mode.
// After a failure the reader must not be used further. Not copyable or
// movable: it may own the bytes it reads.
class JsonReader {
  public:
    // Reads `bytes` (TEXT mode unless told), which must outlive the reader.
    explicit JsonReader(std::string_view bytes, ReadMode mode = ReadMode::TEXT);
    // VALUE mode over `value` (serialised compactly into the reader):
    //   JsonReader r = JsonReader::over_value(v);
    static JsonReader over_value(const Value& value);
    // A Value would silently convert to text: ask for over_value instead.
    template <class V>
    requires std::same_as<std::remove_cvref_t<V>, Value> JsonReader(V&&)
    = delete;

    JsonReader(const JsonReader&) = delete;
    JsonReader& operator=(const JsonReader&) = delete;

    ReadMode mode() const { return mode_; }

    // Kind of the next value, not consumed. Fails at end of input ("EOF while
    // parsing a value") or on a byte that starts no value ("expected value").
    Result<JsonKind> peek_kind();

    // Primitive readers; a value of another kind fails with
    // "invalid type: <found>, expected <wanted>", an integer outside the
    // width with "invalid value: integer `n`, expected u32|u64|i64".
    Result<std::string> read_string();  // wanted "a string"
    Result<bool> read_bool();           // wanted "a boolean"
    Result<std::uint64_t> read_u64();   // integers only: a float is a wrong kind
    Result<std::uint32_t> read_u32();
    Result<std::int64_t> read_i64();
    Result<double> read_f64();  // any number; an integer becomes the nearest double
    // Any number; another kind fails naming `wanted`.
    Result<JsonNumber> read_number(std::string_view wanted);
    // Consumes a null and answers true; any other value is left unread (false).
    Result<bool> read_null();
    // Untyped value: depth limit, a repeated member replaces the earlier one.
    Result<Value> read_value();
    // Passes over one value whole, at any depth (no depth limit).
    Result<void> skip();
    // As skip(), answering the value's exact bytes (valid JSON on success).
    Result<std::string_view> skip_raw();
    // As skip(), but judging the value as read_value() does (the depth limit
    // and the range of numbers apply, with the same texts): what it passes,
    // read_value() reads, without building the value. Answers its exact bytes.
    Result<std::string_view> skip_checked();

    // Objects: begin_object fails with a wrong kind naming `wanted` unless an
    // object comes next; next_key answers each member name (then read or
    // skip exactly one value) and nullopt before the closing brace;
    // end_object consumes it.
    Result<void> begin_object(std::string_view wanted);
    Result<std::optional<std::string>> next_key();
    // As next_key, answering the name's bytes as written between its quotes
    // (checked, escapes left as they are), a view into the input.
    Result<std::optional<std::string_view>> next_key_raw();
    Result<void> end_object();

    // Arrays: next_element answers true when an element follows (read or
    // skip it), false before the closing bracket. end_array consumes the
    // bracket; when elements remain it fails ("trailing characters" /
    // "trailing comma" in TEXT mode, "invalid length N, expected fewer
    // elements in array" in VALUE mode) — for fixed-length forms.
    Result<void> begin_array(std::string_view wanted);
    Result<bool> next_element();
    Result<void> end_array();

    // Fails with the wrong-kind text for the next value against `wanted`
    // (scalars are consumed to describe them). Always answers an error.
    std::unexpected<std::string> wrong_kind(std::string_view wanted);
    // Turns a message noticed at the current place into the final error text
    // (TEXT mode appends the position of the next byte).
    std::unexpected<std::string> fail(std::string_view message) const;
    // Only white space may follow the document ("trailing characters").
    Result<void> finish();

  private:
    struct OwnTag {};
    JsonReader(OwnTag, std::string owned);

    struct Frame {
        bool object;
        bool first;
        bool counted;  // counts toward MAX_DEPTH
        std::size_t elements;
    };

    std::unexpected<std::string> error_at(std::size_t index, std::string_view message) const;
    std::unexpected<std::string> error_consumed(std::string_view message) const;
    std::unexpected<std::string> error_peek(std::string_view message) const;
    bool at_end() const { return pos_ >= size_; }
    int peek_byte() const { return pos_ < size_ ? static_cast<unsigned char>(data_[pos_]) : -1; }
    void skip_space();
    Result<int> value_start();
    Result<void> parse_ident(std::string_view rest);
    Result<void> scan_number(bool& is_float);
    Result<JsonNumber> parse_number();
    Result<void> parse_string(std::string* out);
    Result<void> parse_escape(std::string* out);
    Result<std::uint32_t> parse_hex4();
    Result<void> open(bool object, bool counted);
    Result<std::string_view> skip_value(bool checked);
    void close();
    Result<bool> next_key_into(std::string* out);
    Result<std::string> describe_next();

    std::string owned_;
    const char* data_;
    std::size_t size_;
    std::size_t pos_ = 0;
    std::size_t key_start_ = 0;  // the last member name's first byte, after its quote
    ReadMode mode_;
    bool colon_pending_ = false;
    int depth_ = 0;
    std::vector<Frame> frames_;
};

// ---------------------------------------------------------------- codecs

// Reads and writes one C++ type. Built in: std::string, bool, std::uint64_t,
// std::uint32_t, std::int64_t, double, Value, std::vector<T>,
// std::optional<T> (null = no value), std::map<std::string, T> and
// std::unordered_map<std::string, T> (a repeated member: the later one wins),
// and every type with a `json_record` declaration.
template <class T>
struct JsonCodec;

template <>
struct JsonCodec<std::string> {
    static Result<std::string> read(JsonReader& r) { return r.read_string(); }
    static void write(JsonWriter& w, const std::string& v) { w.string(v); }
};
template <>
struct JsonCodec<bool> {
    static Result<bool> read(JsonReader& r) { return r.read_bool(); }
    static void write(JsonWriter& w, bool v) { w.boolean(v); }
};
template <>
struct JsonCodec<std::uint64_t> {
    static Result<std::uint64_t> read(JsonReader& r) { return r.read_u64(); }
    static void write(JsonWriter& w, std::uint64_t v) { w.u64(v); }
};
template <>
struct JsonCodec<std::uint32_t> {
    static Result<std::uint32_t> read(JsonReader& r) { return r.read_u32(); }
    static void write(JsonWriter& w, std::uint32_t v) { w.u64(v); }
};
template <>
struct JsonCodec<std::int64_t> {
    static Result<std::int64_t> read(JsonReader& r) { return r.read_i64(); }
    static void write(JsonWriter& w, std::int64_t v) { w.i64(v); }
};
template <>
struct JsonCodec<double> {
    static Result<double> read(JsonReader& r) { return r.read_f64(); }
    static void write(JsonWriter& w, double v) { w.f64(v); }
};
template <>
struct JsonCodec<Value> {
    static Result<Value> read(JsonReader& r) { return r.read_value(); }
    static void write(JsonWriter& w, const Value& v) { w.value(v); }
};

// A value passed through untouched (read as any JSON, written as read) whose declared shape is
// the record `Form`: what the page's generated module types it as. For a party that forwards a
// shape other programs read field by field.
template <class Form>
struct Faced {
    Value value;
};
template <class Form>
struct JsonCodec<Faced<Form>> {
    static Result<Faced<Form>> read(JsonReader& r) {
        auto value = r.read_value();
        if (!value) return std::unexpected(std::move(value.error()));
        return Faced<Form>{std::move(*value)};
    }
    static void write(JsonWriter& w, const Faced<Form>& v) { w.value(v.value); }
};

template <class T>
struct JsonCodec<std::optional<T>> {
    static Result<std::optional<T>> read(JsonReader& r) {
        auto is_null = r.read_null();
        if (!is_null) return std::unexpected(std::move(is_null.error()));
        if (*is_null) return std::optional<T>{};
        auto v = JsonCodec<T>::read(r);
        if (!v) return std::unexpected(std::move(v.error()));
        return std::optional<T>{std::move(*v)};
    }
    static void write(JsonWriter& w, const std::optional<T>& v) {
        if (v) {
            JsonCodec<T>::write(w, *v);
        } else {
            w.null();
        }
    }
};

template <class T>
struct JsonCodec<std::vector<T>> {
    static Result<std::vector<T>> read(JsonReader& r) {
        if (auto ok = r.begin_array("a sequence"); !ok)
            return std::unexpected(std::move(ok.error()));
        std::vector<T> out;
        for (;;) {
            auto more = r.next_element();
            if (!more) return std::unexpected(std::move(more.error()));
            if (!*more) break;
            auto v = JsonCodec<T>::read(r);
            if (!v) return std::unexpected(std::move(v.error()));
            out.push_back(std::move(*v));
        }
        if (auto ok = r.end_array(); !ok) return std::unexpected(std::move(ok.error()));
        return out;
    }
    static void write(JsonWriter& w, const std::vector<T>& v) {
        w.begin_array();
        for (const auto& e : v) JsonCodec<T>::write(w, e);
        w.end_array();
    }
};

namespace detail {
template <class M>
Result<M> read_string_map(JsonReader& r) {
    using Mapped = typename M::mapped_type;
    if (auto ok = r.begin_object("a map"); !ok) return std::unexpected(std::move(ok.error()));
    M out;
    for (;;) {
        auto key = r.next_key();
        if (!key) return std::unexpected(std::move(key.error()));
        if (!*key) break;
        auto v = JsonCodec<Mapped>::read(r);
        if (!v) return std::unexpected(std::move(v.error()));
        out.insert_or_assign(std::move(**key), std::move(*v));
    }
    if (auto ok = r.end_object(); !ok) return std::unexpected(std::move(ok.error()));
    return out;
}
template <class M>
void write_string_map(JsonWriter& w, const M& m) {
    w.begin_object();
    for (const auto& [k, v] : m) {
        w.key(k);
        JsonCodec<typename M::mapped_type>::write(w, v);
    }
    w.end_object();
}
}  // namespace detail

template <class T>
struct JsonCodec<std::map<std::string, T>> {
    static Result<std::map<std::string, T>> read(JsonReader& r) {
        return detail::read_string_map<std::map<std::string, T>>(r);
    }
    static void write(JsonWriter& w, const std::map<std::string, T>& v) {
        detail::write_string_map(w, v);
    }
};
template <class T>
struct JsonCodec<std::unordered_map<std::string, T>> {
    static Result<std::unordered_map<std::string, T>> read(JsonReader& r) {
        return detail::read_string_map<std::unordered_map<std::string, T>>(r);
    }
    static void write(JsonWriter& w, const std::unordered_map<std::string, T>& v) {
        detail::write_string_map(w, v);
    }
};

// ---------------------------------------------------------------- records

// required: must be present, null refused (unless the kind is Value).
// optional: std::optional member; absent or null = no value; its array
//   position must be present.
// defaulted: absent keeps the member's initial value; null refused unless the
//   member is std::optional; may be left off at the end of the array form.
// defaulted_optional: optional that may also be left off at the end of the
//   array form.
// omitted: may be absent (no value), and without a value the member is left
//   out of the written object instead of written as null; a present member
//   is read as the inner kind, so `std::optional<std::optional<X>>` keeps a
//   null apart from an absent member (shapes other programs write).
enum class Presence { REQUIRED, OPTIONAL, DEFAULTED, DEFAULTED_OPTIONAL, OMITTED };

template <class T, class M>
struct FieldDef {
    std::string_view name;
    M T::*member;
    Presence presence;
};

// The members of a nested record G stand at the outer object's own level.
template <class T, class G>
struct FlattenDef {
    G T::*member;
};

// Every member no field names, kept with its untyped value (later wins) and
// written after the named fields.
template <class T, class M>
struct CatchAllDef {
    M T::*member;
};

// A required list field whose elements are the member's values followed by values already
// written as JSON texts (`texts`, views that must outlive the writing), in one array: a list
// kept as text is written without being read back into values. Reading fills the member with
// every element and leaves the texts empty.
template <class T, class E>
struct WrittenListDef {
    std::string_view name;
    std::vector<E> T::*member;
    std::vector<std::string_view> T::*texts;
    Presence presence = Presence::REQUIRED;

    // The field as read: a plain required list.
    constexpr FieldDef<T, std::vector<E>> field() const { return {name, member, presence}; }
};

template <class T, class M>
constexpr FieldDef<T, M> required_field(std::string_view name, M T::*member) {
    return {name, member, Presence::REQUIRED};
}
template <class T, class M>
constexpr FieldDef<T, std::optional<M>> optional_field(std::string_view name,
                                                       std::optional<M> T::*member) {
    return {name, member, Presence::OPTIONAL};
}
template <class T, class M>
constexpr FieldDef<T, M> defaulted_field(std::string_view name, M T::*member) {
    return {name, member, Presence::DEFAULTED};
}
template <class T, class M>
constexpr FieldDef<T, std::optional<M>> defaulted_optional_field(std::string_view name,
                                                                 std::optional<M> T::*member) {
    return {name, member, Presence::DEFAULTED_OPTIONAL};
}
template <class T, class M>
constexpr FieldDef<T, std::optional<M>> omitted_field(std::string_view name,
                                                      std::optional<M> T::*member) {
    return {name, member, Presence::OMITTED};
}
template <class T, class E>
constexpr WrittenListDef<T, E> written_list_field(std::string_view name, std::vector<E> T::*member,
                                                  std::vector<std::string_view> T::*texts) {
    return {name, member, texts, Presence::REQUIRED};
}
template <class T, class G>
constexpr FlattenDef<T, G> flattened_group(G T::*member) {
    return {member};
}
template <class T, class M>
constexpr CatchAllDef<T, M> catch_all(M T::*member) {
    return {member};
}

template <class T, class... Defs>
struct RecordDef {
    std::string_view name;
    std::tuple<Defs...> defs;
    bool array_form;

    // The record refuses the array form (wrong kind naming "struct <name>").
    constexpr RecordDef without_array_form() const { return {name, defs, false}; }
};

namespace detail {
template <class D>
struct IsPlainField : std::false_type {};
template <class T, class M>
struct IsPlainField<FieldDef<T, M>> : std::true_type {};
template <class T, class E>
struct IsPlainField<WrittenListDef<T, E>> : std::true_type {};
}  // namespace detail

// A record named `name` (used in "struct <name>" texts) with its fields in
// declared order. Records with a flattened group or a catch-all map have no
// array form.
template <class T, class... Defs>
constexpr RecordDef<T, Defs...> record(std::string_view name, Defs... defs) {
    return {name, std::tuple<Defs...>{defs...}, (detail::IsPlainField<Defs>::value && ...)};
}

template <class T>
concept JsonRecord = requires {
    json_record(std::type_identity<T>{});
};

namespace detail {

template <class T>
inline constexpr auto record_of = json_record(std::type_identity<T>{});

template <class D>
constexpr std::size_t plain_count() {
    return IsPlainField<D>::value ? 1 : 0;
}

template <class T, class... Defs>
constexpr std::size_t field_count(const RecordDef<T, Defs...>&) {
    return (plain_count<Defs>() + ... + 0);
}

// Raw members an outer record set aside for its flattened group.
struct SetAside {
    std::vector<std::pair<std::string, std::string_view>> members;
};

// Writes the set-aside members as one compact object text, in their order.
void write_set_aside(const SetAside& aside, std::string& text);
std::string invalid_length_struct(std::size_t got, std::string_view name, std::size_t fields);

// Writes the named members (flattened groups inline, catch-all last).
template <class T, class... Defs>
void write_members(JsonWriter& w, const RecordDef<T, Defs...>& def, const T& v);

template <class T, class M>
void write_def(JsonWriter& w, const FieldDef<T, M>& d, const T& v) {
    if constexpr (requires { (v.*(d.member)).has_value(); }) {
        if (d.presence == Presence::OMITTED && !(v.*(d.member)).has_value()) return;
    }
    w.key(d.name);
    JsonCodec<M>::write(w, v.*(d.member));
}
template <class T, class E>
void write_def(JsonWriter& w, const WrittenListDef<T, E>& d, const T& v) {
    w.key(d.name);
    w.begin_array();
    for (const auto& e : v.*(d.member)) JsonCodec<E>::write(w, e);
    for (std::string_view text : v.*(d.texts)) w.written(text);
    w.end_array();
}
template <class T, class G>
void write_def(JsonWriter& w, const FlattenDef<T, G>& d, const T& v) {
    write_members(w, record_of<G>, v.*(d.member));
}
template <class T, class M>
void write_def(JsonWriter& w, const CatchAllDef<T, M>& d, const T& v) {
    for (const auto& [k, e] : v.*(d.member)) {
        w.key(k);
        JsonCodec<typename M::mapped_type>::write(w, e);
    }
}

template <class T, class... Defs>
void write_members(JsonWriter& w, const RecordDef<T, Defs...>& def, const T& v) {
    std::apply([&](const auto&... d) { (write_def(w, d, v), ...); }, def.defs);
}

template <class D>
struct IsFlatten : std::false_type {};
template <class T, class G>
struct IsFlatten<FlattenDef<T, G>> : std::true_type {};

// Calls f(def, index) for each def until one answers true or fails.
template <class Tuple, class F, std::size_t... I>
Result<bool> first_match(const Tuple& defs, F&& f, std::index_sequence<I...>) {
    Result<bool> res = false;
    (void)(((res = f(std::get<I>(defs), I)), (!res || *res)) || ...);
    return res;
}

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

// A member named by a plain field fills it; a repeated one fails.
template <class T, class M>
Result<bool> take_named(JsonReader& r, const FieldDef<T, M>& d, const std::string& name, bool& seen,
                        T& out) {
    if (d.name != name) return false;
    if (seen) return r.fail("duplicate field `" + name + "`");
    if constexpr (IsOptional<M>::value) {
        if (d.presence == Presence::OMITTED) {
            auto inner = JsonCodec<typename M::value_type>::read(r);
            if (!inner) return std::unexpected(std::move(inner.error()));
            out.*(d.member) = M{std::move(*inner)};
            seen = true;
            return true;
        }
    }
    auto v = JsonCodec<M>::read(r);
    if (!v) return std::unexpected(std::move(v.error()));
    out.*(d.member) = std::move(*v);
    seen = true;
    return true;
}
template <class T, class E>
Result<bool> take_named(JsonReader& r, const WrittenListDef<T, E>& d, const std::string& name,
                        bool& seen, T& out) {
    return take_named(r, d.field(), name, seen, out);
}
template <class T, class D>
Result<bool> take_named(JsonReader&, const D&, const std::string&, bool&, T&) {
    return false;
}

// A member no field names: a flattened group sets it aside unread, a
// catch-all map keeps its untyped value (the later one wins).
template <class T, class M>
Result<bool> take_other(JsonReader&, const FieldDef<T, M>&, const std::string&, SetAside&, T&) {
    return false;
}
template <class T, class E>
Result<bool> take_other(JsonReader&, const WrittenListDef<T, E>&, const std::string&, SetAside&,
                        T&) {
    return false;
}
template <class T, class G>
Result<bool> take_other(JsonReader& r, const FlattenDef<T, G>&, const std::string& name,
                        SetAside& aside, T&) {
    auto raw = r.skip_raw();
    if (!raw) return std::unexpected(std::move(raw.error()));
    aside.members.emplace_back(name, *raw);
    return true;
}
template <class T, class M>
Result<bool> take_other(JsonReader& r, const CatchAllDef<T, M>& d, const std::string& name,
                        SetAside&, T& out) {
    auto v = JsonCodec<typename M::mapped_type>::read(r);
    if (!v) return std::unexpected(std::move(v.error()));
    (out.*(d.member)).insert_or_assign(name, std::move(*v));
    return true;
}

template <class T, class... Defs>
Result<T> read_record(JsonReader& r, const RecordDef<T, Defs...>& def);

// Reads a flattened group from the members set aside; its errors are placed
// at the outer reader's position.
template <class T, class G>
Result<void> finish_group(JsonReader& r, const FlattenDef<T, G>& d, const SetAside& aside, T& out) {
    std::string text;
    write_set_aside(aside, text);
    JsonReader inner(text, ReadMode::VALUE);
    auto g = read_record(inner, record_of<G>);
    if (!g) return r.fail(g.error());
    out.*(d.member) = std::move(*g);
    return {};
}

template <class T, class... Defs>
Result<T> read_record_object(JsonReader& r, const RecordDef<T, Defs...>& def) {
    constexpr std::size_t N = sizeof...(Defs);
    using Indexes = std::index_sequence_for<Defs...>;
    if (auto ok = r.begin_object("struct " + std::string(def.name)); !ok) {
        return std::unexpected(std::move(ok.error()));
    }
    T out{};
    std::array<bool, N> seen{};
    SetAside aside;
    for (;;) {
        auto key = r.next_key();
        if (!key) return std::unexpected(std::move(key.error()));
        if (!*key) break;
        const std::string& name = **key;
        auto named = first_match(
            def.defs,
            [&](const auto& d, std::size_t i) { return take_named(r, d, name, seen[i], out); },
            Indexes{});
        if (!named) return std::unexpected(std::move(named.error()));
        if (*named) continue;
        auto other = first_match(
            def.defs,
            [&](const auto& d, std::size_t) { return take_other(r, d, name, aside, out); },
            Indexes{});
        if (!other) return std::unexpected(std::move(other.error()));
        if (!*other) {
            if (auto ok = r.skip(); !ok) return std::unexpected(std::move(ok.error()));
        }
    }
    // The first required field without a member, in declared order.
    auto missing = first_match(
        def.defs,
        [&](const auto& d, std::size_t i) -> Result<bool> {
            if constexpr (IsPlainField<std::decay_t<decltype(d)>>::value) {
                if (!seen[i] && d.presence == Presence::REQUIRED) {
                    return r.fail("missing field `" + std::string(d.name) + "`");
                }
            }
            return false;
        },
        Indexes{});
    if (!missing) return std::unexpected(std::move(missing.error()));
    // Groups are read only once the own fields passed.
    auto group = first_match(
        def.defs,
        [&](const auto& d, std::size_t) -> Result<bool> {
            if constexpr (IsFlatten<std::decay_t<decltype(d)>>::value) {
                if (auto ok = finish_group(r, d, aside, out); !ok) {
                    return std::unexpected(std::move(ok.error()));
                }
            }
            return false;
        },
        Indexes{});
    if (!group) return std::unexpected(std::move(group.error()));
    if (auto ok = r.end_object(); !ok) return std::unexpected(std::move(ok.error()));
    return out;
}

template <class T, class... Defs>
Result<T> read_record_array(JsonReader& r, const RecordDef<T, Defs...>& def) {
    using Indexes = std::index_sequence_for<Defs...>;
    if (auto ok = r.begin_array("struct " + std::string(def.name)); !ok) {
        return std::unexpected(std::move(ok.error()));
    }
    T out{};
    std::size_t read_count = 0;
    bool ended = false;
    auto res = first_match(
        def.defs,
        [&](const auto& d, std::size_t) -> Result<bool> {
            if constexpr (IsPlainField<std::decay_t<decltype(d)>>::value) {
                if (!ended) {
                    auto more = r.next_element();
                    if (!more) return std::unexpected(std::move(more.error()));
                    ended = !*more;
                }
                if (ended) {
                    if (d.presence == Presence::DEFAULTED ||
                        d.presence == Presence::DEFAULTED_OPTIONAL ||
                        d.presence == Presence::OMITTED) {
                        return false;
                    }
                    return r.fail(invalid_length_struct(read_count, def.name, field_count(def)));
                }
                using M = std::decay_t<decltype(out.*(d.member))>;
                auto v = JsonCodec<M>::read(r);
                if (!v) return std::unexpected(std::move(v.error()));
                out.*(d.member) = std::move(*v);
                ++read_count;
            }
            return false;
        },
        Indexes{});
    if (!res) return std::unexpected(std::move(res.error()));
    if (auto ok = r.end_array(); !ok) return std::unexpected(std::move(ok.error()));
    return out;
}

template <class T, class... Defs>
Result<T> read_record(JsonReader& r, const RecordDef<T, Defs...>& def) {
    auto kind = r.peek_kind();
    if (!kind) return std::unexpected(std::move(kind.error()));
    if (*kind == JsonKind::OBJECT) return read_record_object(r, def);
    if (*kind == JsonKind::ARRAY && def.array_form) return read_record_array(r, def);
    return r.wrong_kind("struct " + std::string(def.name));
}

}  // namespace detail

template <JsonRecord T>
struct JsonCodec<T> {
    static Result<T> read(JsonReader& r) { return detail::read_record(r, detail::record_of<T>); }
    static void write(JsonWriter& w, const T& v) {
        w.begin_object();
        detail::write_members(w, detail::record_of<T>, v);
        w.end_object();
    }
};

// ---------------------------------------------------------------- entry points

// Reads exactly one T from a JSON text (TEXT mode); only white space may
// follow it. Failure: the positioned error text. Any thread.
template <class T>
Result<T> read_json_text(std::string_view bytes) {
    JsonReader r(bytes);
    auto v = JsonCodec<T>::read(r);
    if (!v) return v;
    if (auto ok = r.finish(); !ok) return std::unexpected(std::move(ok.error()));
    return v;
}

// Reads a T from an untyped value (VALUE mode: errors without position).
// Any thread.
template <class T>
Result<T> read_json_value(const Value& value) {
    JsonReader r = JsonReader::over_value(value);
    auto v = JsonCodec<T>::read(r);
    if (!v) return v;
    if (auto ok = r.finish(); !ok) return std::unexpected(std::move(ok.error()));
    return v;
}

// Untyped value from a JSON text. Failure: the positioned error text.
Result<Value> parse_json_text(std::string_view bytes);

// The line and column a TEXT-mode error text ends with (" at line L column C"), for callers
// that show the position in words of their own; none when the text carries no position.
// Any thread.
struct TextPosition {
    std::uint64_t line = 0;
    std::uint64_t column = 0;
};
std::optional<TextPosition> error_position(std::string_view error_text);

template <class T>
std::string to_compact_json(const T& v) {
    JsonWriter w(JsonWriter::Style::COMPACT);
    JsonCodec<T>::write(w, v);
    return w.take();
}

template <class T>
std::string to_indented_json(const T& v) {
    JsonWriter w(JsonWriter::Style::INDENTED);
    JsonCodec<T>::write(w, v);
    return w.take();
}

// The untyped value of a typed one (through its compact text). Fails only
// when the value nests deeper than MAX_DEPTH.
template <class T>
Result<Value> to_json_value(const T& v) {
    return parse_json_text(to_compact_json(v));
}

}  // namespace velmo::contract
