/*
 * Turns a manifest's "timing" member into seconds, passing every number through one check before
 * any arithmetic. The frame rate and frame count are required even when a duration pair decides
 * the result, so a good pair does not rescue a bad rate.
 */
#include "local-content/timing.h"

#include <cmath>
#include <optional>

#include "local-content/packed_manifest.h"

namespace local_content::timing {

namespace {

using model::manifest_integer;
using model::member;

// A member of "timing" that must be an integer of at least 1.
std::optional<double> positive(const support::json::Value* timing, std::string_view key) {
  const std::optional<uint64_t> n = manifest_integer(member(timing, key));
  if (!n || *n == 0) return std::nullopt;
  // Above 2^53 the conversion rounds to the nearest double: 18446744073709551615 becomes 2^64.
  return static_cast<double>(*n);
}

}  // namespace

Result<double> duration_seconds(const support::json::Value& manifest) {
  const auto invalid_timing = [] { return support::fail(Error("Invalid source timing")); };
  const support::json::Value* timing = member(&manifest, "timing");
  const std::optional<double> fps_numerator = positive(timing, "fpsNumerator");
  if (!fps_numerator) return invalid_timing();
  const std::optional<double> fps_denominator = positive(timing, "fpsDenominator");
  if (!fps_denominator) return invalid_timing();
  const std::optional<double> frame_count = positive(timing, "frameCount");
  if (!frame_count) return invalid_timing();

  double seconds = 0;
  // Either key alone selects the pair, and then both must be valid: a numerator of 5 without a
  // denominator fails instead of falling back to the frames. Without a pair, 90 frames at
  // 30000/1001 give 1001 * 90 / 30000 = 3.003.
  if (member(timing, "durationNumerator") || member(timing, "durationDenominator")) {
    const std::optional<double> numerator = positive(timing, "durationNumerator");
    const std::optional<double> denominator = positive(timing, "durationDenominator");
    if (!numerator || !denominator) return invalid_timing();
    seconds = *numerator / *denominator;
  } else {
    // Converted one by one before multiplying, so that no product overflows.
    seconds = *fps_denominator * *frame_count / *fps_numerator;
  }
  if (!std::isfinite(seconds) || seconds == 0) {
    return support::fail(Error("Invalid source duration"));
  }
  return seconds;
}

}  // namespace local_content::timing
