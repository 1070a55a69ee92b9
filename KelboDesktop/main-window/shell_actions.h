// The seven closures through which the main window's pages reach the
// application controller. The shell never calls them itself: it hands each to
// the page that offers the command. A plain value; its closures run on the
// GUI thread.
#pragma once

#include <functional>

#include "account/account_records.h"
#include "app-base/mobile_store_links.h"

namespace main_window {

struct ShellActions {
  std::function<void()> cancelSignIn;
  std::function<void(account::LoginProvider)> signIn;
  std::function<void()> signOut;
  std::function<void()> passThrough;
  std::function<void()> reset;
  std::function<void()> clean;
  std::function<void(app_base::MobileStoreLinks)> store;
};

}  // namespace main_window
