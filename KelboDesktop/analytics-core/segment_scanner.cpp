/*
 * Parses JSON by recursive descent and hands what it meets, tagged with its depth, to a Summary
 * that keeps only a count, the oldest time and a few flags. Reader knows the grammar and throws on
 * bad text; Summary knows what the values mean. In a segment the top array is at depth 0, its
 * items at 1, their values at 2, the entries of "events" at 3 and those entries' values at 4, and
 * Summary's comparisons rest on these numbers. The verdict waits for the end of the text, so
 * malformed text throws even when an earlier item already ruled a summary out.
 */
#include "analytics-core/segment_scanner.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string>

#include "platform/json/decoding.h"

namespace analytics {

namespace {

using platform::json::ParseError;

// Bytes that stand for themselves inside a string: printable ASCII but the
// quote and the backslash.
constexpr std::array<bool, 256> kPlain = [] {
  std::array<bool, 256> plain{};
  // 0x7F is in the table too, since JSON lets it stand unescaped. Bytes from 0x80 up stay false,
  // which sends them to utf8() for checking.
  for (int c = 0x20; c < 0x80; ++c) plain[c] = c != '"' && c != '\\';
  return plain;
}();

// What the scan keeps of the document while it reads it. Depth counts the
// containers open around the current position.
class Summary {
 public:
  void startObject(size_t depth) {
    if (depth == 1) {
      ++count_;
      // A time left over from the previous item must not count for this one.
      itemTime_.reset();
    } else if (depth == 3 && inEvents_ && eventIndex_++ == 0) {
      // The condition counts the entry as it compares, so only an object that is the very first
      // entry gets here; in [1,{...}] the 1 has already moved the index on.
      inFirstEvent_ = true;
    } else {
      element(depth);
    }
  }
  void endObject(size_t depth) {
    if (depth == 1) {
      // One item without a time rules out the whole segment; later items can't clear the flag.
      if (!itemTime_) timeMissing_ = true;
      if (itemTime_) oldest_ = oldest_ ? std::min(*oldest_, *itemTime_) : *itemTime_;
    } else if (depth == 3) {
      inFirstEvent_ = false;
    }
  }
  void startArray(size_t depth) {
    if (depth == 0) {
      topIsArray_ = true;
    } else if (depth == 2 && itemKey_ == "events") {
      inEvents_ = true;
      eventIndex_ = 0;
    } else {
      element(depth);
    }
  }
  void endArray(size_t depth) {
    if (depth == 2) inEvents_ = false;
  }
  void key(size_t depth, std::string name) {
    if (depth == 2) {
      // A repeated "events" replaces the earlier one: with time 1 in the first and 2 in the
      // second, the item's time is 2; if the second array is empty, the item has none.
      if (name == "events") itemTime_.reset();
      itemKey_ = std::move(name);
    } else if (depth == 4 && inFirstEvent_) {
      eventKey_ = std::move(name);
    }
  }
  // A scalar; `number` when it is a number.
  void scalar(size_t depth, std::optional<double> number) {
    element(depth);
    // A string, true, false or null comes without a number, so it leaves the item without a time.
    if (depth == 4 && inFirstEvent_ && eventKey_ == "local_time_ms") itemTime_ = number;
  }

  std::optional<SegmentSummary> result() const {
    // Must come before the dereference: with at least one item, all of them objects and none
    // lacking a time, endObject() has set oldest_.
    if (!topIsArray_ || !allObjects_ || count_ == 0 || timeMissing_) return std::nullopt;
    return SegmentSummary{count_, *oldest_};
  }

 private:
  // A value that is not an object where the top array's elements are.
  void element(size_t depth) {
    if (depth == 0) topIsArray_ = false;
    if (depth == 1) {
      ++count_;
      allObjects_ = false;
    }
    // Only zero or not zero matters, so it does no harm that an object after the first is counted
    // in startObject() and again here.
    if (depth == 3 && inEvents_) ++eventIndex_;
  }

  bool topIsArray_ = false;
  bool allObjects_ = true;
  bool timeMissing_ = false;
  int64_t count_ = 0;
  std::optional<double> oldest_;
  std::optional<double> itemTime_;
  std::string itemKey_;
  std::string eventKey_;
  bool inEvents_ = false;
  size_t eventIndex_ = 0;
  bool inFirstEvent_ = false;
};

// Good for one read(), which moves p_ through text the caller must keep alive meanwhile.
class Reader {
 public:
  explicit Reader(std::string_view text) : p_(text.data()), end_(text.data() + text.size()) {}

  std::optional<SegmentSummary> read() {
    skipBlanks();
    value(0);
    skipBlanks();
    if (p_ != end_) fail("unexpected text after the value");
    return summary_.result();
  }

 private:
  [[noreturn]] void fail(const char* what) const {
    throw ParseError(std::string("Invalid JSON: ") + what);
  }
  // A NUL byte in the text looks the same as the end, so callers also compare p_ with end_.
  char peek() const { return p_ < end_ ? *p_ : '\0'; }
  void skipBlanks() {
    while (p_ < end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
  }
  void expect(char c) {
    if (peek() != c || p_ == end_) fail("unexpected character");
    ++p_;
  }
  void open(size_t depth) {
    // A container at depth d is the one numbered d + 1 among those open. Checking before going in
    // bounds the recursion through value(), and with it the stack that deep input can use.
    if (depth + 1 > platform::json::kMaxDepth) fail("nested too deeply");
  }

  void value(size_t depth) {
    if (p_ == end_) fail("unexpected end");
    switch (*p_) {
      case '{':
        return object(depth);
      case '[':
        return array(depth);
      case '"': {
        string(nullptr);
        return summary_.scalar(depth, std::nullopt);
      }
      case 't':
        return literal("true", depth);
      case 'f':
        return literal("false", depth);
      case 'n':
        return literal("null", depth);
      default:
        // Everything else has to be a number; number() refuses what can't start one, such as a
        // stray bracket.
        return summary_.scalar(depth, number());
    }
  }

  // The comma-separated members of an object or array up to `close`, each
  // read by `member`: none at all is fine, a trailing comma is not.
  template <class Member>
  void members(char close, const Member& member) {
    skipBlanks();
    if (peek() == close && p_ != end_) {
      ++p_;
      return;
    }
    for (;;) {
      skipBlanks();
      // After a comma another member is required: in [1,] the closing bracket reaches number() and
      // fails there.
      member();
      skipBlanks();
      if (peek() == ',' && p_ != end_) {
        ++p_;
        continue;
      }
      expect(close);
      return;
    }
  }

  void object(size_t depth) {
    open(depth);
    ++p_;
    summary_.startObject(depth);
    members('}', [&] {
      if (peek() != '"' || p_ == end_) fail("expected a key");
      std::string name;
      string(&name);
      summary_.key(depth + 1, std::move(name));
      skipBlanks();
      expect(':');
      skipBlanks();
      value(depth + 1);
    });
    summary_.endObject(depth);
  }

  void array(size_t depth) {
    open(depth);
    ++p_;
    summary_.startArray(depth);
    members(']', [&] { value(depth + 1); });
    summary_.endArray(depth);
  }

  void literal(std::string_view word, size_t depth) {
    // The length is compared first so that the view can't reach past the end of the text.
    if (static_cast<size_t>(end_ - p_) < word.size() || std::string_view(p_, word.size()) != word) {
      fail("invalid literal");
    }
    p_ += word.size();
    summary_.scalar(depth, std::nullopt);
  }

  double number() {
    const char* start = p_;
    if (peek() == '-') ++p_;
    // A leading zero ends the integer part: in 05 the 5 is left over, and the caller refuses it.
    if (peek() == '0' && p_ != end_) {
      ++p_;
    } else if (p_ < end_ && *p_ >= '1' && *p_ <= '9') {
      digits();
    } else {
      fail("invalid value");
    }
    if (peek() == '.' && p_ != end_) {
      ++p_;
      if (!digits()) fail("invalid number");
    }
    if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
      ++p_;
      if (p_ < end_ && (*p_ == '+' || *p_ == '-')) ++p_;
      if (!digits()) fail("invalid number");
    }
    double result = 0;
    // The grammar is already checked, so start to p_ is exactly one number. from_chars reports
    // 1e400 and 1e-400 with the same error and leaves the result alone, hence the second look with
    // strtod.
    auto [last, error] = std::from_chars(start, p_, result);
    if (error == std::errc::result_out_of_range) {
      // Too large for a double: the general reader refuses it too; a
      // value too small to represent is zero.
      if (std::abs(std::strtod(std::string(start, p_).c_str(), nullptr)) == HUGE_VAL) {
        fail("number overflow");
      }
      result = 0;
    }
    return result;
  }
  bool digits() {
    const char* start = p_;
    while (p_ < end_ && *p_ >= '0' && *p_ <= '9') ++p_;
    return p_ != start;
  }

  // Reads a string; its decoded text goes to `decoded` when given.
  void string(std::string* decoded) {
    ++p_;
    // Marks the first byte not copied yet. Plain bytes and checked UTF-8 sequences pile up behind
    // it and are appended as one block at a quote or backslash.
    const char* run = p_;
    auto flush = [&] {
      if (decoded) decoded->append(run, p_);
    };
    for (;;) {
      while (p_ < end_ && kPlain[static_cast<unsigned char>(*p_)]) ++p_;
      if (p_ == end_) fail("unterminated string");
      auto c = static_cast<unsigned char>(*p_);
      if (c == '"') {
        flush();
        ++p_;
        return;
      }
      if (c < 0x20) fail("control character in a string");
      if (c == '\\') {
        flush();
        escape(decoded);
        // Skips the escape's source text, which must not be copied with the next block.
        run = p_;
      } else if (c < 0x80) {
        ++p_;
      } else {
        utf8();
      }
    }
  }

  void escape(std::string* decoded) {
    ++p_;
    if (p_ == end_) fail("unterminated escape");
    char c = *p_++;
    const char* simple = "\"\\/bfnrt";
    const char* meaning = "\"\\/\b\f\n\r\t";
    // Searching 8 characters leaves out the terminating zero, so a backslash before a NUL byte is
    // refused. The position found picks the replacement from the same place in `meaning`.
    if (const char* found = std::char_traits<char>::find(simple, 8, c)) {
      if (decoded) decoded->push_back(meaning[found - simple]);
      return;
    }
    if (c != 'u') fail("invalid escape");
    uint32_t code = hex4();
    if (code >= 0xD800 && code <= 0xDBFF) {
      if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u') fail("lone surrogate");
      p_ += 2;
      uint32_t low = hex4();
      if (low < 0xDC00 || low > 0xDFFF) fail("invalid surrogate pair");
      code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
    } else if (code >= 0xDC00 && code <= 0xDFFF) {
      fail("lone surrogate");
    }
    if (decoded) appendUTF8(*decoded, code);
  }

  uint32_t hex4() {
    if (end_ - p_ < 4) fail("invalid escape");
    uint32_t code = 0;
    for (int i = 0; i < 4; ++i) {
      char c = *p_++;
      code <<= 4;
      if (c >= '0' && c <= '9') {
        code |= static_cast<uint32_t>(c - '0');
      } else if (c >= 'a' && c <= 'f') {
        code |= static_cast<uint32_t>(c - 'a' + 10);
      } else if (c >= 'A' && c <= 'F') {
        code |= static_cast<uint32_t>(c - 'A' + 10);
      } else {
        fail("invalid escape");
      }
    }
    return code;
  }

  // Expects a code point that is no surrogate and at most 0x10FFFF, as escape() ensures. 0xE9
  // takes the two-byte branch and becomes C3 A9.
  static void appendUTF8(std::string& out, uint32_t code) {
    if (code < 0x80) {
      out.push_back(static_cast<char>(code));
    } else if (code < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (code >> 6)));
      out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else if (code < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (code >> 12)));
      out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (code >> 18)));
      out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    }
  }

  // One multi-byte UTF-8 sequence (RFC 3629: no overlong forms, no
  // surrogates, nothing above U+10FFFF).
  void utf8() {
    auto byte = [&](size_t i) { return static_cast<unsigned char>(p_[i]); };
    // Tests the end before reading, and the && chains below stop at the first failure, so a
    // sequence cut short isn't read past the end.
    auto tail = [&](size_t i, unsigned char low = 0x80, unsigned char high = 0xBF) {
      return p_ + i < end_ && byte(i) >= low && byte(i) <= high;
    };
    unsigned char lead = byte(0);
    size_t length = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = tail(1) ? 2 : 0;
    } else if (lead == 0xE0) {
      // The narrowed second byte does the excluding: after E0 and F0 it keeps out overlong forms,
      // after ED surrogates (ED A0 80 would be U+D800), after F4 anything above U+10FFFF. Leads C0
      // and C1 match no branch and leave the length 0.
      length = tail(1, 0xA0) && tail(2) ? 3 : 0;
    } else if ((lead >= 0xE1 && lead <= 0xEC) || lead == 0xEE || lead == 0xEF) {
      length = tail(1) && tail(2) ? 3 : 0;
    } else if (lead == 0xED) {
      length = tail(1, 0x80, 0x9F) && tail(2) ? 3 : 0;
    } else if (lead == 0xF0) {
      length = tail(1, 0x90) && tail(2) && tail(3) ? 4 : 0;
    } else if (lead >= 0xF1 && lead <= 0xF3) {
      length = tail(1) && tail(2) && tail(3) ? 4 : 0;
    } else if (lead == 0xF4) {
      length = tail(1, 0x80, 0x8F) && tail(2) && tail(3) ? 4 : 0;
    }
    if (length == 0) fail("invalid UTF-8");
    p_ += length;
  }

  const char* p_;
  const char* end_;
  Summary summary_;
};

}  // namespace

std::optional<SegmentSummary> scanSegment(std::string_view text) { return Reader(text).read(); }

}  // namespace analytics
