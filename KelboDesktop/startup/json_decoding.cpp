/*
 * Turns JSON text into a value in two passes, then reads typed members from it. The first pass
 * checks syntax and nesting without building anything; the second builds the tree. ObjectReader
 * then looks up members by key and carries the dotted path of its object, so that a DecodingError
 * names the exact place. A failure in the text, a missing member or a wrong type is thrown as that
 * one error type.
 */
#include "startup/json_decoding.h"

#include <limits>

namespace startup::json_decoding {
namespace {

using Json = nlohmann::json;

// A streaming pass that stops at the first container opened beyond the
// limit, or at the first syntax error.
class DepthCheck {
 public:
  explicit DepthCheck(size_t maxDepth) : maxDepth_(maxDepth) {}

  bool null() { return true; }
  bool boolean(bool) { return true; }
  bool number_integer(Json::number_integer_t) { return true; }
  bool number_unsigned(Json::number_unsigned_t) { return true; }
  bool number_float(Json::number_float_t, const Json::string_t&) { return true; }
  bool string(Json::string_t&) { return true; }
  bool binary(Json::binary_t&) { return true; }
  bool key(Json::string_t&) { return true; }
  bool start_object(size_t) { return open(); }
  bool end_object() { return close(); }
  bool start_array(size_t) { return open(); }
  bool end_array() { return close(); }
  bool parse_error(size_t, const std::string&, const nlohmann::detail::exception& error) {
    error_ = std::string("Invalid JSON: ") + error.what();
    return false;
  }

  // Empty when the text passed.
  std::string failure() const {
    if (!error_.empty()) return error_;
    if (tooDeep_) return "JSON nested deeper than " + std::to_string(maxDepth_) + " levels";
    return {};
  }

 private:
  bool open() {
    // With a limit of 2, [[1]] passes, while the third bracket of [[[1]]] makes the depth 3;
    // returning false ends the pass there. Siblings don't add up, since close() takes each level
    // back.
    if (++depth_ > maxDepth_) {
      tooDeep_ = true;
      return false;
    }
    return true;
  }
  bool close() {
    --depth_;
    return true;
  }

  const size_t maxDepth_;
  size_t depth_ = 0;
  bool tooDeep_ = false;
  std::string error_;
};

}  // namespace

Json parse(std::string_view text, size_t maxDepth) {
  DepthCheck check(maxDepth);
  // Must come before the tree is built: text nested too deep is never built, and a syntax error
  // leaves as DecodingError instead of the library's own exception.
  if (!Json::sax_parse(text, &check)) throw DecodingError(check.failure());
  return Json::parse(text);
}

ObjectReader::ObjectReader(const Json& value, std::string path)
    : value_(value), path_(std::move(path)) {
  if (!value_.is_object()) {
    throw DecodingError(path_.empty() ? "Expected a JSON object"
                                      : "Expected an object for key \"" + path_ + "\"");
  }
}

const Json* ObjectReader::find(std::string_view key) const {
  const auto member = value_.find(key);
  // An explicit null counts as absent, so required() reports it as missing and optionalString()
  // gives nothing.
  if (member == value_.end() || member->is_null()) return nullptr;
  return &*member;
}

const Json& ObjectReader::required(std::string_view key) const {
  if (const Json* member = find(key)) return *member;
  throw DecodingError("Missing value for key \"" + pathOf(key) + "\"");
}

std::string ObjectReader::pathOf(std::string_view key) const {
  // Key "url" inside object "api" gives "api.url"; at the root the key stands alone.
  return path_.empty() ? std::string(key) : path_ + "." + std::string(key);
}

void ObjectReader::wrongType(std::string_view key, const char* expected) const {
  // Always throws, so callers convert the member right after their type check without another
  // branch.
  throw DecodingError(std::string("Expected ") + expected + " for key \"" + pathOf(key) + "\"");
}

std::string ObjectReader::string(std::string_view key) const {
  const Json& member = required(key);
  if (!member.is_string()) wrongType(key, "a string");
  return member.get<std::string>();
}

bool ObjectReader::boolean(std::string_view key) const {
  const Json& member = required(key);
  if (!member.is_boolean()) wrongType(key, "a Boolean");
  return member.get<bool>();
}

std::int64_t ObjectReader::integer(std::string_view key) const {
  const Json& member = required(key);
  // The parser stores non-negative whole numbers as unsigned, so these need the range check first:
  // 9223372036854775807 passes, one more is refused. Negative ones take the signed path below; 1.0
  // is a float and is refused as a wrong type.
  if (member.is_number_unsigned()) {
    const auto value = member.get<std::uint64_t>();
    if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      throw DecodingError("Number out of range for key \"" + pathOf(key) + "\"");
    }
    return static_cast<std::int64_t>(value);
  }
  if (!member.is_number_integer()) wrongType(key, "an integer");
  return member.get<std::int64_t>();
}

ObjectReader ObjectReader::object(std::string_view key) const {
  return ObjectReader(required(key), pathOf(key));
}

std::optional<std::string> ObjectReader::optionalString(std::string_view key) const {
  const Json* member = find(key);
  if (member == nullptr) return std::nullopt;
  // Optional covers absence only; a member of another type still throws.
  if (!member->is_string()) wrongType(key, "a string");
  return member->get<std::string>();
}

}  // namespace startup::json_decoding
