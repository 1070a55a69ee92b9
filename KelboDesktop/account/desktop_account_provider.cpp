/*
 * Carries a sign-in from the first request to installed credentials, and restores, renews and ends
 * sessions. signIn() sends the challenge, opens the page the server names, takes the ticket out of
 * the callback URL and trades it, with the verifier, for credentials that the holder installs.
 * Both URLs go through parseURL(), which only splits the text, so that the checks compare what was
 * really written. Other calls can run during a co_await, so two marks reveal a change: attempt_
 * for a newer sign-in, cancel or sign-out, and the holder's generation for its session.
 */
#include "account/desktop_account_provider.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QCryptographicHash>

#include <nlohmann/json.hpp>

#include <exception>
#include <string_view>
#include <utility>
#include <vector>

#include "app-base/build_stamp.h"
#include "platform/uuid/uuid.h"

namespace account {

namespace {

using platform::async::CancellationError;
using platform::async::CancellationToken;
using Kind = engine_bridge::APIError::Kind;

constexpr std::string_view kStartPath = "/auth/login/start";
constexpr std::string_view kLoginPath = "/auth/login";
constexpr std::string_view kRefreshPath = "/auth/refresh";
constexpr std::string_view kLogoutPath = "/auth/logout";
// The platform the server knows desktop programs by.
constexpr std::string_view kPlatform = "macos";
constexpr size_t kTicketCharacters = 43;

// Being noreturn, it lets the checks below use an optional right after `if (!url) refuse();`.
[[noreturn]] void refuse() { throw engine_bridge::APIError(Kind::invalidResponse); }

// The parts of a URL as its text writes them: nothing is decoded and no
// letter case is changed.
struct RawURL {
  // The views point into the parsed text, which must outlive this struct.
  std::string_view scheme;
  bool hasAuthority = false;
  std::optional<std::string_view> userInfo;
  // Without the brackets of an IP literal.
  std::string_view host;
  std::string_view path;
  // None means there was no "?"; a URL that ends in "?" has an empty query instead. The fragment
  // and "#" work the same way.
  std::optional<std::string_view> query;
  std::optional<std::string_view> fragment;
};

bool isAlpha(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isHexDigit(char c) { return isDigit(c) || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }

// The characters a URL may hold: unreserved, reserved and well-formed
// percent escapes.
bool hasOnlyURLCharacters(std::string_view text) {
  constexpr std::string_view kAllowed = "-._~:/?#[]@!$&'()*+,;=";
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '%') {
      // An escape needs two more characters: "%4" has size 2, and 0 + 2 >= 2 refuses it, while
      // "%41" has size 3 and passes.
      if (i + 2 >= text.size()) return false;
      if (!isHexDigit(text[i + 1]) || !isHexDigit(text[i + 2])) return false;
      i += 2;
    } else if (!isAlpha(c) && !isDigit(c) && kAllowed.find(c) == std::string_view::npos) {
      return false;
    }
  }
  return true;
}

bool isScheme(std::string_view text) {
  if (text.empty() || !isAlpha(text.front())) return false;
  for (const char c : text) {
    if (!isAlpha(c) && !isDigit(c) && c != '+' && c != '-' && c != '.') return false;
  }
  return true;
}

// Splits the authority into user information, host and port; false when
// the port is not a number or an IP literal is not closed.
bool splitAuthority(std::string_view authority, RawURL& url) {
  // The last "@" ends the user information, so "a@b@host" gives "a@b" and the host "host". An "@"
  // with nothing before it still sets userInfo, to an empty text.
  if (const size_t at = authority.rfind('@'); at != std::string_view::npos) {
    url.userInfo = authority.substr(0, at);
    authority.remove_prefix(at + 1);
  }
  std::string_view port;
  if (authority.starts_with('[')) {
    // An IP literal holds colons itself, so the port is looked for only after the bracket:
    // "[::1]:80" gives the host "::1" and the port "80".
    const size_t close = authority.find(']');
    if (close == std::string_view::npos) return false;
    url.host = authority.substr(1, close - 1);
    const std::string_view rest = authority.substr(close + 1);
    if (!rest.empty() && !rest.starts_with(':')) return false;
    if (!rest.empty()) port = rest.substr(1);
  } else {
    // With no colon, substr(0, npos) takes the whole text as host. In "host:1:2" the port becomes
    // "1:2", which the digit check below refuses.
    const size_t colon = authority.find(':');
    url.host = authority.substr(0, colon);
    if (colon != std::string_view::npos) port = authority.substr(colon + 1);
  }
  // The port is checked for digits and then dropped; its range is not looked at, and an empty one,
  // as in "host:", passes.
  for (const char c : port) {
    if (!isDigit(c)) return false;
  }
  return true;
}

// The URL a text writes; none when it is not one (a character outside a
// URL's, a bad escape, no scheme, a port that is no number).
std::optional<RawURL> parseURL(std::string_view text) {
  if (!hasOnlyURLCharacters(text)) return std::nullopt;
  RawURL url;
  const size_t colon = text.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  url.scheme = text.substr(0, colon);
  if (!isScheme(url.scheme)) return std::nullopt;
  std::string_view rest = text.substr(colon + 1);
  // The fragment is cut off before the query is looked for, because a "?" after the "#" belongs to
  // the fragment.
  if (const size_t hash = rest.find('#'); hash != std::string_view::npos) {
    url.fragment = rest.substr(hash + 1);
    rest = rest.substr(0, hash);
    if (url.fragment->find('#') != std::string_view::npos) return std::nullopt;
  }
  if (const size_t mark = rest.find('?'); mark != std::string_view::npos) {
    url.query = rest.substr(mark + 1);
    rest = rest.substr(0, mark);
  }
  if (rest.starts_with("//")) {
    rest.remove_prefix(2);
    const size_t slash = rest.find('/');
    url.hasAuthority = true;
    if (!splitAuthority(rest.substr(0, slash), url)) return std::nullopt;
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
  }
  url.path = rest;
  return url;
}

// The bytes a percent-encoded text stands for, when they are UTF-8 text.
std::optional<std::string> percentDecoded(std::string_view text) {
  const QByteArray bytes =
      QByteArray::fromPercentEncoding(QByteArray(text.data(), static_cast<qsizetype>(text.size())));
  // Escapes can spell bytes that are not text, such as "%FF". They must stop here, since dump() in
  // bodyText() throws on invalid UTF-8.
  if (!QByteArrayView(bytes).isValidUtf8()) return std::nullopt;
  return bytes.toStdString();
}

struct QueryItem {
  std::optional<std::string> name;
  std::optional<std::string> value;
};

// The items of a query as URL components read them: split at "&", each at
// its first "=", names and values percent-decoded ("+" stays "+").
std::vector<QueryItem> queryItems(std::string_view query) {
  std::vector<QueryItem> items;
  size_t start = 0;
  while (true) {
    // The last item has no "&" after it, so npos is cut down to the query's size. "ticket=x&"
    // gives two items, the second with an empty name, and an empty query gives one such item.
    const size_t end = std::min(query.find('&', start), query.size());
    const std::string_view item = query.substr(start, end - start);
    const size_t equals = item.find('=');
    QueryItem parsed;
    parsed.name = percentDecoded(item.substr(0, equals));
    // A value stays none both without "=" and when its bytes are not UTF-8; "ticket=" gives an
    // empty text.
    if (equals != std::string_view::npos) parsed.value = percentDecoded(item.substr(equals + 1));
    items.push_back(std::move(parsed));
    if (end == query.size()) break;
    start = end + 1;
  }
  return items;
}

}  // namespace

ProofKey ProofKey::make() {
  ProofKey key;
  // Twice 32 digits make 64 characters, within the 43 to 128 that PKCE allows.
  key.verifier =
      platform::UUID::random().uppercaseDigits() + platform::UUID::random().uppercaseDigits();
  key.challenge = challengeOf(key.verifier);
  return key;
}

std::string ProofKey::challengeOf(std::string_view verifier) {
  const QByteArray digest = QCryptographicHash::hash(
      QByteArrayView(verifier.data(), static_cast<qsizetype>(verifier.size())),
      QCryptographicHash::Sha256);
  // The 32-byte digest gives 44 base64 characters, the last one "=" padding; 43 remain.
  return digest.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals)
      .toStdString();
}

SignInHosts SignInHosts::stamped() {
  // A development build names a loopback origin and trusts the local
  // service's CA; its start replies name the service's own page hosts.
  if (!app_base::BuildStamp::developmentCA.empty()) return {"localhost", "127.0.0.1"};
  return {"signin-apple.kelbo.app", "signin-google.kelbo.app"};
}

const std::string& SignInHosts::of(LoginProvider provider) const {
  return provider == LoginProvider::apple ? apple : google;
}

StartResult StartResult::decode(const platform::json::Decoder& decoder) {
  // The braces fill the fields in the order the struct declares them. Both are strings, so
  // swapping them would still compile.
  return {decoder.required<std::string>("authorization_url"),
          decoder.required<std::string>("callback_scheme")};
}

CredentialsResult CredentialsResult::decode(const platform::json::Decoder& decoder) {
  return {decoder.required<SessionCredentials>("credentials")};
}

DesktopAccountProvider::DesktopAccountProvider(APIClient& api, CredentialSession& credentials,
                                               std::shared_ptr<BrowserAuthorizer> browser,
                                               std::string channel, std::string scheme,
                                               std::string device, std::string version,
                                               SignInHosts hosts)
    : api_(api),
      credentials_(credentials),
      browser_(std::move(browser)),
      channel_(std::move(channel)),
      scheme_(std::move(scheme)),
      device_(std::move(device)),
      version_(std::move(version)),
      hosts_(std::move(hosts)) {}

std::string DesktopAccountProvider::bodyText(const std::map<std::string, std::string>& body) {
  // The map sorts its keys, so the same fields always give the same text, whatever order the
  // caller lists them in.
  return nlohmann::json(body).dump();
}

void DesktopAccountProvider::checkNotAbandoned(uint64_t attempt,
                                               const CancellationToken& token) const {
  if (token.isCancelled() || !isCurrent(attempt)) throw CancellationError();
}

void DesktopAccountProvider::checkStart(const StartResult& reply, std::string_view scheme,
                                        std::string_view expectedHost) {
  if (reply.callback_scheme != scheme) refuse();
  const auto url = parseURL(reply.authorization_url);
  if (!url) refuse();
  if (url->scheme != "https") refuse();
  if (url->userInfo) refuse();
  if (!url->hasAuthority || url->host.empty() || url->host != expectedHost) refuse();
}

std::string DesktopAccountProvider::ticketOf(std::string_view callbackURL,
                                             std::string_view scheme) {
  const auto url = parseURL(callbackURL);
  if (!url || url->scheme != scheme) refuse();
  if (!url->hasAuthority || url->host != "auth") refuse();
  if (url->path != "/callback") refuse();
  if (url->userInfo || url->fragment) refuse();
  if (!url->query) refuse();
  const auto items = queryItems(*url->query);
  // Exactly one item may be present, so a repeated ticket or an additional parameter refuses the
  // callback rather than leaving a choice between values.
  if (items.size() != 1 || !items.front().name) refuse();
  if (*items.front().name != "ticket") refuse();
  const auto& ticket = items.front().value;
  // The length is measured after decoding, so an escape such as "%41" counts as the one character
  // it stands for.
  if (!ticket || graphemeCount(*ticket) != kTicketCharacters) refuse();
  return *ticket;
}

QCoro::Task<LocalAccount> DesktopAccountProvider::signIn(LoginProvider provider, Progress progress,
                                                         CancellationToken token) {
  // The number moves before the token is checked, so even a call that arrives cancelled makes an
  // earlier sign-in stale.
  const uint64_t attempt = ++attempt_;
  token.throwIfCancelled();
  progress(LoginStage::starting);
  // Taken before the first request, so that the generation given to install() at the end is the
  // one this sign-in started from.
  const auto snapshot = co_await credentials_.snapshot();
  checkNotAbandoned(attempt, token);

  // Only the challenge goes out with the start request. The verifier stays in this coroutine until
  // the exchange, where it shows that the same program is asking.
  const ProofKey key = ProofKey::make();
  auto startRequest =
      endpoint<StartResult>(kStartPath, {{"provider", std::string(app_base::rawValue(provider))},
                                         {"channel", channel_},
                                         {"device_id", device_},
                                         {"platform", std::string(kPlatform)},
                                         {"app_version", version_},
                                         {"code_challenge", key.challenge}});
  const StartResult start = co_await api_.send(std::move(startRequest), token);
  checkNotAbandoned(attempt, token);
  // Must come before authorize(), which hands this URL to the browser.
  checkStart(start, scheme_, hosts_.of(provider));

  progress(LoginStage::waitingForBrowser);
  const std::string callback =
      co_await browser_->authorize(start.authorization_url, scheme_, token);
  // checkNotAbandoned() would report both cases as CancellationError; here cancellation and a
  // newer attempt give different errors, so they are tested apart.
  token.throwIfCancelled();
  if (!isCurrent(attempt)) refuse();
  const std::string ticket = ticketOf(callback, scheme_);

  progress(LoginStage::exchanging);
  auto loginRequest = endpoint<CredentialsResult>(kLoginPath, {{"ticket", ticket},
                                                               {"code_verifier", key.verifier},
                                                               {"device_id", device_},
                                                               {"channel", channel_}});
  CredentialsResult login = co_await api_.send(std::move(loginRequest), token);
  // From here the server has granted a session, so giving up takes more than a throw: the session
  // has to be logged out too.
  if (!isCurrent(attempt) || token.isCancelled()) {
    co_await endOrphanedSession(login.credentials);
    throw engine_bridge::APIError(Kind::staleSession);
  }

  SessionCredentials& credentials = login.credentials;
  // These two fields are set on this side and must be filled in before install(), so that the
  // holder receives the complete record.
  credentials.local_provider = std::string(app_base::rawValue(provider));
  credentials.local_session_id = platform::UUID::random().uppercaseText();
  progress(LoginStage::committing);
  co_await credentials_.install(credentials, snapshot.generation);
  co_return LocalAccount::from(credentials);
}

QCoro::Task<std::optional<LocalAccount>> DesktopAccountProvider::restore() {
  // Reads the number without raising it: a restore does not disturb a running sign-in, but a
  // sign-in, cancel or sign-out during the restore makes it stale.
  const uint64_t attempt = attempt_;
  const auto restored = co_await credentials_.restore();
  if (!isCurrent(attempt)) throw engine_bridge::APIError(Kind::staleSession);
  if (!restored) co_return std::nullopt;
  if (restored->account.uid) co_return LocalAccount::from(*restored);

  const auto snapshot = co_await credentials_.snapshot();
  // C++ allows no co_await inside a catch block, so the kind of error is carried out of it and
  // handled below. It stays none after a successful refresh.
  std::optional<Kind> failure;
  try {
    co_await credentials_.refresh(snapshot);
  } catch (const engine_bridge::APIError& error) {
    const bool recoverable = error.kind() == Kind::unauthenticated ||
                             error.kind() == Kind::network || error.kind() == Kind::timeout;
    if (!recoverable) throw;
    failure = error.kind();
  }
  if (failure == Kind::unauthenticated) {
    // The generation limits the clear to the session whose refresh was refused. If the holder
    // reports that nothing was cleared, the result is staleSession, not "nobody signed in".
    const bool cleared = co_await credentials_.clear(snapshot.generation);
    if (cleared && isCurrent(attempt)) co_return std::nullopt;
    throw engine_bridge::APIError(Kind::staleSession);
  }
  // Needed after a successful refresh as well as after a network failure, since the session may
  // have been replaced while the request ran.
  const bool matches = co_await credentials_.matches(snapshot.generation);
  if (!isCurrent(attempt) || !matches) throw engine_bridge::APIError(Kind::staleSession);
  if (failure) co_return LocalAccount::from(*restored);
  // `restored` is the copy from before the refresh, so the renewed record is read from the holder
  // again.
  const auto current = co_await credentials_.current();
  if (!current) co_return std::nullopt;
  co_return LocalAccount::from(*current);
}

QCoro::Task<void> DesktopAccountProvider::signOut(CancellationToken token) {
  // Raised before the browser is cancelled, so that a sign-in woken by the cancel already finds
  // itself stale.
  ++attempt_;
  browser_->cancel();
  // The logout token is needed after the clear, so the record has to be read first.
  const auto current = co_await credentials_.current();
  std::exception_ptr clearFailure;
  try {
    co_await credentials_.clear(std::nullopt);
  } catch (...) {
    // Kept and thrown at the end, so that a failed clear does not keep the server from being told.
    clearFailure = std::current_exception();
  }
  std::exception_ptr logoutFailure;
  if (current && current->logout_token) {
    try {
      auto logoutRequest = endpoint<Empty>(kLogoutPath, {{"logout_token", *current->logout_token}});
      co_await api_.send(std::move(logoutRequest), token);
    } catch (...) {
      logoutFailure = std::current_exception();
    }
  }
  if (clearFailure) std::rethrow_exception(clearFailure);
  if (logoutFailure) std::rethrow_exception(logoutFailure);
}

QCoro::Task<void> DesktopAccountProvider::endOrphanedSession(const SessionCredentials& orphaned) {
  // Without a logout token there is nothing to name the session by, so no request is made.
  if (!orphaned.logout_token) co_return;
  auto logoutRequest = endpoint<Empty>(kLogoutPath, {{"logout_token", *orphaned.logout_token}});
  try {
    // No token is passed: the sign-in's own may be the cancelled one that led here.
    co_await api_.send(std::move(logoutRequest));
  } catch (const engine_bridge::APIError&) {
    // Best effort: the session then ends on the server when it expires.
  }
}

void DesktopAccountProvider::cancel() {
  // The same order as in signOut(): first the number, then the browser.
  ++attempt_;
  browser_->cancel();
}

QCoro::Task<SessionCredentials> DesktopAccountProvider::refresh(APIClient& api,
                                                                std::string refreshToken,
                                                                CancellationToken token) {
  // Works only on its arguments and touches neither attempt_ nor the stored session; keeping the
  // new credentials is up to the caller.
  auto request = endpoint<CredentialsResult>(kRefreshPath, {{"refresh_token", refreshToken}});
  CredentialsResult reply = co_await api.send(std::move(request), std::move(token));
  co_return std::move(reply.credentials);
}

}  // namespace account
