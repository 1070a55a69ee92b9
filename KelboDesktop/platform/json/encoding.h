// The application's JSON writer for its records, in the manner of a platform
// encoder at default settings: every required field is written, an absent
// optional field is left out (never written as null). Key order is not
// significant; the objects built here keep their keys sorted.
//
// A record type T takes part by providing `Json encode() const`. Pure; any
// thread.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "platform/json/decoding.h"

namespace platform::json {

template <typename T>
Json encode(const T& value);

// Builds one JSON object.
class Encoder {
 public:
  template <typename T>
  Encoder& set(std::string_view key, const T& value) {
    object_[std::string(key)] = encode(value);
    return *this;
  }
  template <typename T>
  Encoder& set(std::string_view key, const std::optional<T>& value) {
    if (value) set(key, *value);
    return *this;
  }

  Json take() { return std::move(object_); }

 private:
  Json object_ = Json::object();
};

namespace detail {

template <typename T>
struct Encoding {
  static Json to(const T& value) {
    if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, bool> ||
                  std::is_same_v<T, int64_t> || std::is_same_v<T, uint64_t> ||
                  std::is_same_v<T, double> || std::is_same_v<T, Json>) {
      return Json(value);
    } else {
      return value.encode();
    }
  }
};

template <typename T>
struct Encoding<std::vector<T>> {
  static Json to(const std::vector<T>& values) {
    Json array = Json::array();
    for (const T& value : values) array.push_back(Encoding<T>::to(value));
    return array;
  }
};

template <typename T>
struct Encoding<std::set<T>> {
  static Json to(const std::set<T>& values) {
    Json array = Json::array();
    for (const T& value : values) array.push_back(Encoding<T>::to(value));
    return array;
  }
};

}  // namespace detail

template <typename T>
Json encode(const T& value) {
  return detail::Encoding<T>::to(value);
}

}  // namespace platform::json
