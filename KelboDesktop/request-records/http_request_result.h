// The report of one REST request, made once per request whose route was
// set; analytics records it. A plain value without Qt, so that the analytics
// service can take it; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace account {

struct HTTPRequestResult {
  // "success", "canceled", "timeout", "network_error", "http_error",
  // "business_error" or "request_setup_error".
  std::string outcome;
  std::string route;
  std::string method;
  uint64_t durationMS = 0;
  std::optional<int64_t> status;
  std::optional<std::string> businessCode;

  bool operator==(const HTTPRequestResult&) const = default;
};

}  // namespace account
