#include "engine-bridge/core_companion_engine_reply.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "engine-bridge-core/api_error.h"

namespace engine_bridge {
namespace {

using engine_bridge::APIError;
using platform::json::Json;
using platform::json::kMaxDepth;
using platform::json::parse;

// Levels left to the members of the envelope and to those of its value.
constexpr size_t kInEnvelope = kMaxDepth - 1;
constexpr size_t kInValue = kMaxDepth - 2;

[[noreturn]] void malformed(const char* what) {
  throw platform::json::ParseError(std::string("Invalid JSON: ") + what);
}

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

bool isDelimiter(char c) { return isSpace(c) || c == ',' || c == ':' || c == ']' || c == '}'; }

bool opensContainer(char c) { return c == '{' || c == '['; }

// The bytes that matter to a container's framing.
constexpr auto kFraming = [] {
  std::array<bool, 256> framing{};
  for (const unsigned char c : std::string_view("\"{}[]")) framing[c] = true;
  return framing;
}();

// Walks a text from its front: the grammar between values where it is
// read member by member, framing only inside the values it skips.
class Scanner {
 public:
  explicit Scanner(std::string_view text) : text_(text) {}

  bool atEnd() {
    skipSpace();
    return pos_ == text_.size();
  }

  char peek() {
    if (atEnd()) malformed("unexpected end of text");
    return text_[pos_];
  }

  bool take(char c) {
    if (peek() != c) return false;
    ++pos_;
    return true;
  }

  void expect(char c) {
    if (!take(c)) malformed("unexpected character");
  }

  // The next string's text, quotes included.
  std::string_view string() {
    if (peek() != '"') malformed("expected a string");
    const size_t start = pos_;
    skipString();
    return text_.substr(start, pos_ - start);
  }

  // The next value's text: a container to its matching bracket, nesting at
  // most `levels` levels, a string to its closing quote, anything else to
  // the next delimiter.
  std::string_view framed(size_t levels) {
    const char first = peek();
    const size_t start = pos_;
    if (opensContainer(first)) {
      skipContainer(levels);
    } else if (first == '"') {
      skipString();
    } else {
      while (pos_ < text_.size() && !isDelimiter(text_[pos_])) ++pos_;
      if (pos_ == start) malformed("expected a value");
    }
    return text_.substr(start, pos_ - start);
  }

 private:
  void skipSpace() {
    while (pos_ < text_.size() && isSpace(text_[pos_])) ++pos_;
  }

  // From the opening quote past the closing one: the first quote not
  // escaped by an odd run of backslashes.
  void skipString() {
    const size_t opened = ++pos_;
    for (;;) {
      const void* quote = std::memchr(text_.data() + pos_, '"', text_.size() - pos_);
      if (quote == nullptr) malformed("unterminated string");
      const size_t at = static_cast<const char*>(quote) - text_.data();
      size_t backslashes = 0;
      while (at - backslashes > opened && text_[at - backslashes - 1] == '\\') ++backslashes;
      pos_ = at + 1;
      if (backslashes % 2 == 0) return;
    }
  }

  void skipContainer(size_t levels) {
    std::string closers;
    do {
      while (pos_ < text_.size() && !kFraming[static_cast<unsigned char>(text_[pos_])]) ++pos_;
      if (pos_ == text_.size()) malformed("unexpected end of text");
      const char c = text_[pos_];
      if (c == '"') {
        skipString();
        continue;
      }
      if (opensContainer(c)) {
        if (closers.size() == levels) malformed("nested too deep");
        closers.push_back(c == '{' ? '}' : ']');
      } else {
        if (closers.back() != c) malformed("mismatched bracket");
        closers.pop_back();
      }
      ++pos_;
    } while (!closers.empty());
  }

  const std::string_view text_;
  size_t pos_ = 0;
};

// Reads the object at the scanner member by member: `read(key)` consumes
// each member's value.
template <typename Read>
void readObject(Scanner& scanner, Read&& read) {
  scanner.expect('{');
  if (scanner.take('}')) return;
  do {
    const std::string key = parse(scanner.string()).get<std::string>();
    scanner.expect(':');
    read(key);
  } while (scanner.take(','));
  scanner.expect('}');
}

// A state that is no container is small: it is parsed in full all the same.
std::string stateText(Scanner& scanner) {
  const std::string_view text = scanner.framed(kInValue);
  if (!opensContainer(text.front())) parse(text, kInValue);
  return std::string(text);
}

PlannerReply readValue(Scanner& scanner) {
  if (scanner.peek() != '{') return {parse(scanner.framed(kInEnvelope), kInEnvelope), std::nullopt};
  PlannerReply reply{Json::object(), std::nullopt};
  readObject(scanner, [&](const std::string& key) {
    if (key == "state") {
      reply.state = stateText(scanner);
    } else {
      reply.value[key] = parse(scanner.framed(kInValue), kInValue);
    }
  });
  return reply;
}

}  // namespace

void requireFramedContainer(std::string_view text) {
  Scanner scanner(text);
  if (!opensContainer(scanner.peek())) {
    malformed("the top-level value is neither an object nor an array");
  }
  scanner.framed(kMaxDepth);
  if (!scanner.atEnd()) malformed("text after the value");
}

PlannerReply readPlannerReply(std::string_view reply) {
  Scanner scanner(reply);
  if (scanner.peek() != '{') {
    // No envelope, whatever it holds; text that is not JSON says so first.
    platform::json::parseContainer(reply);
    throw APIError(APIError::Kind::invalidResponse);
  }
  std::optional<Json> version;
  std::optional<PlannerReply> value;
  readObject(scanner, [&](const std::string& key) {
    if (key == "value") {
      value = readValue(scanner);
      return;
    }
    Json member = parse(scanner.framed(kInEnvelope), kInEnvelope);
    if (key == "version") version = std::move(member);
  });
  if (!scanner.atEnd()) malformed("text after the reply");
  const bool proper = version && version->is_number_integer() && version->get<int64_t>() == 1;
  if (!proper || !value) throw APIError(APIError::Kind::invalidResponse);
  return std::move(*value);
}

}  // namespace engine_bridge
