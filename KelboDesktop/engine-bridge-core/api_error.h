// The program-wide error of the REST client and of every local failure far
// from the network (engine calls, file readers, the content library): a
// kind, and the HTTP status and business code of the reply that led to it
// when there was one. A plain value, thrown as an exception; any thread.
#pragma once

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>

namespace engine_bridge {

class APIError : public std::exception {
 public:
  // Each kind's raw value is its name.
  enum class Kind {
    disabled,
    invalidRequest,
    unauthenticated,
    staleSession,
    canceled,
    timeout,
    network,
    http,
    business,
    invalidResponse,
    responseTooLarge,
    busy,
    closed,
  };

  static std::string_view rawValue(Kind kind);
  // The kind whose name is exactly `raw`; none for any other text.
  static std::optional<Kind> kindFromRawValue(std::string_view raw);

  explicit APIError(Kind kind, std::optional<int64_t> status = std::nullopt,
                    std::optional<std::string> businessCode = std::nullopt);

  Kind kind() const { return kind_; }
  const std::optional<int64_t>& status() const { return status_; }
  const std::optional<std::string>& businessCode() const { return businessCode_; }

  // Equal when all three fields are; an absent status or code equals only
  // an absent one.
  bool operator==(const APIError& other) const {
    return kind_ == other.kind_ && status_ == other.status_ && businessCode_ == other.businessCode_;
  }

  // The kind's name, followed by the status and business code when present.
  const char* what() const noexcept override { return description_.c_str(); }

 private:
  Kind kind_;
  std::optional<int64_t> status_;
  std::optional<std::string> businessCode_;
  std::string description_;
};

}  // namespace engine_bridge
