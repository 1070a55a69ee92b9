// Shares the one browser driver among clients so that only one client at a
// time holds it. Each client() is a BrowserAuthorizer of its own with a
// fixed random id; while one client's authorization runs, any client's
// authorize (the same one's too) fails with APIError busy and leaves the
// running one alone, and only the holder's cancel() reaches the driver. The
// broker is free again as soon as the holder's call to the driver returns,
// however it ends; its result or error is passed on unchanged.
//
// Clients keep the broker, and the broker keeps the driver. GUI thread only.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "account/browser_authorization.h"
#include "platform/uuid/uuid.h"

namespace account {

class BrowserAuthorizationBroker final
    : public std::enable_shared_from_this<BrowserAuthorizationBroker> {
 public:
  static std::shared_ptr<BrowserAuthorizationBroker> make(
      std::shared_ptr<BrowserAuthorizer> browser);

  // A new client with a new id on every call.
  std::shared_ptr<BrowserAuthorizer> client();

 private:
  class Client;

  explicit BrowserAuthorizationBroker(std::shared_ptr<BrowserAuthorizer> browser)
      : browser_(std::move(browser)) {}

  QCoro::Task<std::string> authorize(platform::UUID owner, std::string url, std::string scheme,
                                     platform::async::CancellationToken token);
  void cancel(const platform::UUID& owner);

  std::shared_ptr<BrowserAuthorizer> browser_;
  std::optional<platform::UUID> owner_;
};

}  // namespace account
