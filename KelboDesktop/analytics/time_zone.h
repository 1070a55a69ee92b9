// The time-zone id a client context carries. The engine refuses a context
// whose zone is not 1 to 64 printable ASCII characters without space, quote
// or backslash, which would fail every REST request and analytics event; a
// system without a readable zone (a container without /etc/localtime, say)
// reports "UTC" instead. Pure apart from reading the system's zone; any
// thread.
#pragma once

#include <string>
#include <string_view>

namespace analytics {

// `id` when acceptable, else "UTC".
std::string acceptableTimeZoneID(std::string_view id);
// The system's current time-zone id, or "UTC" when it is not acceptable.
std::string systemTimeZoneID();

}  // namespace analytics
