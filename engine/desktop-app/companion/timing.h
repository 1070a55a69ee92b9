// The poll-timing question of a preparation: how long the application waits
// before it polls the pet's remote state again and before it asks again for
// prepared resources. Pure arithmetic on plain values; any thread.
#pragma once

#include <cstdint>

#include "support/json.h"

namespace desktop_app::companion {

namespace json = support::json;

struct Timing {
  // A random value chosen by the application; spreads the state polls.
  uint64_t entropy = 0;
  uint64_t elapsed_ms = 0;
  uint32_t attempt = 0;
  uint64_t server_min_ms = 0;

  // Every key required; or exactly the four values in field order.
  static json::Result<Timing> read(const json::Value& value);

  bool operator==(const Timing&) const = default;
};

// Delay before the next poll of the remote state: 192,000 to 288,000 ms.
uint64_t state_delay_ms(uint64_t entropy);

// Delay before the next request for prepared resources: doubles from 3 s per
// attempt up to 30 s, 60 s once two minutes have passed, never below what the
// server asked for (counted up to 300 s).
uint64_t preparation_delay_ms(uint64_t elapsed_ms, uint32_t attempt, uint64_t server_min_ms);

}  // namespace desktop_app::companion
