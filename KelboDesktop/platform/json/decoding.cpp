#include "platform/json/decoding.h"

#include <limits>

namespace platform::json {
namespace {

// Builds the tree in one streaming pass that stops at the first container
// opened beyond the limit, or at the first syntax error. What was built by
// then nests within the limit, so freeing it cannot recurse too deep.
class DepthLimitedBuilder : public nlohmann::detail::json_sax_dom_parser<Json> {
 public:
  DepthLimitedBuilder(Json& root, size_t maxDepth)
      : json_sax_dom_parser(root, false), maxDepth_(maxDepth) {}

  bool start_object(size_t elements) {
    return open() && json_sax_dom_parser::start_object(elements);
  }
  bool end_object() {
    --depth_;
    return json_sax_dom_parser::end_object();
  }
  bool start_array(size_t elements) { return open() && json_sax_dom_parser::start_array(elements); }
  bool end_array() {
    --depth_;
    return json_sax_dom_parser::end_array();
  }
  template <typename Exception>
  bool parse_error(size_t, const std::string&, const Exception& error) {
    failure_ = std::string("Invalid JSON: ") + error.what();
    return false;
  }

  const std::string& failure() const { return failure_; }

 private:
  bool open() {
    if (++depth_ <= maxDepth_) return true;
    failure_ = "Invalid JSON: nested deeper than " + std::to_string(maxDepth_) + " levels";
    return false;
  }

  const size_t maxDepth_;
  size_t depth_ = 0;
  std::string failure_;
};

std::string quoted(const std::string& path) { return "\"" + path + "\""; }

}  // namespace

Json parse(std::string_view text, size_t maxDepth) {
  Json value;
  DepthLimitedBuilder builder(value, maxDepth);
  if (!Json::sax_parse(text, &builder)) throw ParseError(builder.failure());
  return value;
}

Json parseContainer(std::string_view text, size_t maxDepth) {
  Json value = parse(text, maxDepth);
  if (!value.is_object() && !value.is_array()) {
    throw ParseError("Invalid JSON: the top-level value is neither an object nor an array");
  }
  return value;
}

Decoder::Decoder(const Json& value, std::string path) : value_(value), path_(std::move(path)) {
  if (!value_.is_object()) detail::wrongType(path_, "an object");
}

const Json* Decoder::find(std::string_view key) const {
  const auto member = value_.find(key);
  if (member == value_.end() || member->is_null()) return nullptr;
  return &*member;
}

void Decoder::missing(std::string_view key) const {
  throw DecodingError("Missing value for key " + quoted(pathOf(key)));
}

std::string Decoder::pathOf(std::string_view key) const { return detail::memberPath(path_, key); }

namespace detail {

void wrongType(const std::string& path, const char* expected) {
  throw DecodingError(std::string("Expected ") + expected +
                      (path.empty() ? std::string(" at the top level") : " for " + quoted(path)));
}

void outOfRange(const std::string& path) {
  throw DecodingError("Number out of range for " + quoted(path));
}

std::string elementPath(const std::string& path, size_t index) {
  return path + "[" + std::to_string(index) + "]";
}

std::string memberPath(const std::string& path, std::string_view key) {
  return path.empty() ? std::string(key) : path + "." + std::string(key);
}

std::string Decoding<std::string>::from(const Json& value, const std::string& path) {
  if (!value.is_string()) wrongType(path, "a string");
  return value.get<std::string>();
}

bool Decoding<bool>::from(const Json& value, const std::string& path) {
  if (!value.is_boolean()) wrongType(path, "a Boolean");
  return value.get<bool>();
}

// The parser keeps non-negative integer tokens as unsigned and negative ones
// as signed; a fraction, an exponent or a number beyond 64 bits is a float.
// Values built in code may hold any integer as signed.
int64_t Decoding<int64_t>::from(const Json& value, const std::string& path) {
  if (value.is_number_unsigned()) {
    const auto number = value.get<uint64_t>();
    if (number > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) outOfRange(path);
    return static_cast<int64_t>(number);
  }
  if (!value.is_number_integer()) wrongType(path, "an integer");
  return value.get<int64_t>();
}

uint64_t Decoding<uint64_t>::from(const Json& value, const std::string& path) {
  if (value.is_number_unsigned()) return value.get<uint64_t>();
  if (!value.is_number_integer()) wrongType(path, "an integer");
  // A value built in code may hold a non-negative number as signed.
  const auto number = value.get<int64_t>();
  if (number < 0) outOfRange(path);
  return static_cast<uint64_t>(number);
}

double Decoding<double>::from(const Json& value, const std::string& path) {
  if (!value.is_number()) wrongType(path, "a number");
  return value.get<double>();
}

}  // namespace detail
}  // namespace platform::json
