#include "sessions.h"

#include <algorithm>
#include <stdexcept>

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

namespace local_service {

namespace {

constexpr auto kStartLifetime = std::chrono::minutes(10);
constexpr auto kTicketLifetime = std::chrono::minutes(5);

std::string base64url(const unsigned char* data, size_t length) {
  std::string text(4 * ((length + 2) / 3) + 1, '\0');
  auto written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()), data,
                                 static_cast<int>(length));
  text.resize(static_cast<size_t>(written));
  for (auto& c : text) c = c == '+' ? '-' : c == '/' ? '_' : c;
  text.erase(std::remove(text.begin(), text.end(), '='), text.end());
  return text;
}

}  // namespace

std::string randomToken() {
  unsigned char bytes[32];
  if (RAND_bytes(bytes, sizeof bytes) != 1) throw std::runtime_error("no random bytes");
  return base64url(bytes, sizeof bytes);
}

std::string s256Challenge(const std::string& verifier) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size(), digest);
  return base64url(digest, sizeof digest);
}

nlohmann::json Grant::credentials(const std::string& origin) const {
  nlohmann::json user = {
      {"account_id", account->id},
      {"display_name", account->name},
      {"avatar_url", account->avatar ? origin + "/files/" + *account->avatar : ""}};
  if (account->uid) user["uid"] = *account->uid;
  return {{"access_token", accessToken},
          {"refresh_token", refreshToken},
          {"access_expires_at_ms", accessExpiresAtMs},
          {"session_expires_at_ms", sessionExpiresAtMs},
          {"account", user},
          {"logout_token", logoutToken}};
}

Sessions::Sessions(const World& world, Clock clock) : world_(world), clock_(std::move(clock)) {}

int64_t Sessions::nowMs() const {
  return std::chrono::duration_cast<std::chrono::milliseconds>(clock_().time_since_epoch()).count();
}

void Sessions::pruneStarts() {
  auto now = clock_();
  std::erase_if(starts_,
                [now](const auto& entry) { return now - entry.second.at > kStartLifetime; });
  std::erase_if(tickets_,
                [now](const auto& entry) { return now - entry.second.at > kTicketLifetime; });
}

std::string Sessions::begin(SignInStart start) {
  std::lock_guard lock(mutex_);
  pruneStarts();
  auto state = randomToken();
  starts_[state] = Start{std::move(start), clock_()};
  return state;
}

std::string Sessions::ticketFor(const std::string& state,
                                std::variant<int64_t, std::string> subject,
                                const std::vector<std::string>& providers) {
  std::lock_guard lock(mutex_);
  pruneStarts();
  auto start = starts_.find(state);
  if (start == starts_.end()) throw std::invalid_argument("unknown or expired sign-in start");
  if (std::find(providers.begin(), providers.end(), start->second.request.provider) ==
      providers.end()) {
    throw std::invalid_argument("cannot sign in with " + start->second.request.provider);
  }
  auto ticket = randomToken();
  tickets_[ticket] = Ticket{state, std::move(subject), clock_()};
  return ticket;
}

std::string Sessions::issueTicket(const std::string& state, int64_t accountId) {
  const auto* account = world_.account(accountId);
  if (!account) throw std::invalid_argument("no account " + std::to_string(accountId));
  return ticketFor(state, accountId, account->providers);
}

std::string Sessions::issueTicketForIdentity(const std::string& state, const std::string& uid) {
  const auto* identity = world_.identity(uid);
  if (!identity) throw std::invalid_argument("no identity " + uid);
  return ticketFor(state, uid, identity->providers);
}

std::optional<std::string> Sessions::providerOf(const std::string& state) {
  std::lock_guard lock(mutex_);
  pruneStarts();
  auto start = starts_.find(state);
  if (start == starts_.end()) return std::nullopt;
  return start->second.request.provider;
}

std::variant<Grant, LoginRefusal> Sessions::login(const std::string& ticket,
                                                  const std::string& verifier,
                                                  const std::string& deviceId,
                                                  const std::string& channel) {
  std::lock_guard lock(mutex_);
  pruneStarts();
  auto found = tickets_.find(ticket);
  if (found == tickets_.end()) return LoginRefusal::unknownTicket;
  auto taken = found->second;
  tickets_.erase(found);
  auto start = starts_.find(taken.state);
  if (start == starts_.end()) return LoginRefusal::unknownTicket;
  const auto& request = start->second.request;
  if (request.deviceId != deviceId || request.channel != channel) return LoginRefusal::wrongClient;
  if (s256Challenge(verifier) != request.challenge) return LoginRefusal::wrongVerifier;
  starts_.erase(start);
  const auto* accountId = std::get_if<int64_t>(&taken.subject);
  if (!accountId) return LoginRefusal::noAccount;
  return openSession(*world_.account(*accountId));
}

Grant Sessions::openSession(const Account& account) {
  auto id = nextSession_++;
  auto& session = sessions_[id];
  session.account = &account;
  session.logoutToken = randomToken();
  session.expiresAtMs = nowMs() + world_.lifetimes.sessionSeconds * 1000;
  auto grant = grantAccess(id, session);
  grant.logoutToken = session.logoutToken;
  return grant;
}

Grant Sessions::grantAccess(uint64_t id, Session& session) {
  Grant grant;
  grant.account = session.account;
  grant.accessToken = "at." + randomToken();
  grant.refreshToken = randomToken();
  grant.sessionExpiresAtMs = session.expiresAtMs;
  grant.accessExpiresAtMs =
      std::min(nowMs() + world_.lifetimes.accessSeconds * 1000, session.expiresAtMs);
  refreshTokens_.erase(session.refreshToken);
  session.refreshToken = grant.refreshToken;
  refreshTokens_[grant.refreshToken] = id;
  accessTokens_[grant.accessToken] = Access{id, grant.accessExpiresAtMs};
  return grant;
}

std::optional<Grant> Sessions::refresh(const std::string& refreshToken) {
  std::lock_guard lock(mutex_);
  auto found = refreshTokens_.find(refreshToken);
  if (found == refreshTokens_.end()) return std::nullopt;
  auto id = found->second;
  auto& session = sessions_.at(id);
  if (session.ended || session.expiresAtMs <= nowMs()) return std::nullopt;
  auto grant = grantAccess(id, session);
  // A fresh logout token each time; only the session's first one ends it.
  grant.logoutToken = randomToken();
  return grant;
}

void Sessions::logout(const std::string& logoutToken) {
  std::lock_guard lock(mutex_);
  for (auto& [id, session] : sessions_) {
    if (session.logoutToken == logoutToken) session.ended = true;
  }
}

std::optional<int64_t> Sessions::authorize(const std::string& accessToken) const {
  std::lock_guard lock(mutex_);
  auto found = accessTokens_.find(accessToken);
  if (found == accessTokens_.end() || found->second.expiresAtMs <= nowMs()) return std::nullopt;
  const auto& session = sessions_.at(found->second.session);
  if (session.ended || session.expiresAtMs <= nowMs()) return std::nullopt;
  return session.account->id;
}

Grant Sessions::mint(int64_t accountId) {
  const auto* account = world_.account(accountId);
  if (!account) throw std::invalid_argument("no account " + std::to_string(accountId));
  std::lock_guard lock(mutex_);
  return openSession(*account);
}

void Sessions::expireAccessTokens() {
  std::lock_guard lock(mutex_);
  for (auto& [token, access] : accessTokens_) access.expiresAtMs = 0;
}

void Sessions::revoke(std::optional<int64_t> accountId) {
  std::lock_guard lock(mutex_);
  for (auto& [id, session] : sessions_) {
    if (!accountId || session.account->id == *accountId) session.ended = true;
  }
}

}  // namespace local_service
