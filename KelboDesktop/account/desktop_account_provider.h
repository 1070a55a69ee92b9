// The account back end of the desktop program: signs a user in through the
// system browser with an Apple or a Google identity, protected by a PKCE
// challenge (S256), against the four unauthenticated sign-in endpoints;
// restores the stored session at launch; signs out; cancels a running
// sign-in; and renews credentials for the credential holder (refresh()).
//
// AccountProvider is what the account session drives; DesktopAccountProvider
// is its one implementation. The provider keeps no credentials itself: they
// live in the CredentialSession. Its only state is the number of the newest
// sign-in attempt; cancel() and signOut() move it, which makes a running
// sign-in stale at its next check.
//
// Texts that come back from the server or the browser (the authorization
// URL, the callback URL) are checked on their exact text: scheme and host
// are compared case-sensitively, as written.
//
// The provider keeps references to the client and the holder, which must
// outlive it. GUI thread only.
#pragma once

#include <QCoro/QCoroTask>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "account/account_records.h"
#include "account/api_client.h"
#include "account/api_endpoint.h"
#include "account/browser_authorization.h"
#include "account/credential_session.h"
#include "account/session_credentials.h"
#include "engine-bridge-core/api_error.h"
#include "platform/async-core/cancellation.h"
#include "platform/json/decoding.h"

namespace account {

class AccountProvider {
 public:
  // Reports the stage a sign-in reached, on the GUI thread. It may throw,
  // which ends the sign-in with that error.
  using Progress = std::function<void(LoginStage)>;

  virtual ~AccountProvider() = default;

  // The stored session's user, or none when nobody is signed in.
  virtual QCoro::Task<std::optional<LocalAccount>> restore() = 0;
  // Signs in with `provider`; `token` is the calling task's cancellation.
  virtual QCoro::Task<LocalAccount> signIn(LoginProvider provider, Progress progress,
                                           platform::async::CancellationToken token = {}) = 0;
  virtual QCoro::Task<void> signOut(platform::async::CancellationToken token = {}) = 0;
  // Abandons the running sign-in.
  virtual void cancel() = 0;
};

// The PKCE pair of one sign-in attempt.
struct ProofKey {
  // Two random identifiers' 32 upper-case digits each, one after the other.
  std::string verifier;
  std::string challenge;

  static ProofKey make();
  // base64url without padding of the SHA-256 digest of `verifier`.
  static std::string challengeOf(std::string_view verifier);
};

// The hosts of the providers' sign-in pages that an authorization URL must
// name.
struct SignInHosts {
  std::string apple;
  std::string google;

  // The hosts this build signs in at: the local service's own in a
  // development build, the providers' pages in a release build.
  static SignInHosts stamped();
  const std::string& of(LoginProvider provider) const;
};

// The reply of the sign-in start.
struct StartResult {
  std::string authorization_url;
  std::string callback_scheme;

  static StartResult decode(const platform::json::Decoder& decoder);
};

// The reply of login and refresh.
struct CredentialsResult {
  SessionCredentials credentials;

  static CredentialsResult decode(const platform::json::Decoder& decoder);
};

// A reply whose data is not read: any data is accepted.
struct Empty {};

class DesktopAccountProvider final : public AccountProvider {
 public:
  // `channel` is the build's channel, `scheme` the callback scheme, `device`
  // the installation id and `version` the program's version.
  DesktopAccountProvider(APIClient& api, CredentialSession& credentials,
                         std::shared_ptr<BrowserAuthorizer> browser, std::string channel,
                         std::string scheme, std::string device, std::string version,
                         SignInHosts hosts = SignInHosts::stamped());

  // Throws the holder's error; APIError staleSession when a sign-in or
  // sign-out began meanwhile (what was restored stays held). Without a
  // public id in the stored session it refreshes once: a refused refresh
  // clears the session and gives none, a network failure or time-out gives
  // the stored user.
  QCoro::Task<std::optional<LocalAccount>> restore() override;

  // Reports starting, waitingForBrowser, exchanging and committing. Throws
  // CancellationError when cancelled or made stale before the browser
  // opened; APIError invalidResponse for an unacceptable start reply or
  // callback, or when made stale while the browser was open; staleSession
  // when made stale after the login reply (the session the server granted
  // is logged out first, as far as the server can be reached); or the error of a request, the
  // browser, the progress callback or the installation, unchanged.
  QCoro::Task<LocalAccount> signIn(LoginProvider provider, Progress progress,
                                   platform::async::CancellationToken token = {}) override;

  // Ends any running sign-in, clears the local session and then tells the
  // server with the stored logout token. Throws the clear's error, else the
  // logout request's; the local session is gone either way.
  QCoro::Task<void> signOut(platform::async::CancellationToken token = {}) override;

  void cancel() override;

  // The credential holder's refresher: new credentials for `refreshToken`.
  static QCoro::Task<SessionCredentials> refresh(APIClient& api, std::string refreshToken,
                                                 platform::async::CancellationToken token = {});

  // A POST to "/api/v1/desktop" + `suffix`, unauthenticated, never retried,
  // with `body` as a compact JSON object.
  template <typename Reply>
  static APIEndpoint<Reply> endpoint(std::string_view suffix,
                                     const std::map<std::string, std::string>& body) {
    const std::string path = "/api/v1/desktop" + std::string(suffix);
    return APIEndpoint<Reply>(Method::post, path, path, bodyText(body), false, false);
  }

  // The checks of a start reply; throws APIError invalidResponse.
  static void checkStart(const StartResult& reply, std::string_view scheme,
                         std::string_view expectedHost);
  // The ticket a callback URL carries; throws APIError invalidResponse when
  // the URL is not this program's sign-in callback.
  static std::string ticketOf(std::string_view callbackURL, std::string_view scheme);

 private:
  static std::string bodyText(const std::map<std::string, std::string>& body);
  bool isCurrent(uint64_t attempt) const { return attempt_ == attempt; }
  // Throws CancellationError when the task was cancelled or `attempt` is
  // no longer the newest.
  void checkNotAbandoned(uint64_t attempt, const platform::async::CancellationToken& token) const;
  // Asks the server to end a session that a stale sign-in was granted and
  // nobody will hold; failures are dropped.
  QCoro::Task<void> endOrphanedSession(const SessionCredentials& orphaned);

  APIClient& api_;
  CredentialSession& credentials_;
  std::shared_ptr<BrowserAuthorizer> browser_;
  std::string channel_;
  std::string scheme_;
  std::string device_;
  std::string version_;
  SignInHosts hosts_;
  uint64_t attempt_ = 0;
};

}  // namespace account

template <>
struct platform::json::detail::Decoding<account::Empty> {
  static account::Empty from(const Json&, const std::string&) { return {}; }
};
