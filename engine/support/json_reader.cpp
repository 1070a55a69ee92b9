// The reader. It never recurses: open containers are kept on an explicit
// stack of pointers, and each new child is built in place at the end of its
// parent's vector. That vector does not grow while the child is open, so the
// pointers stay valid, and a deep input costs heap, not machine stack.
//
// A quick scan first counts the children of every container, so that each
// vector is allocated once at its final size: a document then costs its
// values and nothing for vectors grown by doubling.
#include <array>
#include <cstring>
#include <tuple>

#include "support/json.h"
#include "support/json_internal.h"

namespace support::json {
namespace detail {

namespace {

bool is_whitespace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

const char* past_whitespace(const char* p, const char* end) {
  while (p != end && is_whitespace(*p)) ++p;
  return p;
}

// Just past the string whose opening quote is before p, or `end`.
const char* past_string(const char* p, const char* end) {
  for (;;) {
    p = find_string_special<false>(p, end);
    if (p == end) return end;
    if (*p == '"') return p + 1;
    // A backslash hides the byte after it; a control byte is only skipped.
    p += *p == '\\' && end - p >= 2 ? 2 : 1;
  }
}

// The bytes the scan below looks at outside strings.
constexpr auto kScanStops = [] {
  std::array<bool, 256> stops{};
  for (const unsigned char c : {'"', '[', ']', '{', '}', ','}) stops[c] = true;
  return stops;
}();

// How many items or members each array and object holds, in the order they
// open: the sizes the reader reserves. The scan skips strings but checks
// nothing else, and stops where nesting passes `max_depth`, so its counts
// may be wrong for text the reader refuses. It counts an item only where an
// opening bracket or a comma is followed by the start of a value, and a
// member only where one is followed by a string and a colon, so that each
// count stands for bytes of the text that no other count stands for: two
// for an item, four for a member (bar openers that also start an item,
// which nest no deeper than the limit). Whatever the text, what is reserved
// then stays near 16 bytes per byte of it, 32-byte items and 64-byte
// members, which is what the worst valid text needs anyway.
std::vector<uint32_t> count_children(std::string_view text, uint32_t max_depth) {
  std::vector<uint32_t> counts;
  // Per open container: its entry in `counts`, and whether it is an object.
  std::vector<std::pair<size_t, bool>> open;
  const char* p = text.data();
  const char* const end = p + text.size();
  // After an opening bracket or a comma of the innermost open container.
  auto after_separator = [&] {
    const auto [index, object] = open.back();
    p = past_whitespace(p, end);
    if (p == end) return;
    if (!object) {
      if (*p != ',' && *p != ']' && *p != '}') ++counts[index];
      return;
    }
    if (*p != '"') return;
    p = past_whitespace(past_string(p + 1, end), end);
    if (p != end && *p == ':') ++counts[index];
  };
  for (;;) {
    while (p != end && !kScanStops[static_cast<unsigned char>(*p)]) ++p;
    if (p == end) return counts;
    switch (*p++) {
      case '"':
        p = past_string(p, end);
        break;
      case '[':
      case '{':
        if (open.size() >= max_depth) return counts;
        open.emplace_back(counts.size(), p[-1] == '{');
        counts.push_back(0);
        after_separator();
        break;
      case ',':
        if (!open.empty()) after_separator();
        break;
      case ']':
      case '}':
        if (!open.empty()) open.pop_back();
        break;
      default:
        break;
    }
  }
}

}  // namespace

class Parser {
 public:
  Parser(std::string_view text, uint32_t max_depth)
      : begin_(text.data()),
        p_(begin_),
        end_(begin_ + text.size()),
        line_start_(begin_),
        max_depth_(max_depth) {}

  Result<Value> run() {
    counts_ = count_children({begin_, static_cast<size_t>(end_ - begin_)}, max_depth_);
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
  bool parse_string(std::string_view& out);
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
  // Children of each container in the order they open, and the next one's.
  std::vector<uint32_t> counts_;
  size_t next_count_ = 0;
  // The contents of the string just read, when escapes kept them from being
  // a piece of the text.
  std::string unescaped_;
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
    const bool array = parent.is_array();
    skip_whitespace();
    if (p_ == end_) {
      return fail(array ? "EOF while parsing a list" : "EOF while parsing an object", end_);
    }
    const char c = *p_;
    if (c == (array ? ']' : '}')) {
      ++p_;
      parent.set_position(here());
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
  const size_t children = next_count_ < counts_.size() ? counts_[next_count_] : 0;
  ++next_count_;
  const bool array = *p_ == '[';
  ++p_;
  slot.become(array ? Type::Array : Type::Object);
  skip_whitespace();
  if (p_ == end_) {
    return fail(array ? "EOF while parsing a list" : "EOF while parsing an object", end_);
  }
  if (*p_ == (array ? ']' : '}')) {
    ++p_;
    slot.set_position(here());
    complete = true;
    return true;
  }
  open_.push_back(&slot);
  if (array) {
    slot.items_.reserve(children);
    next = &slot.items_.emplace_back();
    return true;
  }
  slot.members_.reserve(children);
  return begin_member(slot, next);
}

// Reads a key and its colon at p_ (after whitespace) into a new member of
// `object`; `next` is where the member's value goes.
bool Parser::begin_member(Value& object, Value*& next) {
  if (p_ == end_) return fail("EOF while parsing a value", end_);
  if (*p_ != '"') return fail(*p_ == '}' ? "trailing comma" : "key must be a string", p_ + 1);
  std::string_view key;
  if (!parse_string(key)) return false;
  skip_whitespace();
  if (p_ == end_) return fail("EOF while parsing an object", end_);
  if (*p_ != ':') return fail("expected `:`", p_ + 1);
  ++p_;
  next = &object.members_
              .emplace_back(std::piecewise_construct, std::forward_as_tuple(key),
                            std::forward_as_tuple())
              .second;
  return true;
}

bool Parser::parse_scalar(Value& v) {
  switch (*p_) {
    case '"': {
      std::string_view text;
      if (!parse_string(text)) return false;
      v.set_text(Type::String, text);
      break;
    }
    case 't':
    case 'f': {
      const bool truth = *p_ == 't';
      if (!parse_literal(truth ? "true" : "false")) return false;
      v.type_ = static_cast<uint32_t>(Type::Bool);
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
  v.set_position(here());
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
  v.set_text(Type::Number, token);
  return true;
}

// `out` views the text itself, or unescaped_ for a string with escapes.
bool Parser::parse_string(std::string_view& out) {
  ++p_;  // the opening quote
  const char* run = p_;
  bool escaped = false;
  for (;;) {
    p_ = find_string_special<true>(p_, end_);
    if (p_ == end_) return fail("EOF while parsing a string", end_);
    const auto c = static_cast<unsigned char>(*p_);
    if (c == '"') {
      const std::string_view last(run, static_cast<size_t>(p_ - run));
      ++p_;
      if (!escaped) {
        out = last;
      } else {
        unescaped_ += last;
        out = unescaped_;
      }
      return true;
    }
    if (c == '\\') {
      if (!escaped) unescaped_.clear();
      escaped = true;
      unescaped_.append(run, static_cast<size_t>(p_ - run));
      ++p_;
      if (!parse_escape(unescaped_)) return false;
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
