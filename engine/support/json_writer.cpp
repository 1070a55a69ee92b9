// Compact writers. Floats take the shortest digits that read back to the
// same double (std::to_chars), laid out so that reading and writing again
// gives the same bytes.
#include <cassert>
#include <charconv>
#include <cmath>

#include "support/json.h"
#include "support/json_internal.h"

namespace support::json {

// Copies stretches of ordinary bytes whole and stops only at bytes that need an escape. `run`
// marks the start of what is not yet copied. UTF-8 is not checked here; bytes from 0x80 up pass
// through unchanged.
void write_escaped(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  const char* p = s.data();
  const char* const end = p + s.size();
  const char* run = p;
  while ((p = detail::find_string_special<false>(p, end)) != end) {
    out.append(run, static_cast<size_t>(p - run));
    const auto c = static_cast<unsigned char>(*p);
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
      case '\f':
        out += "\\f";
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
      default: {
        const char escape[] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
        out.append(escape, sizeof escape);
      }
    }
    run = ++p;
  }
  // The text after the last escape, or the whole text when there was none.
  out.append(run, static_cast<size_t>(end - run));
  out.push_back('"');
}

// Takes the shortest digits from to_chars and places the point by kk: plain notation for kk from
// -4 to 16, an exponent outside that. Each finite result has a point or an exponent, so it does
// not read back as an integer.
void detail::append_double(std::string& out, double d) {
  if (!std::isfinite(d)) {
    out += "null";
    return;
  }
  if (d == 0) {
    // Both zeros compare equal to 0, so only signbit can keep the minus.
    out += std::signbit(d) ? "-0.0" : "0.0";
    return;
  }
  // "-d.ddde-xx": split into sign, digits and exponent.
  char buf[40];
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  (void)ec;  // 40 bytes always suffice
  const char* p = buf;
  if (*p == '-') {
    out.push_back('-');
    ++p;
  }
  // The shortest form of a double has at most 17 digits.
  char digits[20];
  int n = 0;
  for (; *p != 'e'; ++p) {
    if (*p != '.') digits[n++] = *p;
  }
  int exponent = 0;
  // from_chars does not accept a plus sign, so it is stepped over; a minus is left for it to read.
  std::from_chars(p + 1 + (p[1] == '+'), end, exponent);
  // The value is 0.digits x 10^kk.
  const int kk = exponent + 1;
  if (kk > 0 && kk <= 16) {
    // 1e15 has the single digit 1 and kk = 16: 15 zeros follow, then ".0".
    if (n <= kk) {
      out.append(digits, n);
      out.append(kk - n, '0');
      out += ".0";
    } else {
      // 123456.789 has nine digits and kk = 6, so the point goes after the sixth.
      out.append(digits, kk);
      out.push_back('.');
      out.append(digits + kk, n - kk);
    }
  } else if (kk > -5 && kk <= 0) {
    // 0.000012345 is 1.2345e-05, so kk = -4 and four zeros come before the digits 12345.
    out += "0.";
    out.append(-kk, '0');
    out.append(digits, n);
  } else {
    // 1.25e16 has kk = 17, too large for plain notation, and is written with exponent kk - 1 = 16.
    // The exponent gets no plus sign or padding, and a single digit gets no point.
    out.push_back(digits[0]);
    if (n > 1) {
      out.push_back('.');
      out.append(digits + 1, n - 1);
    }
    out.push_back('e');
    char exp[8];
    const auto r = std::to_chars(exp, exp + sizeof exp, kk - 1);
    out.append(exp, r.ptr);
  }
}

std::string format_double(double d) {
  std::string out;
  detail::append_double(out, d);
  return out;
}

namespace {

template <class T>
void append_integer(std::string& out, T n) {
  // The longest 64-bit integer, -9223372036854775808, takes 20 characters.
  char buf[24];
  const auto r = std::to_chars(buf, buf + sizeof buf, n);
  out.append(buf, r.ptr);
}

// A number of a held value in sorted form: integers that fit 64 bits as read,
// everything else through the float layout.
void append_canonical_number(std::string& out, std::string_view token) {
  // Floats are respelled, so 1.50 becomes 1.5, and 18446744073709551616, one too large for 64
  // bits, becomes 1.8446744073709552e19.
  const detail::Number n = detail::classify(token);
  if (n.kind == detail::Number::Kind::Float) {
    detail::append_double(out, n.d);
  } else {
    out += token;
  }
}

}  // namespace

// nonempty_ holds one flag per open container, innermost last. A value after a key gets no comma,
// since key() has already placed the one for the pair. Outside any container nothing is written.
void Writer::before_value() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (nonempty_.empty()) return;
  if (nonempty_.back()) out_.push_back(',');
  nonempty_.back() = true;
}

Writer& Writer::begin_object() {
  // Must run before the push, so that the comma and flag belong to the enclosing container and not
  // to the new one.
  before_value();
  out_.push_back('{');
  nonempty_.push_back(false);
  return *this;
}

Writer& Writer::end_object() {
  // The stack does not record which kind of container is open, so callers must pair begin and end
  // calls themselves.
  assert(!nonempty_.empty() && !after_key_);
  out_.push_back('}');
  nonempty_.pop_back();
  return *this;
}

Writer& Writer::begin_array() {
  before_value();
  out_.push_back('[');
  nonempty_.push_back(false);
  return *this;
}

Writer& Writer::end_array() {
  assert(!nonempty_.empty() && !after_key_);
  out_.push_back(']');
  nonempty_.pop_back();
  return *this;
}

Writer& Writer::key(std::string_view k) {
  assert(!nonempty_.empty() && !after_key_);
  // Has to come before after_key_ is set, or the comma between members would be skipped.
  before_value();
  write_escaped(out_, k);
  out_.push_back(':');
  after_key_ = true;
  return *this;
}

Writer& Writer::string(std::string_view s) {
  before_value();
  write_escaped(out_, s);
  return *this;
}

Writer& Writer::boolean(bool b) {
  before_value();
  out_ += b ? "true" : "false";
  return *this;
}

Writer& Writer::null() {
  before_value();
  out_ += "null";
  return *this;
}

Writer& Writer::integer(int64_t n) {
  before_value();
  append_integer(out_, n);
  return *this;
}

Writer& Writer::unsigned_integer(uint64_t n) {
  before_value();
  append_integer(out_, n);
  return *this;
}

Writer& Writer::floating(double d) {
  before_value();
  detail::append_double(out_, d);
  return *this;
}

Writer& Writer::value(const Value& v, Order order) {
  // Called once for the whole value; write_value() places the commas inside it and does not touch
  // nonempty_.
  before_value();
  write_value(v, order);
  return *this;
}

// The text is inserted unchecked, so it must be exactly one complete JSON value.
Writer& Writer::raw(std::string_view json) {
  before_value();
  out_ += json;
  return *this;
}

void Writer::write_value(const Value& v, Order order) {
  switch (v.type()) {
    case Type::Null:
      out_ += "null";
      return;
    case Type::Bool:
      out_ += v.as_bool() ? "true" : "false";
      return;
    case Type::Number:
      // Only Sorted respells numbers. The other two orders copy the token as it was read.
      if (order == Order::Sorted) {
        append_canonical_number(out_, v.text());
      } else {
        out_ += v.text();
      }
      return;
    case Type::String:
      write_escaped(out_, v.text());
      return;
    case Type::Array: {
      out_.push_back('[');
      bool first = true;
      for (const Value& item : v.items()) {
        if (!first) out_.push_back(',');
        first = false;
        write_value(item, order);
      }
      out_.push_back(']');
      return;
    }
    case Type::Object: {
      out_.push_back('{');
      // The lambda carries its own `first` flag, so both loops below share the comma handling.
      // Nested values recurse through write_value() with the same order.
      auto member = [this, order, first = true](const Member& m) mutable {
        if (!first) out_.push_back(',');
        first = false;
        write_escaped(out_, m.first);
        out_.push_back(':');
        write_value(m.second, order);
      };
      if (order != Order::AsWritten) {
        const bool keep = order == Order::SortedKeepingDuplicates;
        for (const Member* m : detail::sorted_members(v.members(), keep)) member(*m);
      } else {
        for (const Member& m : v.members()) member(m);
      }
      out_.push_back('}');
      return;
    }
  }
}

std::string write(const Value& v, Order order) {
  Writer w;
  w.value(v, order);
  return w.take();
}

}  // namespace support::json
