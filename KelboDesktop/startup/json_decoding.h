// Decoding of the application's own JSON records (the build configuration)
// with nlohmann-json, in the manner of a platform decoder at default
// settings: every listed key required unless optional, a missing optional
// key or null read as absent, unknown keys ignored, and any failing field
// failing the whole record.
//
// nlohmann-json has no depth limit and recurses when it builds and frees a
// tree, so parse() measures the nesting in a streaming pass first and builds
// the tree only for input within the limit. Everything here is pure and
// may run on any thread.
#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace startup {

// A record could not be decoded: the text is not JSON, nests too deep, lacks
// a required key, or holds a value of the wrong type or outside its set.
class DecodingError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

namespace json_decoding {

// Parses one JSON value whose arrays and objects nest at most `maxDepth`
// levels. Throws DecodingError.
nlohmann::json parse(std::string_view text, size_t maxDepth);

// Reads the members of one JSON object. Messages name a member by its path
// of keys from the top ("services.api.origin"). The reader refers to `value`,
// which must outlive it.
class ObjectReader {
 public:
  // Throws DecodingError when `value` is not an object. `path` is the
  // object's own path, empty for the top.
  explicit ObjectReader(const nlohmann::json& value, std::string path = {});

  // Each throws DecodingError when the key is missing, null or of another
  // type.
  std::string string(std::string_view key) const;
  bool boolean(std::string_view key) const;
  // A whole number that fits 64 signed bits; a fraction is another type.
  std::int64_t integer(std::string_view key) const;
  ObjectReader object(std::string_view key) const;

  // Absent when the key is missing or null; throws for another type.
  std::optional<std::string> optionalString(std::string_view key) const;

  // A string naming one of an enum's values through `fromRaw`; throws for
  // any other string.
  template <typename Enum>
  Enum enumeration(std::string_view key, std::optional<Enum> (*fromRaw)(std::string_view)) const {
    const std::string raw = string(key);
    if (auto value = fromRaw(raw)) return *value;
    throw DecodingError("Unknown value \"" + raw + "\" for key \"" + pathOf(key) + "\"");
  }

 private:
  // The member, or null when missing.
  const nlohmann::json* find(std::string_view key) const;
  const nlohmann::json& required(std::string_view key) const;
  std::string pathOf(std::string_view key) const;
  [[noreturn]] void wrongType(std::string_view key, const char* expected) const;

  const nlohmann::json& value_;
  std::string path_;
};

}  // namespace json_decoding
}  // namespace startup
