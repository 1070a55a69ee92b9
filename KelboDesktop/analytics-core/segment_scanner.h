// Reads an outbox segment's text in one pass, without building a JSON tree:
// whether it is a JSON array of objects, how many, and the oldest event
// time among them (each object's "events"[0]["local_time_ms"], a number).
// A strict JSON reader of its own (RFC 8259: UTF-8 checked, no trailing
// commas, no comments), several times faster than a general one, because
// recovery and every append read whole segments. Pure; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace analytics {

struct SegmentSummary {
  int64_t count = 0;
  // Milliseconds since 1970, fractions kept.
  double oldestTimeMs = 0;
};

// Throws platform::json::ParseError when `text` is not one JSON value or
// nests deeper than the application's limit; none when it is not an array
// of one or more objects that all have an event time.
std::optional<SegmentSummary> scanSegment(std::string_view text);

}  // namespace analytics
