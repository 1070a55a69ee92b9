// Typed readers, records and enumerations over a parsed Value, with the
// error texts callers pass on unchanged.
#include <charconv>
#include <cmath>

#include "support/json.h"
#include "support/json_internal.h"

namespace support::json {
namespace {

// Built values have no place in a text.
std::optional<Position> at(const Value& v) {
  if (v.position().line == 0) return std::nullopt;
  return v.position();
}

// Works byte by byte. Bytes from 0x80 up pass through unchanged, so UTF-8 sequences stay whole.
// The cast to unsigned char matters: where char is signed, those bytes would be negative and pass
// the `< 0x20` test as control characters.
std::string quoted_for_message(std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  for (const char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\0':
        out += "\\0";
        break;
      default:
        if (c < 0x20 || c == 0x7F) {
          out += "\\u{";
          if (c >= 0x10) out += kHex[c >> 4];
          out += kHex[c & 0xF];
          out += '}';
        } else {
          out += ch;
        }
    }
  }
  out += '"';
  return out;
}

// "`a`", "`a` or `b`", "one of `a`, `b`, `c`".
std::string one_of(std::span<const std::string_view> names) {
  auto ticked = [](std::string_view n) { return "`" + std::string(n) + "`"; };
  // The list must not be empty, as it would fall through to a bare "one of ". unknown_text handles
  // that case before calling.
  if (names.size() == 1) return ticked(names[0]);
  if (names.size() == 2) return ticked(names[0]) + " or " + ticked(names[1]);
  std::string out = "one of ";
  for (size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += ", ";
    out += ticked(names[i]);
  }
  return out;
}

std::string unknown_text(std::string_view what, std::string_view name,
                         std::span<const std::string_view> names, std::string_view none) {
  std::string out = "unknown " + std::string(what) + " `" + std::string(name) + "`, ";
  // With no names to offer, `none` takes the place of the whole "expected" clause.
  if (names.empty()) return out + std::string(none);
  return out + "expected " + one_of(names);
}

template <class T>
Result<T> read_integer(const Value& v, std::string_view expected) {
  // The kind is checked before the range, so 1.5 read as u32 is an invalid type while 65536 read
  // as u16 is an invalid value.
  if (!v.is_integer_token()) return support::fail(invalid_type(v, expected));
  const std::string_view t = v.text();
  T n{};
  // Digits are parsed straight from the token, never through a double, so 18446744073709551615
  // keeps its last digit. For unsigned T, from_chars takes no minus sign and fails on "-1".
  const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), n);
  // A sign that the type cannot hold or a value outside its range.
  if (ec != std::errc() || end != t.data() + t.size()) {
    return support::fail(invalid_value(v, expected));
  }
  return n;
}

}  // namespace

std::string describe(const Value& v) {
  switch (v.type()) {
    case Type::Null:
      return "null";
    case Type::Bool:
      return v.as_bool() ? "boolean `true`" : "boolean `false`";
    case Type::String:
      return "string " + quoted_for_message(v.text());
    case Type::Number: {
      const std::string token(v.text());
      if (v.is_integer_token()) return "integer `" + token + "`";
      const double d = detail::to_double(token);
      // A finite number is shown in normalised form, so 1e2 reads as `100.0`. One too large for a
      // double, such as 1e999, would print as infinity, so its own token is shown instead.
      return "floating point `" + (std::isfinite(d) ? format_double(d) : token) + "`";
    }
    case Type::Array:
      return "sequence";
    case Type::Object:
      return "map";
  }
  return "null";
}

Error invalid_type(const Value& v, std::string_view expected) {
  return Error("invalid type: " + describe(v) + ", expected " + std::string(expected), at(v));
}

// For a value of the right kind whose content is refused, such as a number out of range. A wrong
// kind goes to invalid_type.
Error invalid_value(const Value& v, std::string_view expected) {
  return Error("invalid value: " + describe(v) + ", expected " + std::string(expected), at(v));
}

Result<uint64_t> read_u64(const Value& v) { return read_integer<uint64_t>(v, "u64"); }
Result<uint32_t> read_u32(const Value& v) { return read_integer<uint32_t>(v, "u32"); }
Result<uint16_t> read_u16(const Value& v) { return read_integer<uint16_t>(v, "u16"); }
Result<int64_t> read_i64(const Value& v) { return read_integer<int64_t>(v, "i64"); }
Result<int32_t> read_i32(const Value& v) { return read_integer<int32_t>(v, "i32"); }

// Integer tokens are accepted too and may be rounded. Overflow, as in 1e999, is an error, but
// underflow is not: 1e-400 reads as 0.0.
Result<double> read_f64(const Value& v) {
  if (!v.is_number()) return support::fail(invalid_type(v, "f64"));
  const double d = detail::to_double(v.text());
  if (!std::isfinite(d)) return support::fail(invalid_value(v, "f64"));
  return d;
}

Result<bool> read_bool(const Value& v) {
  if (!v.is_bool()) return support::fail(invalid_type(v, "a boolean"));
  return v.as_bool();
}

Result<std::string> read_string(const Value& v) {
  if (!v.is_string()) return support::fail(invalid_type(v, "a string"));
  return std::string(v.text());
}

Result<Record> Record::open(const Value& value, const RecordShape& shape) {
  Record record;
  // The record keeps pointers to the value and into its members or items, so the value must
  // outlive the record and stay unmodified while it is used.
  record.value_ = &value;
  record.shape_ = shape;
  // A null slot means the field is absent. A field given as JSON null has a non-null pointer to a
  // null Value.
  record.fields_.assign(shape.fields.size(), nullptr);
  if (value.is_object()) {
    for (const Member& member : value.members()) {
      size_t i = 0;
      while (i < shape.fields.size() && shape.fields[i] != member.first) ++i;
      if (i == shape.fields.size()) {
        // Skipped keys never reach the duplicate check, so an unknown key may be repeated.
        if (shape.unknown == UnknownKeys::Skip) continue;
        return support::fail(
            Error(unknown_text("field", member.first, shape.fields, "there are no fields"),
                  at(member.second)));
      }
      // The test is on the slot and not on the value, so {"a":null,"a":2} is still a duplicate.
      // The error points at the second value.
      if (record.fields_[i] != nullptr) {
        return support::fail(Error("duplicate field `" + member.first + "`", at(member.second)));
      }
      record.fields_[i] = &member.second;
    }
    return record;
  }
  if (value.is_array()) {
    const auto& items = value.items();
    // Items are matched to fields by order, so extra ones have no slot and are refused here. A
    // shorter array is accepted, and its missing tail is reported only when required() asks for
    // it.
    if (items.size() > shape.fields.size()) {
      return support::fail(Error(
          "invalid length " + std::to_string(items.size()) + ", expected fewer elements in array",
          at(value)));
    }
    record.from_array_ = true;
    for (size_t i = 0; i < items.size(); ++i) record.fields_[i] = &items[i];
    return record;
  }
  return support::fail(invalid_type(value, "struct " + std::string(shape.name)));
}

Result<const Value*> Record::required(size_t i) const {
  if (fields_[i] != nullptr) return fields_[i];
  // An array has no keys to name, so the error gives lengths: [1] opened with two fields yields
  // "invalid length 1, expected struct Pair with 2 elements".
  if (from_array_) {
    return support::fail(error("invalid length " + std::to_string(value_->items().size()) +
                               ", expected struct " + std::string(shape_.name) + " with " +
                               std::to_string(shape_.fields.size()) + " elements"));
  }
  return support::fail(error("missing field `" + std::string(shape_.fields[i]) + "`"));
}

Error Record::error(std::string message) const { return Error(std::move(message), at(*value_)); }

// Keeps repeated keys, in member order, where Record::open would refuse them. The pointers lead
// into `object` and are valid only as long as its members are.
std::vector<const Value*> find_all(const Value& object, std::string_view key) {
  std::vector<const Value*> found;
  for (const Member& member : object.members()) {
    if (member.first == key) found.push_back(&member.second);
  }
  return found;
}

Result<size_t> read_enum(const Value& v, const EnumShape& shape) {
  std::string_view name;
  const Value* content = nullptr;
  if (v.is_string()) {
    name = v.text();
  } else if (v.is_object()) {
    // This also guards the two uses of members()[0] below.
    if (v.members().size() != 1) return support::fail(invalid_value(v, "map with a single key"));
    name = v.members()[0].first;
    content = &v.members()[0].second;
  } else {
    return support::fail(invalid_type(v, "enum " + std::string(shape.name)));
  }
  // The name is looked up before the content is examined, so an unknown variant is reported first
  // even if its content is wrong too.
  size_t i = 0;
  while (i < shape.variants.size() && shape.variants[i] != name) ++i;
  if (i == shape.variants.size()) {
    return support::fail(
        Error(unknown_text("variant", name, shape.variants, "there are no variants"), at(v)));
  }
  // `content` stays null for the plain string form. In the object form JSON null is accepted for
  // every shape, but {} only when the shape sets empty_object.
  if (content != nullptr && !content->is_null()) {
    const bool empty_object = content->is_object() && content->members().empty();
    if (!(shape.empty_object && empty_object)) return support::fail(invalid_type(*content, "unit"));
  }
  return i;
}

}  // namespace support::json
