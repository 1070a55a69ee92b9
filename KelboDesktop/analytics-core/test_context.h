// For the analytics tests: a context the real engine accepts.
#pragma once

#include "request-records/client_context.h"

namespace analytics::testing {

inline account::ClientContext acceptedContext() {
  return account::ClientContext("production", "macos", "en", "Europe/Berlin", "1.4.0", "140",
                                "0F1E2D3C-4B5A-4978-8695-A4B3C2D1E0F0",
                                "1A2B3C4D-5E6F-4A0B-9C1D-2E3F4A5B6C7D", "anonymous");
}

}  // namespace analytics::testing
