// For tests and benchmarks over the local service's default world: the
// content identities of this build that match its three pets (figures 1 to
// 3), as the desktop session is given them.
#pragma once

#include <cstdint>

#include "platform/json/decoding.h"

namespace testing_support {

inline platform::json::Json defaultWorldIdentities() {
  auto identities = platform::json::Json::array();
  const char* keys[] = {"amber", "slate", "rose"};
  for (int64_t figure = 1; figure <= 3; ++figure) {
    identities.push_back({{"content_environment", "production"},
                          {"figure_id", figure},
                          {"appearance_key", keys[figure - 1]}});
  }
  return identities;
}

}  // namespace testing_support
