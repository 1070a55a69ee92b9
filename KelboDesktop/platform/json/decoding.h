// The application's JSON reader for records that cross the engine or the
// server, in the manner of a platform decoder at default settings: a record
// reads the keys it lists, a missing key or null is absent for an optional
// field and an error for a required one, unknown keys are ignored, and any
// failing field fails the outermost record. Integers are read from integer
// tokens only and must fit their C++ type, so 64-bit values survive whole.
//
// nlohmann-json has no depth limit and recurses when it copies and frees a
// tree, so parse() builds the tree in one streaming pass that stops as soon
// as a container opens beyond the limit.
//
// A record type T takes part by providing `static T decode(const Decoder&)`.
// Everything here is pure and may run on any thread.
#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace platform::json {

using Json = nlohmann::json;
// A JSON object as a dictionary of string keys.
using Dictionary = Json::object_t;

// The deepest nesting of arrays and objects any application document may
// have; the engine's own reader allows the same.
inline constexpr size_t kMaxDepth = 128;

// The text is not JSON, or nests deeper than allowed.
class ParseError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The JSON does not have the shape of the record: a required key is missing
// or null, or a value has the wrong type or lies outside its type's range.
class DecodingError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Parses exactly one JSON value (whitespace around it allowed) whose arrays
// and objects nest at most `maxDepth` levels. Throws ParseError.
Json parse(std::string_view text, size_t maxDepth = kMaxDepth);

// As parse(), but the top-level value must be an object or an array.
Json parseContainer(std::string_view text, size_t maxDepth = kMaxDepth);

template <typename T>
T decode(const Json& value, const std::string& path = {});

// Reads the members of one JSON object. `path` names the object in error
// texts ("snapshot.clips[2].manifest"); the reader refers to `value`, which
// must outlive it.
class Decoder {
 public:
  // Throws DecodingError when `value` is not an object.
  explicit Decoder(const Json& value, std::string path = {});

  template <typename T>
  T required(std::string_view key) const {
    const Json* member = find(key);
    if (member == nullptr) missing(key);
    return decode<T>(*member, pathOf(key));
  }

  template <typename T>
  std::optional<T> optional(std::string_view key) const {
    const Json* member = find(key);
    if (member == nullptr) return std::nullopt;
    return decode<T>(*member, pathOf(key));
  }

  const std::string& path() const { return path_; }
  // The path of the member `key`, for error texts.
  std::string pathOf(std::string_view key) const;

 private:
  // The member, or null when it is missing or JSON null.
  const Json* find(std::string_view key) const;
  [[noreturn]] void missing(std::string_view key) const;

  const Json& value_;
  std::string path_;
};

namespace detail {

[[noreturn]] void wrongType(const std::string& path, const char* expected);
[[noreturn]] void outOfRange(const std::string& path);
std::string elementPath(const std::string& path, size_t index);
std::string memberPath(const std::string& path, std::string_view key);

template <typename T>
struct Decoding {
  static T from(const Json& value, const std::string& path) {
    return T::decode(Decoder(value, path));
  }
};

template <>
struct Decoding<std::string> {
  static std::string from(const Json& value, const std::string& path);
};
template <>
struct Decoding<bool> {
  static bool from(const Json& value, const std::string& path);
};
template <>
struct Decoding<int64_t> {
  static int64_t from(const Json& value, const std::string& path);
};
template <>
struct Decoding<uint64_t> {
  static uint64_t from(const Json& value, const std::string& path);
};
template <>
struct Decoding<double> {
  static double from(const Json& value, const std::string& path);
};
// Any JSON value, kept as it is.
template <>
struct Decoding<Json> {
  static Json from(const Json& value, const std::string&) { return value; }
};

template <typename T>
struct Decoding<std::vector<T>> {
  static std::vector<T> from(const Json& value, const std::string& path) {
    if (!value.is_array()) wrongType(path, "an array");
    std::vector<T> elements;
    elements.reserve(value.size());
    for (size_t i = 0; i < value.size(); ++i) {
      elements.push_back(Decoding<T>::from(value[i], elementPath(path, i)));
    }
    return elements;
  }
};

// A JSON array read as a set: repeated elements collapse, order is not kept.
template <typename T>
struct Decoding<std::set<T>> {
  static std::set<T> from(const Json& value, const std::string& path) {
    const std::vector<T> elements = Decoding<std::vector<T>>::from(value, path);
    return std::set<T>(elements.begin(), elements.end());
  }
};

template <typename T>
struct Decoding<std::map<std::string, T>> {
  static std::map<std::string, T> from(const Json& value, const std::string& path) {
    if (!value.is_object()) wrongType(path, "an object");
    std::map<std::string, T> members;
    for (const auto& [key, member] : value.items()) {
      members.emplace(key, Decoding<T>::from(member, memberPath(path, key)));
    }
    return members;
  }
};

}  // namespace detail

// Decodes `value` as T; `path` names it in error texts. Throws
// DecodingError.
template <typename T>
T decode(const Json& value, const std::string& path) {
  return detail::Decoding<T>::from(value, path);
}

// Parses `text` and decodes it as T. Throws ParseError or DecodingError.
template <typename T>
T decodeText(std::string_view text, size_t maxDepth = kMaxDepth) {
  return decode<T>(parse(text, maxDepth));
}

}  // namespace platform::json
