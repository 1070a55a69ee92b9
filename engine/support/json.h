// Strict JSON for the engine: a reader that keeps what ordinary parsers throw
// away (member order, repeated keys, number tokens as written), typed readers
// with fixed error texts, a record reader for the object and array forms of
// the engine's records, and compact writers in field order or byte-sorted
// order. Every function here is pure and may run on any thread.
#pragma once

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

// Where a value ends in the text: 1-based line and column of its last byte.
struct Position {
  uint32_t line = 0;
  uint32_t column = 0;
};

// A reader or writer error. `text()` is what callers show: the message, and
// for errors found while reading " at line L column C".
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

// A parsed or built JSON value. Objects keep their members in written order,
// repeated keys included; numbers keep their token text exactly as written.
class Value {
 public:
  Value() = default;  // null
  static Value boolean(bool b);
  static Value string(std::string s);
  // `token` must be a valid JSON number token (for example "-12", "0.5", "1e9").
  static Value number(std::string token);
  static Value integer(int64_t n);
  static Value unsigned_integer(uint64_t n);
  static Value floating(double d);  // non-finite becomes null, as the writers do
  static Value array(std::vector<Value> items = {});
  static Value object(std::vector<Member> members = {});

  Type type() const { return type_; }
  bool is_null() const { return type_ == Type::Null; }
  bool is_bool() const { return type_ == Type::Bool; }
  bool is_number() const { return type_ == Type::Number; }
  bool is_string() const { return type_ == Type::String; }
  bool is_array() const { return type_ == Type::Array; }
  bool is_object() const { return type_ == Type::Object; }

  bool as_bool() const { return bool_; }
  // The unescaped UTF-8 contents of a string, or the token of a number.
  const std::string& text() const { return text_; }
  // True for a number token without fraction, exponent or a "-0" form.
  bool is_integer_token() const;

  const std::vector<Value>& items() const { return items_; }
  std::vector<Value>& items() { return items_; }
  const std::vector<Member>& members() const { return members_; }
  std::vector<Member>& members() { return members_; }

  // The last member named `key`, or null when there is none (keys compare
  // after unescaping).
  const Value* find(std::string_view key) const;

  Position position() const { return position_; }
  void set_position(Position p) { position_ = p; }

  bool operator==(const Value& other) const;  // structural, ignores positions

 private:
  Type type_ = Type::Null;
  bool bool_ = false;
  std::string text_;
  std::vector<Value> items_;
  std::vector<Member> members_;
  Position position_;
};

// Parses exactly one JSON value. Whitespace is only space, tab, line feed and
// carriage return; anything but whitespace after the value is refused.
// Strings must be valid UTF-8, and escapes that decode to a lone surrogate are
// refused. Numbers that overflow a double are refused. `max_depth` levels of
// arrays and objects are accepted (the top-level value is level 1).
Result<Value> parse(std::string_view text, uint32_t max_depth = kDefaultDepth);

// True when `bytes` is well-formed UTF-8 (no overlongs, no surrogates,
// nothing above U+10FFFF).
bool valid_utf8(std::string_view bytes);

// ---- Typed readers. Their errors carry the value's position. ----
// Integers have no fraction and no exponent and are not "-0"; a float where
// an integer is expected is an invalid type, an integer out of range or of
// the wrong sign an invalid value.
Result<uint64_t> read_u64(const Value& v);
Result<uint32_t> read_u32(const Value& v);
Result<uint16_t> read_u16(const Value& v);
Result<int64_t> read_i64(const Value& v);
Result<int32_t> read_i32(const Value& v);
// Any number, integers included. A value that is not finite as a double is
// refused.
Result<double> read_f64(const Value& v);
Result<bool> read_bool(const Value& v);
Result<std::string> read_string(const Value& v);
// "invalid type: <what v is>, expected <expected>" at v's position.
Error invalid_type(const Value& v, std::string_view expected);
// "invalid value: <what v is>, expected <expected>" at v's position.
Error invalid_value(const Value& v, std::string_view expected);
// How error texts name a value: `string "x"`, "integer `5`",
// "floating point `2.5`", "boolean `true`", "null", "sequence", "map".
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
// into the value it was opened from, which must outlive it.
class Record {
 public:
  // Fails with "duplicate field `k`", with "unknown field `k`, expected one of
  // `a`, `b`" when unknown keys are refused, with "invalid length N, expected
  // fewer elements in array" for an array that is too long, and with
  // "invalid type: <v>, expected struct <name>" for anything else.
  static Result<Record> open(const Value& value, const RecordShape& shape);

  bool from_array() const { return from_array_; }
  // The value of field `i`, or null when absent (missing key, or an array
  // too short to reach it). JSON null is returned as a null Value, not absent.
  const Value* field(size_t i) const { return fields_[i]; }
  // The value of field `i`, or "missing field `k`" (object form) or
  // "invalid length N, expected struct X with M elements" (array form).
  Result<const Value*> required(size_t i) const;
  // An error at the record's position, for checks of the record itself.
  Error error(std::string message) const;
  const Value& value() const { return *value_; }

 private:
  const Value* value_ = nullptr;
  const RecordShape* shape_ = nullptr;
  bool from_array_ = false;
  std::vector<const Value*> fields_;
};

// Every member named `key` of an object, in written order (for tags that may
// stand anywhere in the object).
std::vector<const Value*> find_all(const Value& object, std::string_view key);

// ---- Writers ----
// Writes `s` as a JSON string: \" \\ \b \f \n \r \t, other bytes below 0x20 as
// \u00xx with lowercase hex; "/", DEL and non-ASCII bytes raw.
void write_escaped(std::string& out, std::string_view s);
// Shortest text that reads back to the same double, always with a fraction or
// an exponent ("1.0", "0.1", "1e-7", "-0.0"); "null" when not finite.
std::string format_double(double d);

// AsWritten: members in order, duplicates included, numbers as their tokens.
// Sorted: keys in ascending byte order at every depth; a repeated key keeps
// only its last value (a held value read as a map).
// SortedKeepingDuplicates: keys in ascending byte order at every depth by a
// stable sort, so repeated keys all stay, in written order; numbers exactly
// as their tokens (a value copied losslessly).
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
  // Writes a held value. With Order::Sorted, object keys at every depth are in
  // ascending byte order and a repeated key keeps only its last value. Integer
  // tokens are written as they were read; other numbers in shortest form.
  Writer& value(const Value& v, Order order = Order::AsWritten);
  // Inserts already-written JSON as one value.
  Writer& raw(std::string_view json);

  const std::string& str() const { return out_; }
  std::string take() { return std::move(out_); }

 private:
  void before_value();
  std::string out_;
  // One entry per open container: true once it holds a member or item.
  std::vector<bool> nonempty_;
  bool after_key_ = false;
};

// Shorthands for a whole held value.
std::string write(const Value& v, Order order = Order::AsWritten);

}  // namespace support::json
