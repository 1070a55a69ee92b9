// Strict JSON for the engine: a reader that keeps what ordinary parsers throw
// away (member order, repeated keys, number tokens as written), typed readers
// with fixed error texts, a record reader for the object and array forms of
// the engine's records, and compact writers in field order or byte-sorted
// order. Every function here is pure and may run on any thread; a Value is a
// plain value type that owns its children.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/result.h"

namespace support::json {

// Nesting accepted when a reader states no limit of its own: 128 levels of
// arrays and objects, counting the top-level value; the 129th is refused.
inline constexpr uint32_t kDefaultDepth = 128;

// Where a value ends in the text: 1-based line and the column (in bytes) of
// its last byte. Values that were built rather than read have line 0. A
// Value keeps columns up to kMaxColumn (256 MiB, far beyond any input the
// engine accepts); a column beyond that is kept as kMaxColumn. Errors keep
// theirs exactly.
struct Position {
  uint32_t line = 0;
  uint32_t column = 0;
  bool operator==(const Position&) const = default;
};
inline constexpr uint32_t kMaxColumn = (uint32_t{1} << 28) - 1;

// A reader or writer error. `text()` is what callers show: the message, and
// for errors found while reading " at line L column C".
//
// Syntax errors of the reader: "EOF while parsing a value", "EOF while
// parsing a list", "EOF while parsing an object", "EOF while parsing a
// string", "expected value", "expected ident" (a misspelt true, false or
// null), "trailing characters", "trailing comma", "recursion limit exceeded",
// "key must be a string", "expected `:`", "expected `,` or `]`", "expected `,`
// or `}`", "invalid escape", "unexpected end of hex escape", "lone leading
// surrogate in hex escape", "control character (\u0000-\u001F) found while
// parsing a string", "invalid unicode code point" (bytes of a string that are
// not UTF-8), "invalid number", "number out of range". The column is that of
// the last byte read, which for a byte that does not fit is that byte.
class Error {
 public:
  explicit Error(std::string message, std::optional<Position> at = std::nullopt)
      : message_(std::move(message)), at_(at) {}
  const std::string& message() const { return message_; }
  const std::optional<Position>& position() const { return at_; }
  std::string text() const;
  bool operator==(const Error&) const = default;

 private:
  std::string message_;
  std::optional<Position> at_;
};

template <class T>
using Result = support::Result<T, Error>;

enum class Type : uint8_t { Null, Bool, Number, String, Array, Object };

class Value;
using Member = std::pair<std::string, Value>;

namespace detail {
class Parser;
}

// A parsed or built JSON value. Objects keep their members in written order,
// repeated keys included; numbers keep their token text exactly as written.
// A value takes 32 bytes, and texts of up to 23 bytes are held without an
// allocation of their own, so that a large document costs a small multiple
// of its size.
class Value {
 public:
  Value() {}  // null
  Value(const Value& other);
  Value(Value&& other) noexcept;
  Value& operator=(const Value& other);
  Value& operator=(Value&& other) noexcept;
  ~Value();

  static Value boolean(bool b);
  static Value string(std::string_view s);
  // `token` must be a valid JSON number token (for example "-12", "0.5", "1e9").
  static Value number(std::string_view token);
  static Value integer(int64_t n);
  static Value unsigned_integer(uint64_t n);
  static Value floating(double d);  // non-finite becomes null, as the writers do
  static Value array(std::vector<Value> items = {});
  static Value object(std::vector<Member> members = {});

  Type type() const { return static_cast<Type>(type_); }
  bool is_null() const { return type() == Type::Null; }
  bool is_bool() const { return type() == Type::Bool; }
  bool is_number() const { return type() == Type::Number; }
  bool is_string() const { return type() == Type::String; }
  bool is_array() const { return type() == Type::Array; }
  bool is_object() const { return type() == Type::Object; }

  bool as_bool() const { return is_bool() && bool_ != 0; }
  // The unescaped UTF-8 contents of a string, or the token of a number;
  // empty for other values. Valid while the value lives unchanged.
  std::string_view text() const;
  // True for a number token without fraction, exponent or a "-0" form.
  bool is_integer_token() const;

  // The items of an array and the members of an object; empty for other
  // values. The non-const forms turn a value of another type into an empty
  // array or object first, so that a built value stays consistent.
  const std::vector<Value>& items() const;
  std::vector<Value>& items();
  const std::vector<Member>& members() const;
  std::vector<Member>& members();

  // The last member named `key`, or null when there is none (keys compare
  // after unescaping).
  const Value* find(std::string_view key) const;

  Position position() const { return {line_, column_}; }
  void set_position(Position p) {
    line_ = p.line;
    column_ = std::min(p.column, kMaxColumn);
  }

  // JSON value equality as the sorted writer sees it: positions ignored,
  // object members compared as maps in which a repeated key keeps its last
  // value, numbers compared by value within their kind (1 equals 1 and 1.0
  // equals 1.00, but the integer 1 differs from the float 1.0).
  bool operator==(const Value& other) const;

 private:
  friend class detail::Parser;

  // The bytes of a string or number: up to kInline of them in place, longer
  // ones in a heap block of exactly their size.
  class Text {
   public:
    Text() noexcept { raw_[kTag] = 0; }
    explicit Text(std::string_view s);
    Text(const Text& other) : Text(other.view()) {}
    Text(Text&& other) noexcept;
    Text& operator=(const Text&) = delete;
    Text& operator=(Text&&) = delete;
    ~Text();
    std::string_view view() const;

   private:
    static constexpr size_t kInline = 23;
    static constexpr size_t kTag = 23;  // the inline length, or kHeap
    static constexpr unsigned char kHeap = 0xFF;
    // Inline: the bytes, then the length in raw_[kTag]. On the heap: the
    // pointer and the length, then kHeap in raw_[kTag].
    alignas(8) unsigned char raw_[24];
  };

  void destroy() noexcept;
  void take(Value&& other) noexcept;  // *this holds nothing on entry
  void become(Type type);
  void set_text(Type type, std::string_view text);

  // The one active member follows the type: text_ for String and Number,
  // items_ for Array, members_ for Object, none for Null and Bool.
  union {
    Text text_;
    std::vector<Value> items_;
    std::vector<Member> members_;
  };
  uint32_t line_ = 0;
  uint32_t column_ : 28 = 0;
  uint32_t type_ : 3 = 0;
  uint32_t bool_ : 1 = 0;
};
static_assert(sizeof(Value) == 32, "the heap a document costs is a multiple of this size");

// Parses exactly one JSON value. Whitespace is only space, tab, line feed and
// carriage return; anything but whitespace after the value is refused.
// Strings must be valid UTF-8, and escapes that decode to a lone surrogate are
// refused. Numbers that overflow a double are refused. `max_depth` levels of
// arrays and objects are accepted (the top-level value is level 1). Parsing
// does not recurse, but destroying, comparing and writing a value do, so
// `max_depth` also bounds their stack use.
Result<Value> parse(std::string_view text, uint32_t max_depth = kDefaultDepth);

// True when `bytes` is well-formed UTF-8 (no overlongs, no surrogates,
// nothing above U+10FFFF).
bool valid_utf8(std::string_view bytes);

// ---- Typed readers. Their errors carry the value's position. ----
// Integers have no fraction and no exponent and are not "-0"; a float where
// an integer is expected is an invalid type, an integer out of range or of
// the wrong sign an invalid value: "invalid type: floating point `1.5`,
// expected u32", "invalid value: integer `-1`, expected u32". The expected
// names are "u16", "u32", "u64", "i32", "i64", "f64", "a boolean" and
// "a string".
Result<uint64_t> read_u64(const Value& v);
Result<uint32_t> read_u32(const Value& v);
Result<uint16_t> read_u16(const Value& v);
Result<int64_t> read_i64(const Value& v);
Result<int32_t> read_i32(const Value& v);
// Any number, integers included. A value that is not finite as a double is
// refused; a number too small for a double reads as zero.
Result<double> read_f64(const Value& v);
Result<bool> read_bool(const Value& v);
Result<std::string> read_string(const Value& v);
// "invalid type: <what v is>, expected <expected>" at v's position.
Error invalid_type(const Value& v, std::string_view expected);
// "invalid value: <what v is>, expected <expected>" at v's position.
Error invalid_value(const Value& v, std::string_view expected);
// How error texts name a value: `string "x"`, "integer `5`",
// "floating point `2.5`", "boolean `true`", "null", "sequence", "map".
// Floats are shown in the writer's shortest form (1e2 as `100.0`).
std::string describe(const Value& v);

// ---- Records ----
enum class UnknownKeys : uint8_t { Skip, Refuse };

// How a record is laid out: its name (texts say "struct <name>"), its keys in
// field order, and what happens to keys it does not know.
struct RecordShape {
  std::string_view name;
  std::span<const std::string_view> fields;
  UnknownKeys unknown = UnknownKeys::Skip;
};

// A record opened from its object form (known keys at most once each) or its
// array form (at most fields.size() values in field order). Holds pointers
// into the value it was opened from, which must outlive it, as must the names
// the shape views (a copy of the shape itself is kept).
class Record {
 public:
  // Fails with "duplicate field `k`" (even when both values are equal or
  // null), with "unknown field `k`, expected `a`" / "expected `a` or `b`" /
  // "expected one of `a`, `b`, `c`" when unknown keys are refused, with
  // "invalid length N, expected fewer elements in array" for an array of N
  // values that is too long, and with "invalid type: <v>, expected struct
  // <name>" for anything else.
  static Result<Record> open(const Value& value, const RecordShape& shape);

  bool from_array() const { return from_array_; }
  // The value of field `i`, or null when absent (missing key, or an array
  // too short to reach it). JSON null is returned as a null Value, not absent.
  const Value* field(size_t i) const { return fields_[i]; }
  // The value of field `i`, or "missing field `k`" (object form) or
  // "invalid length N, expected struct X with M elements" (array form, N the
  // number of values given, M the number of fields).
  Result<const Value*> required(size_t i) const;
  // An error at the record's position, for checks of the record itself.
  Error error(std::string message) const;
  const Value& value() const { return *value_; }

 private:
  const Value* value_ = nullptr;
  RecordShape shape_;
  bool from_array_ = false;
  std::vector<const Value*> fields_;
};

// Every member named `key` of an object, in written order (for tags that may
// stand anywhere in the object). Empty for values that are not objects.
std::vector<const Value*> find_all(const Value& object, std::string_view key);

// How an enumerated value may be written: its name in texts ("enum <name>"),
// the names of its variants, and whether the one-member object form also
// takes an empty object as the member's value.
struct EnumShape {
  std::string_view name;
  std::span<const std::string_view> variants;
  bool empty_object = false;
};

// The index of an enumerated value given as a string equal to a variant name,
// or as an object with exactly one member whose key is such a name and whose
// value is null (or {} when the shape allows it). Fails with "unknown variant
// `x`, expected one of `a`, `b`, `c`" (serde's list form, as for unknown
// fields), "invalid value: map, expected map with a single key",
// "invalid type: <v>, expected unit" for another member value, and
// "invalid type: <v>, expected enum <name>" for anything else.
Result<size_t> read_enum(const Value& v, const EnumShape& shape);

// ---- Writers ----
// Writes `s` as a JSON string: \" \\ \b \f \n \r \t, other bytes below 0x20 as
// \u00xx with lowercase hex; "/", DEL and non-ASCII bytes raw.
void write_escaped(std::string& out, std::string_view s);
// Shortest text that reads back to the same double, always with a fraction or
// an exponent: fixed notation for magnitudes from 1e-5 up to below 1e16
// ("1.0", "0.1", "0.00001", "1000000000000000.0"), otherwise the digits with
// an exponent without "+" or leading zeros ("1e16", "1.5e300", "1e-7");
// "-0.0" for negative zero; "null" when not finite.
std::string format_double(double d);

// How a held value's objects and numbers are written; see Writer::value.
enum class Order : uint8_t { AsWritten, Sorted, SortedKeepingDuplicates };

// A compact writer (no whitespace). Commas and colons are placed by the
// writer; the caller opens and closes containers and names object keys.
class Writer {
 public:
  Writer& begin_object();
  Writer& end_object();
  Writer& begin_array();
  Writer& end_array();
  Writer& key(std::string_view k);
  Writer& string(std::string_view s);
  Writer& boolean(bool b);
  Writer& null();
  Writer& integer(int64_t n);
  Writer& unsigned_integer(uint64_t n);
  Writer& floating(double d);
  // Writes a held value. Order::AsWritten writes members in order, repeated
  // keys included, and numbers as their tokens. With Order::Sorted, object
  // keys at every depth are in ascending byte order and a repeated key keeps
  // only its last value; integer tokens that fit 64 bits are written as they
  // were read, other numbers in the shortest form of format_double ("-0"
  // becomes "-0.0", "1E2" becomes "100.0"). Order::SortedKeepingDuplicates
  // sorts keys the same way but stably, keeping every repeated key in written
  // order, and writes numbers as their tokens: a value copied unchanged but
  // for the order of its keys.
  Writer& value(const Value& v, Order order = Order::AsWritten);
  // Inserts already-written JSON as one value.
  Writer& raw(std::string_view json);

  const std::string& str() const { return out_; }
  std::string take() { return std::move(out_); }

 private:
  void before_value();
  void write_value(const Value& v, Order order);
  std::string out_;
  // One entry per open container: true once it holds a member or item.
  std::vector<bool> nonempty_;
  bool after_key_ = false;
};

// Shorthands for a whole held value.
std::string write(const Value& v, Order order = Order::AsWritten);

}  // namespace support::json
