/*
 * Checks the clamping of a pet's size inside, at and beyond both limits.
 */
#include "pet-settings/desktop_pet_size.h"

#include <gtest/gtest.h>

#include <cmath>

namespace pet_settings {
namespace {

TEST(DesktopPetSize, ClampsIntoTheAllowedRange) {
  struct Case {
    double value;
    double expected;
  };
  // The limits themselves pass unchanged, and an infinity ends at the limit on its side.
  for (const Case& c : {Case{100, 180}, Case{180, 180}, Case{300, 300}, Case{480, 480},
                        Case{481, 480}, Case{-INFINITY, 180}, Case{INFINITY, 480}}) {
    EXPECT_EQ(DesktopPetSize::clamped(c.value), c.expected) << c.value;
  }
  EXPECT_EQ(DesktopPetSize::standard, 300);
}

}  // namespace
}  // namespace pet_settings
