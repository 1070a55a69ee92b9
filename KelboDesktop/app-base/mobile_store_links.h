// The store pages of the companion mobile app, fixed per build: the store
// badges link to them and the account-setup guide shows them as QR codes.
#pragma once

#include <array>
#include <string_view>

namespace app_base {

enum class MobileStoreLinks { appStore, googlePlay };

inline constexpr std::array<MobileStoreLinks, 2> kAllMobileStoreLinks{MobileStoreLinks::appStore,
                                                                      MobileStoreLinks::googlePlay};

// An absolute URL of the store page.
constexpr std::string_view url(MobileStoreLinks link) {
  switch (link) {
    case MobileStoreLinks::appStore:
      return "https://apps.apple.com/app/kelbo/id6479200417";
    case MobileStoreLinks::googlePlay:
      return "https://play.google.com/store/apps/details?id=app.kelbo.mobile";
  }
  return {};
}

}  // namespace app_base
