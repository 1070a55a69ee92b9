/*
 * Feeds small "timing" texts through the JSON parser into duration_seconds, one table for accepted
 * values and one for refused ones. Each assertion prints the text of its case, so a failure names
 * the row.
 */
#include "local-content/timing.h"

#include <gtest/gtest.h>

#include <string>

namespace local_content::timing {
namespace {

// The parse result is dereferenced unchecked, so `timing` must be valid JSON even in the refusal
// cases.
Result<double> duration_of(const std::string& timing) {
  return duration_seconds(*support::json::parse(R"({"timing":)" + timing + "}"));
}

TEST(Duration, IsFramesOverFrameRateUnlessAPairIsGiven) {
  // The third row carries both forms, which disagree on purpose: the frames would give 48 / 24 =
  // 2, the pair gives 5 / 2 = 2.5 and must win.
  const std::pair<const char*, double> cases[] = {
      {R"({"fpsNumerator":24,"fpsDenominator":1,"frameCount":48})", 2.0},
      {R"({"fpsNumerator":30000,"fpsDenominator":1001,"frameCount":90})", 1001.0 * 90 / 30000},
      {R"({"fpsNumerator":24,"fpsDenominator":1,"frameCount":48,)"
       R"("durationNumerator":5,"durationDenominator":2})",
       2.5},
      // Converted before multiplying: the product of two 64-bit integers
      // does not wrap around.
      {R"({"fpsNumerator":1,"fpsDenominator":18446744073709551615,)"
       R"("frameCount":18446744073709551615})",
       18446744073709551615.0 * 18446744073709551615.0},
  };
  for (const auto& [timing, expected] : cases) {
    const Result<double> r = duration_of(timing);
    ASSERT_TRUE(r.ok()) << timing << ": " << r.error().message();
    EXPECT_DOUBLE_EQ(*r, expected) << timing;
  }
}

TEST(Duration, RefusesTimingThatIsNotPositiveIntegers) {
  // Every row breaks one rule: a missing numerator, 24.0 written as a fraction, a zero, a
  // negative, a null that still counts as a given pair, a zero pair denominator, and an array in
  // place of the object.
  for (const char* timing : {
           R"({"fpsDenominator":1,"frameCount":48})",
           R"({"fpsNumerator":24.0,"fpsDenominator":1,"frameCount":48})",
           R"({"fpsNumerator":24,"fpsDenominator":0,"frameCount":48})",
           R"({"fpsNumerator":24,"fpsDenominator":1,"frameCount":-48})",
           R"({"fpsNumerator":24,"fpsDenominator":1,"frameCount":48,"durationNumerator":null})",
           R"({"fpsNumerator":24,"fpsDenominator":1,"frameCount":48,"durationNumerator":5,)"
           R"("durationDenominator":0})",
           R"([24,1,48])",
       }) {
    const Result<double> r = duration_of(timing);
    ASSERT_FALSE(r.ok()) << timing;
    EXPECT_EQ(r.error().message(), "Invalid source timing") << timing;
  }
}

}  // namespace
}  // namespace local_content::timing
