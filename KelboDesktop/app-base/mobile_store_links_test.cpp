/*
 * Pins the order of the store list and the start of the Google Play address, leaving the
 * application's id open.
 */
#include "app-base/mobile_store_links.h"

#include <gtest/gtest.h>

namespace app_base {
namespace {

TEST(MobileStoreLinksTest, ListsTheAppStoreThenGooglePlay) {
  EXPECT_EQ(kAllMobileStoreLinks[0], MobileStoreLinks::appStore);
  EXPECT_EQ(kAllMobileStoreLinks[1], MobileStoreLinks::googlePlay);
  EXPECT_TRUE(url(MobileStoreLinks::googlePlay)
                  .starts_with("https://play.google.com/store/apps/details?id="));
}

}  // namespace
}  // namespace app_base
