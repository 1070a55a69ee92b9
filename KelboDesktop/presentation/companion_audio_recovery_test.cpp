/*
 * Fills the rejection list past its limit and checks which ids remain.
 */
#include "presentation/companion_audio_recovery.h"

#include <gtest/gtest.h>

namespace presentation {
namespace {

TEST(CompanionAudioRecovery, KeepsTheLast64DistinctRejections) {
  CompanionAudioRecovery recovery;
  EXPECT_TRUE(recovery.allows("a0"));
  recovery.reject("a0");
  recovery.reject("a0");
  EXPECT_EQ(recovery.rejected().size(), 1u);
  EXPECT_FALSE(recovery.allows("a0"));
  // a0 and these 64 make 65 distinct ids, one over the limit, so a0 is dropped and a1 becomes the
  // oldest.
  for (int i = 1; i <= 64; ++i) recovery.reject("a" + std::to_string(i));
  EXPECT_EQ(recovery.rejected().size(), 64u);
  EXPECT_TRUE(recovery.allows("a0"));
  EXPECT_FALSE(recovery.allows("a1"));
  EXPECT_EQ(recovery.rejected().front(), "a1");
  EXPECT_EQ(recovery.rejected().back(), "a64");
}

}  // namespace
}  // namespace presentation
