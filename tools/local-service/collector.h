// The analytics collector at "/v2/event/list", the production endpoint's
// path: it takes a POSTed JSON array of DataFinder items, checks each item's
// shape, stores the items of a good batch and answers
// {"e":0,"sc":<items>}. A batch holding a malformed item is stored not at
// all and answered with "e" 1, the reason logged. A request without the
// collector's Content-Type or User-Agent gets 400, another method 405.
// Any request thread may call it.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "desktop_api.h"

namespace local_service {

inline constexpr const char* kCollectorPath = "/v2/event/list";

class Collector {
 public:
  explicit Collector(std::function<void(const std::string&)> log) : log_(std::move(log)) {}

  Reply answer(const ApiRequest& request);
  // Every item stored so far, as compact JSON, in the order received.
  std::vector<std::string> items() const;

 private:
  std::function<void(const std::string&)> log_;
  mutable std::mutex mutex_;
  std::vector<std::string> items_;
};

}  // namespace local_service
