// Byte results of the C interface: every reply leaves the engine in a buffer
// from malloc of exactly its length, which the host returns through
// kelbo_bytes_free. Helpers for the exported functions; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "kelbo.h"

namespace desktop_ffi {

// Copies `reply` into a buffer of exactly its length; (NULL, 0) when memory
// runs out. An empty reply gives a non-null placeholder with length 0.
KelboBytes shape(std::string_view reply);

// A stateless service behind the C interface: refuses a null input, an empty
// one and one longer than `limit` with (NULL, 0); otherwise runs `service` on
// the caller's thread and returns its reply. A fault escaping the service
// also gives (NULL, 0).
KelboBytes stateless_call(const uint8_t* input, size_t len, size_t limit,
                          std::string (*service)(std::string_view));

}  // namespace desktop_ffi
