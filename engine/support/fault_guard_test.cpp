/*
 * Checks that guard passes a normal result through and turns a throw into the fallback.
 */
#include "support/fault_guard.h"

#include <gtest/gtest.h>

#include <new>
#include <stdexcept>
#include <string>

namespace support {
namespace {

TEST(FaultGuard, ReturnsTheResultOrTheFallbackForAnyException) {
  static_assert(noexcept(guard([] { return 1; }, 0)));
  EXPECT_EQ(guard([] { return std::string("value"); }, std::string("fallback")), "value");
  EXPECT_EQ(guard([]() -> std::string { throw std::runtime_error("x"); }, std::string("fallback")),
            "fallback");
  EXPECT_EQ(guard([]() -> int { throw std::bad_alloc(); }, -1), -1);
  // An int does not derive from std::exception, so only a catch-all handler stops it.
  EXPECT_EQ(guard([]() -> int { throw 42; }, -1), -1);
}

}  // namespace
}  // namespace support
