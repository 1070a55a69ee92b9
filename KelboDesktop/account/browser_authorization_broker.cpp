/*
 * Shares one BrowserAuthorizer by keeping in owner_ the id of the client whose call is running.
 * Client objects forward to the broker with their own id; authorize() claims owner_ before it
 * awaits the driver and releases it afterwards, and cancel() compares ids before it forwards.
 */
#include "account/browser_authorization_broker.h"

#include "engine-bridge-core/api_error.h"

namespace account {

// Nested so that it may call the broker's private authorize() and cancel().
class BrowserAuthorizationBroker::Client final : public BrowserAuthorizer {
 public:
  explicit Client(std::shared_ptr<BrowserAuthorizationBroker> broker)
      : broker_(std::move(broker)), id_(platform::UUID::random()) {}

  QCoro::Task<std::string> authorize(std::string url, std::string callbackScheme,
                                     platform::async::CancellationToken token) override {
    // The call keeps the broker even if the client goes first.
    const std::shared_ptr<BrowserAuthorizationBroker> broker = broker_;
    co_return co_await broker->authorize(id_, std::move(url), std::move(callbackScheme),
                                         std::move(token));
  }

  void cancel() override { broker_->cancel(id_); }

 private:
  std::shared_ptr<BrowserAuthorizationBroker> broker_;
  const platform::UUID id_;
};

std::shared_ptr<BrowserAuthorizationBroker> BrowserAuthorizationBroker::make(
    std::shared_ptr<BrowserAuthorizer> browser) {
  // make_shared cannot reach the private constructor; the broker must be owned by a shared_ptr
  // before client() calls shared_from_this().
  return std::shared_ptr<BrowserAuthorizationBroker>(
      new BrowserAuthorizationBroker(std::move(browser)));
}

std::shared_ptr<BrowserAuthorizer> BrowserAuthorizationBroker::client() {
  return std::make_shared<Client>(shared_from_this());
}

QCoro::Task<std::string> BrowserAuthorizationBroker::authorize(
    platform::UUID owner, std::string url, std::string scheme,
    platform::async::CancellationToken token) {
  if (owner_) throw engine_bridge::APIError(engine_bridge::APIError::Kind::busy);
  // No suspension lies between the check and this claim, so two calls cannot both pass.
  owner_ = owner;
  std::optional<std::string> callback;
  std::exception_ptr error;
  try {
    callback = co_await browser_->authorize(std::move(url), std::move(scheme), std::move(token));
  } catch (...) {
    // Held until owner_ is released, so success and failure share the same release step.
    error = std::current_exception();
  }
  if (owner_ == owner) owner_.reset();
  if (error) std::rethrow_exception(error);
  co_return std::string(*callback);
}

void BrowserAuthorizationBroker::cancel(const platform::UUID& owner) {
  // An idle broker's empty owner_ matches no id, so a cancel() after the client's call has ended
  // is dropped.
  if (owner_ == owner) browser_->cancel();
}

}  // namespace account
