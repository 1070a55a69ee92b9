// The reader. It never recurses: open containers are kept on an explicit
// stack of pointers, and each new child is built in place at the end of its
// parent's vector. That vector does not grow while the child is open, so the
// pointers stay valid, and a deep input costs heap, not machine stack.
#include <cstring>

#include "support/json.h"
#include "support/json_internal.h"

namespace support::json {
namespace detail {

class Parser {
 public:
  Parser(std::string_view text, uint32_t max_depth)
      : begin_(text.data()),
        p_(begin_),
        end_(begin_ + text.size()),
        line_start_(begin_),
        max_depth_(max_depth) {}

  Result<Value> run() {
    Value root;
    if (!parse_document(root)) return support::fail(std::move(*error_));
    return root;
  }

 private:
  bool parse_document(Value& root);
  bool open_container(Value& slot, Value*& next, bool& complete);
  bool begin_member(Value& object, Value*& next);
  bool parse_scalar(Value& v);
  bool parse_literal(std::string_view word);
  bool parse_number(Value& v);
  bool parse_string(std::string& out);
  bool parse_escape(std::string& out);
  bool parse_hex4(uint32_t& unit);

  void skip_whitespace() {
    while (p_ != end_) {
      const char c = *p_;
      if (c == ' ' || c == '\t' || c == '\r') {
        ++p_;
      } else if (c == '\n') {
        ++p_;
        ++line_;
        line_start_ = p_;
      } else {
        return;
      }
    }
  }

  // Where the last byte read ends; only whitespace holds line feeds, so the
  // line count kept there is exact for every value.
  Position here() const { return {line_, static_cast<uint32_t>(p_ - line_start_)}; }

  // Records `message` at the byte just before `after` and returns false.
  bool fail(const char* message, const char* after) {
    error_.emplace(message, position_of(after));
    return false;
  }

  Position position_of(const char* after) const {
    uint32_t line = 1;
    const char* line_start = begin_;
    for (const char* q = begin_; q < after;) {
      const void* nl = std::memchr(q, '\n', static_cast<size_t>(after - q));
      if (nl == nullptr) break;
      q = static_cast<const char*>(nl) + 1;
      ++line;
      line_start = q;
    }
    return {line, static_cast<uint32_t>(after - line_start)};
  }

  const char* const begin_;
  const char* p_;
  const char* const end_;
  const char* line_start_;
  uint32_t line_ = 1;
  const uint32_t max_depth_;
  std::optional<Error> error_;
  std::vector<Value*> open_;
};

bool Parser::parse_document(Value& root) {
  Value* slot = &root;
  bool expect_value = true;
  for (;;) {
    if (expect_value) {
      skip_whitespace();
      if (p_ == end_) return fail("EOF while parsing a value", end_);
      if (*p_ == '[' || *p_ == '{') {
        bool complete = false;
        if (!open_container(*slot, slot, complete)) return false;
        expect_value = !complete;
      } else {
        if (!parse_scalar(*slot)) return false;
        expect_value = false;
      }
      continue;
    }
    if (open_.empty()) break;
    Value& parent = *open_.back();
    const bool array = parent.type_ == Type::Array;
    skip_whitespace();
    if (p_ == end_) {
      return fail(array ? "EOF while parsing a list" : "EOF while parsing an object", end_);
    }
    const char c = *p_;
    if (c == (array ? ']' : '}')) {
      ++p_;
      parent.position_ = here();
      open_.pop_back();
    } else if (c != ',') {
      return fail(array ? "expected `,` or `]`" : "expected `,` or `}`", p_ + 1);
    } else {
      ++p_;
      skip_whitespace();
      if (array) {
        if (p_ != end_ && *p_ == ']') return fail("trailing comma", p_ + 1);
        slot = &parent.items_.emplace_back();
      } else if (!begin_member(parent, slot)) {
        return false;
      }
      expect_value = true;
    }
  }
  skip_whitespace();
  if (p_ != end_) return fail("trailing characters", p_ + 1);
  return true;
}

// Opens the array or object at p_ in `slot`. An empty one is complete at
// once; otherwise `next` is where its first value goes.
bool Parser::open_container(Value& slot, Value*& next, bool& complete) {
  // The check comes before anything is built, so depth is bounded by the
  // limit whatever the input.
  if (open_.size() >= max_depth_) return fail("recursion limit exceeded", p_ + 1);
  const bool array = *p_ == '[';
  ++p_;
  slot.become(array ? Type::Array : Type::Object);
  skip_whitespace();
  if (p_ == end_) {
    return fail(array ? "EOF while parsing a list" : "EOF while parsing an object", end_);
  }
  if (*p_ == (array ? ']' : '}')) {
    ++p_;
    slot.position_ = here();
    complete = true;
    return true;
  }
  open_.push_back(&slot);
  if (array) {
    next = &slot.items_.emplace_back();
    return true;
  }
  return begin_member(slot, next);
}

// Reads a key and its colon at p_ (after whitespace) into a new member of
// `object`; `next` is where the member's value goes.
bool Parser::begin_member(Value& object, Value*& next) {
  if (p_ == end_) return fail("EOF while parsing a value", end_);
  if (*p_ != '"') return fail(*p_ == '}' ? "trailing comma" : "key must be a string", p_ + 1);
  Member& member = object.members_.emplace_back();
  if (!parse_string(member.first)) return false;
  skip_whitespace();
  if (p_ == end_) return fail("EOF while parsing an object", end_);
  if (*p_ != ':') return fail("expected `:`", p_ + 1);
  ++p_;
  next = &member.second;
  return true;
}

bool Parser::parse_scalar(Value& v) {
  switch (*p_) {
    case '"':
      v.become(Type::String);
      if (!parse_string(v.text_)) return false;
      break;
    case 't':
    case 'f': {
      const bool truth = *p_ == 't';
      if (!parse_literal(truth ? "true" : "false")) return false;
      v.type_ = Type::Bool;
      v.bool_ = truth;
      break;
    }
    case 'n':
      if (!parse_literal("null")) return false;
      break;
    case '-':
    case '0':
    case '1':
    case '2':
    case '3':
    case '4':
    case '5':
    case '6':
    case '7':
    case '8':
    case '9':
      if (!parse_number(v)) return false;
      break;
    default:
      return fail("expected value", p_ + 1);
  }
  v.position_ = here();
  return true;
}

bool Parser::parse_literal(std::string_view word) {
  ++p_;  // the first letter chose the word
  for (size_t i = 1; i < word.size(); ++i) {
    if (p_ == end_) return fail("EOF while parsing a value", end_);
    if (*p_++ != word[i]) return fail("expected ident", p_);
  }
  return true;
}

namespace {
bool is_digit(char c) { return c >= '0' && c <= '9'; }
}  // namespace

bool Parser::parse_number(Value& v) {
  const char* const start = p_;
  auto digits = [this] {
    while (p_ != end_ && is_digit(*p_)) ++p_;
  };
  // At least one digit must come next: EOF or another byte is an error.
  auto need_digit = [this] {
    if (p_ == end_) return fail("EOF while parsing a value", end_);
    if (!is_digit(*p_)) return fail("invalid number", p_ + 1);
    return true;
  };
  if (*p_ == '-') {
    ++p_;
    if (!need_digit()) return false;
  }
  if (*p_ == '0') {
    ++p_;
    if (p_ != end_ && is_digit(*p_)) return fail("invalid number", p_ + 1);
  } else {
    digits();
  }
  const char* const int_end = p_;
  bool exponent = false;
  if (p_ != end_ && *p_ == '.') {
    ++p_;
    if (!need_digit()) return false;
    digits();
  }
  if (p_ != end_ && (*p_ == 'e' || *p_ == 'E')) {
    exponent = true;
    ++p_;
    if (p_ != end_ && (*p_ == '+' || *p_ == '-')) ++p_;
    if (!need_digit()) return false;
    digits();
  }
  const std::string_view token(start, static_cast<size_t>(p_ - start));
  // Without an exponent only a very long integer part can overflow.
  if ((exponent || int_end - start > 300) && !finite_number(token)) {
    return fail("number out of range", p_);
  }
  v.become(Type::Number);
  v.text_.assign(token);
  return true;
}

bool Parser::parse_string(std::string& out) {
  ++p_;  // the opening quote
  const char* run = p_;
  for (;;) {
    p_ = find_string_special<true>(p_, end_);
    if (p_ == end_) return fail("EOF while parsing a string", end_);
    const auto c = static_cast<unsigned char>(*p_);
    if (c == '"') {
      out.append(run, static_cast<size_t>(p_ - run));
      ++p_;
      return true;
    }
    if (c == '\\') {
      out.append(run, static_cast<size_t>(p_ - run));
      ++p_;
      if (!parse_escape(out)) return false;
      run = p_;
    } else if (c < 0x20) {
      return fail("control character (\\u0000-\\u001F) found while parsing a string", p_ + 1);
    } else {
      const auto* u = reinterpret_cast<const unsigned char*>(p_);
      const int length = utf8_sequence_length(u, reinterpret_cast<const unsigned char*>(end_));
      if (length == 0) return fail("invalid unicode code point", p_ + 1);
      p_ += length;
    }
  }
}

namespace {

void append_utf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// p_ is just after the backslash.
bool Parser::parse_escape(std::string& out) {
  if (p_ == end_) return fail("EOF while parsing a string", end_);
  const char c = *p_++;
  switch (c) {
    case '"':
    case '\\':
    case '/':
      out.push_back(c);
      return true;
    case 'b':
      out.push_back('\b');
      return true;
    case 'f':
      out.push_back('\f');
      return true;
    case 'n':
      out.push_back('\n');
      return true;
    case 'r':
      out.push_back('\r');
      return true;
    case 't':
      out.push_back('\t');
      return true;
    case 'u':
      break;
    default:
      return fail("invalid escape", p_);
  }
  uint32_t unit = 0;
  if (!parse_hex4(unit)) return false;
  if (unit >= 0xDC00 && unit <= 0xDFFF) return fail("lone leading surrogate in hex escape", p_);
  if (unit >= 0xD800 && unit <= 0xDBFF) {
    // A leading surrogate must be followed at once by the escape of a
    // trailing one; together they name one code point above U+FFFF.
    for (const char expected : {'\\', 'u'}) {
      if (p_ == end_) return fail("EOF while parsing a string", end_);
      if (*p_++ != expected) return fail("unexpected end of hex escape", p_);
    }
    uint32_t trail = 0;
    if (!parse_hex4(trail)) return false;
    if (trail < 0xDC00 || trail > 0xDFFF) return fail("lone leading surrogate in hex escape", p_);
    unit = 0x10000 + ((unit - 0xD800) << 10) + (trail - 0xDC00);
  }
  append_utf8(out, unit);
  return true;
}

bool Parser::parse_hex4(uint32_t& unit) {
  if (end_ - p_ < 4) return fail("EOF while parsing a string", end_);
  unit = 0;
  for (int i = 0; i < 4; ++i) {
    const int h = hex_value(p_[i]);
    if (h < 0) {
      p_ += 4;
      return fail("invalid escape", p_);
    }
    unit = unit << 4 | static_cast<uint32_t>(h);
  }
  p_ += 4;
  return true;
}

}  // namespace detail

Result<Value> parse(std::string_view text, uint32_t max_depth) {
  return detail::Parser(text, max_depth).run();
}

bool valid_utf8(std::string_view bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const auto* end = p + bytes.size();
  while (p != end) {
    if (*p < 0x80) {
      ++p;
      continue;
    }
    const int length = detail::utf8_sequence_length(p, end);
    if (length == 0) return false;
    p += length;
  }
  return true;
}

}  // namespace support::json
