/*
 * Checks the filter for time-zone ids on fixed strings, including both sides of the length limit
 * (64 characters pass, 65 become UTC), then the system lookup with TZ changed for the process.
 */
#include "analytics/time_zone.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace analytics {
namespace {

TEST(TimeZone, UnacceptableIdsFallBackToUTC) {
  const struct {
    std::string id;
    std::string expected;
  } cases[] = {
      {"Europe/Berlin", "Europe/Berlin"},
      {"Etc/GMT+5", "Etc/GMT+5"},
      {std::string(64, 'Z'), std::string(64, 'Z')},
      {"", "UTC"},
      {std::string(65, 'Z'), "UTC"},
      {"Europe Berlin", "UTC"},
      {"Europe\"Berlin", "UTC"},
      {"Europe\\Berlin", "UTC"},
      {"Europe/Z\xc3\xbcrich", "UTC"},
      {"Tab\tZone", "UTC"},
      {"\x7f", "UTC"},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.id);
    EXPECT_EQ(acceptableTimeZoneID(row.id), row.expected);
  }
}

// The process's zone comes from TZ when it is set.
class SystemTimeZone : public ::testing::Test {
 protected:
  void SetUp() override {
    // Copied into a string, since the test's setenv calls may invalidate the pointer from getenv.
    if (const char* tz = std::getenv("TZ")) saved_ = tz;
  }
  void TearDown() override {
    if (saved_) {
      setenv("TZ", saved_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
  }

 private:
  // Empty when TZ was not set at all, so TearDown removes the variable instead of leaving it set
  // to an empty string.
  std::optional<std::string> saved_;
};

TEST_F(SystemTimeZone, TheSystemsZoneIsReportedOrUTC) {
  setenv("TZ", "Asia/Tokyo", 1);
  EXPECT_EQ(systemTimeZoneID(), "Asia/Tokyo");
  // The spaces make this text unacceptable, so the result is UTC even if the lookup hands it back
  // unchanged.
  setenv("TZ", "Not A Zone", 1);
  EXPECT_EQ(systemTimeZoneID(), "UTC");
}

}  // namespace
}  // namespace analytics
