// The collector's wire format: how one analytics record of the engine
// becomes one DataFinder item, and how the collector's reply to a batch of
// items is judged. Pure functions without state; any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "analytics-core/telemetry_transport.h"

namespace analytics::DataFinderEncoding {

enum class Receipt { accepted, retry, rejected };

// The name the collector shows for the program.
inline constexpr std::string_view kAppName = "KELBO Desktop";

// The item for the record of lane `lane` whose engine object is `data`
// (compact JSON), written with its keys sorted at every level; none when
// the record is not to be sent (a mock identity, a required member missing
// or of the wrong type, a successful operational record that
// `operationalSample` leaves out; it is asked at most once). Throws
// platform::json::ParseError when `data` is not JSON, and nlohmann's
// type_error when a value cannot be written.
std::optional<std::string> encode(std::string_view lane, std::string_view data, int64_t appID,
                                  std::string_view package,
                                  const std::function<bool()>& operationalSample);

// Whether the batch of `count` events answered by `response` was accepted,
// must be sent again, or was refused for good.
Receipt receipt(const TelemetryResponse& response, int64_t count);

}  // namespace analytics::DataFinderEncoding
