/*
 * Keeps sign-ins, sessions and their tokens, and carries the sessions across restarts in a file. A
 * sign-in runs through begin, which stores the start under a random state, then a ticket issued
 * for that state, then login, which trades ticket and verifier for a session. Refreshing replaces
 * the refresh token and adds an access token, while authorize maps an access token back to its
 * account. The maps are shared under one mutex: public operations take it, and the helpers that
 * change sessions or write the file rely on their caller holding it. Starts and tickets live in
 * memory only, so a restart loses sign-ins that are under way.
 */
#include "sessions.h"

#include <algorithm>
#include <stdexcept>

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include "atomic_file.h"
#include "json_reader.h"
#include "local_service.h"

namespace local_service {

namespace {

constexpr auto kStartLifetime = std::chrono::minutes(10);
// A ticket also needs its start to be alive. One issued eight minutes into a start works for about
// two more minutes, because login then no longer finds the start.
constexpr auto kTicketLifetime = std::chrono::minutes(5);
constexpr size_t kMaxKeptBytes = 16 << 20;
// The largest value the type holds, so the readers below check only the lower bound.
constexpr int64_t kLatestMs = INT64_MAX;

// A session as its file keeps it.
struct KeptSession {
  int64_t account = 0;
  std::string refreshToken;
  std::string logoutToken;
  int64_t expiresAtMs = 0;
  std::vector<std::pair<std::string, int64_t>> accessTokens;
};

// An empty token is refused, as it would become a map key that an empty string from a caller could
// match.
std::string readToken(ObjectReader& reader, const std::string& key) {
  auto token = reader.string(key);
  if (token.empty()) reader.placeOf(key).fail("expected a token");
  return token;
}

// One malformed session raises an error for the whole file; nothing is restored in part.
KeptSession readKeptSession(const nlohmann::json& value, const JsonPlace& place) {
  ObjectReader reader(value, place);
  KeptSession kept;
  kept.account = reader.integer("account", 1, kLatestMs);
  kept.refreshToken = readToken(reader, "refreshToken");
  kept.logoutToken = readToken(reader, "logoutToken");
  kept.expiresAtMs = reader.integer("expiresAtMs", 0, kLatestMs);
  kept.accessTokens = readList<std::pair<std::string, int64_t>>(
      reader, "accessTokens", [](const nlohmann::json& access, const JsonPlace& at) {
        ObjectReader token(access, at);
        auto kept =
            std::pair(readToken(token, "token"), token.integer("expiresAtMs", 0, kLatestMs));
        token.finish();
        return kept;
      });
  reader.finish();
  return kept;
}

// Throws ConfigurationError naming the file and the JSON path.
std::vector<KeptSession> readKeptSessions(const std::filesystem::path& file) {
  auto json = readJsonFile(file.string(), kMaxKeptBytes);
  ObjectReader reader(json, JsonPlace(file.string()));
  auto sessions = readList<KeptSession>(reader, "sessions", readKeptSession);
  reader.finish();
  return sessions;
}

std::string base64url(const unsigned char* data, size_t length) {
  // Four characters for every three bytes begun, plus the terminating zero EVP_EncodeBlock writes.
  // For 32 bytes that is 4 * 11 + 1 = 45; 44 are text, and 43 remain once the single '=' is
  // removed.
  std::string text(4 * ((length + 2) / 3) + 1, '\0');
  auto written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()), data,
                                 static_cast<int>(length));
  text.resize(static_cast<size_t>(written));
  // Swaps the two characters of plain Base64 that have a meaning of their own in URLs.
  for (auto& c : text) c = c == '+' ? '-' : c == '/' ? '_' : c;
  text.erase(std::remove(text.begin(), text.end(), '='), text.end());
  return text;
}

}  // namespace

// Gives 43 characters from 32 random bytes. It throws when the generator fails, so no predictable
// token is ever handed out.
std::string randomToken() {
  unsigned char bytes[32];
  if (RAND_bytes(bytes, sizeof bytes) != 1) throw std::runtime_error("no random bytes");
  return base64url(bytes, sizeof bytes);
}

// The S256 transformation of PKCE: the client sends this value at the start and the verifier
// itself only at login, where the two are compared.
std::string s256Challenge(const std::string& verifier) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size(), digest);
  return base64url(digest, sizeof digest);
}

// An account without an avatar gets an empty URL, while one without a uid has the key left out
// altogether.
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

// Restoring needs no lock, since no other thread can know the object yet. Sessions point at
// accounts inside the world, so those must stay in place as long as sessions exist.
Sessions::Sessions(const World& world, Clock clock, std::filesystem::path file,
                   std::function<void(const std::string&)> log)
    : world_(world), clock_(std::move(clock)), file_(std::move(file)), log_(std::move(log)) {
  restore();
}

void Sessions::restore() {
  std::error_code error;
  // Only a confirmed absence ends here. If the check itself fails, reading goes ahead and its
  // error is the one logged.
  if (!std::filesystem::exists(file_, error) && !error) {
    log_(file_.string() + ": no sessions kept yet; starting with none");
    return;
  }
  std::vector<KeptSession> kept;
  try {
    kept = readKeptSessions(file_);
  } catch (const ConfigurationError& problem) {
    log_(std::string(problem.what()) + "; starting with no sessions");
    return;
  }
  for (auto& session : kept) {
    // A world edited since may have dropped the account.
    const auto* account = world_.account(session.account);
    if (!account) continue;
    // Session numbers are not in the file; they are handed out afresh and only tie the maps
    // together.
    auto id = nextSession_++;
    // The refresh token is copied here because it is needed once more as the map key below; the
    // logout token can be moved.
    sessions_[id] = Session{account, session.refreshToken, std::move(session.logoutToken),
                            session.expiresAtMs, false};
    refreshTokens_[std::move(session.refreshToken)] = id;
    for (auto& [token, expiresAtMs] : session.accessTokens) {
      accessTokens_[std::move(token)] = Access{id, expiresAtMs};
    }
  }
  const auto count = sessions_.size();
  log_(file_.string() + ": " + std::to_string(count) + (count == 1 ? " session" : " sessions") +
       " restored");
}

// Works in two passes: first the sessions that are neither ended nor expired, then the unexpired
// access tokens, each added to its session. A token whose session was left out goes with it. One
// reading of the clock serves both passes, and the ordered map lists sessions by number.
nlohmann::json Sessions::keptForm() const {
  auto now = nowMs();
  std::map<uint64_t, nlohmann::json> live;
  for (const auto& [id, session] : sessions_) {
    if (session.ended || session.expiresAtMs <= now) continue;
    live[id] = {{"account", session.account->id},
                {"refreshToken", session.refreshToken},
                {"logoutToken", session.logoutToken},
                {"expiresAtMs", session.expiresAtMs},
                {"accessTokens", nlohmann::json::array()}};
  }
  for (const auto& [token, access] : accessTokens_) {
    auto session = live.find(access.session);
    if (session == live.end() || access.expiresAtMs <= now) continue;
    session->second["accessTokens"].push_back(
        {{"token", token}, {"expiresAtMs", access.expiresAtMs}});
  }
  auto list = nlohmann::json::array();
  for (auto& [id, session] : live) list.push_back(std::move(session));
  return {{"sessions", std::move(list)}};
}

// Called with mutex_ held, after the maps have changed. A failed write is logged and not passed
// on, so the sign-in or logout that caused it still takes effect.
void Sessions::keep() {
  try {
    // The file holds working tokens in plain text, hence access for its owner only.
    writeAtomically(file_, keptForm().dump(), 0600);
  } catch (const std::runtime_error& error) {
    log_(std::string(error.what()) + "; the sessions are kept in memory only");
  }
}

int64_t Sessions::nowMs() const {
  return std::chrono::duration_cast<std::chrono::milliseconds>(clock_().time_since_epoch()).count();
}

// The caller holds mutex_. An entry exactly as old as its lifetime still counts; it goes only when
// older.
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
  // The same state is later used to issue tickets and to ask for the provider.
  starts_[state] = Start{std::move(start), clock_()};
  return state;
}

// The start stays in place, so several tickets can be issued for one state; the first login that
// passes the checks removes the start and with it the use of the others. `subject` is an account
// id, or the uid of an identity without an account.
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
  // ticketFor takes the lock itself, so it is not held here.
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

// A ticket is good for one attempt, as it is removed before anything is checked. The start
// survives a wrong client or verifier, so a new ticket can be issued for it. Once both match, the
// start is used up as well, even if the answer is then noAccount.
std::variant<Grant, LoginRefusal> Sessions::login(const std::string& ticket,
                                                  const std::string& verifier,
                                                  const std::string& deviceId,
                                                  const std::string& channel) {
  std::lock_guard lock(mutex_);
  pruneStarts();
  auto found = tickets_.find(ticket);
  if (found == tickets_.end()) return LoginRefusal::unknownTicket;
  // Copied because the erase destroys the entry.
  auto taken = found->second;
  tickets_.erase(found);
  auto start = starts_.find(taken.state);
  if (start == starts_.end()) return LoginRefusal::unknownTicket;
  const auto& request = start->second.request;
  if (request.deviceId != deviceId || request.channel != channel) return LoginRefusal::wrongClient;
  if (s256Challenge(verifier) != request.challenge) return LoginRefusal::wrongVerifier;
  // `request` refers into this entry and must not be used from here on.
  starts_.erase(start);
  const auto* accountId = std::get_if<int64_t>(&taken.subject);
  if (!accountId) return LoginRefusal::noAccount;
  // issueTicket has already refused ids without an account, so the lookup is dereferenced
  // directly.
  return openSession(*world_.account(*accountId));
}

Grant Sessions::openSession(const Account& account) {
  auto id = nextSession_++;
  auto& session = sessions_[id];
  session.account = &account;
  session.logoutToken = randomToken();
  // Expiry and logout token must be set before grantAccess, which limits the access token by the
  // one and writes both to the file.
  session.expiresAtMs = nowMs() + world_.lifetimes.sessionSeconds * 1000;
  auto grant = grantAccess(id, session);
  grant.logoutToken = session.logoutToken;
  return grant;
}

// Access tokens granted earlier keep working until they expire; only the refresh token is
// replaced.
Grant Sessions::grantAccess(uint64_t id, Session& session) {
  Grant grant;
  grant.account = session.account;
  grant.accessToken = "at." + randomToken();
  grant.refreshToken = randomToken();
  grant.sessionExpiresAtMs = session.expiresAtMs;
  // An access token never outlives its session: with an hour's lifetime and 60 seconds of session
  // left, it gets 60 seconds.
  grant.accessExpiresAtMs =
      std::min(nowMs() + world_.lifetimes.accessSeconds * 1000, session.expiresAtMs);
  // Dropping the old token makes each refresh token work once. A new session still has an empty
  // one here, so nothing is removed.
  refreshTokens_.erase(session.refreshToken);
  session.refreshToken = grant.refreshToken;
  refreshTokens_[grant.refreshToken] = id;
  accessTokens_[grant.accessToken] = Access{id, grant.accessExpiresAtMs};
  // Comes after all the map changes, so the file already holds the new tokens.
  keep();
  return grant;
}

std::optional<Grant> Sessions::refresh(const std::string& refreshToken) {
  std::lock_guard lock(mutex_);
  auto found = refreshTokens_.find(refreshToken);
  if (found == refreshTokens_.end()) return std::nullopt;
  auto id = found->second;
  auto& session = sessions_.at(id);
  // Checked here because ended and expired sessions keep their entries in the maps.
  if (session.ended || session.expiresAtMs <= nowMs()) return std::nullopt;
  auto grant = grantAccess(id, session);
  // A fresh logout token each time; only the session's first one ends it.
  grant.logoutToken = randomToken();
  return grant;
}

void Sessions::logout(const std::string& logoutToken) {
  std::lock_guard lock(mutex_);
  bool ended = false;
  for (auto& [id, session] : sessions_) {
    if (session.logoutToken == logoutToken && !session.ended) session.ended = ended = true;
  }
  // An unknown or already used logout token changes nothing and so causes no write; the caller is
  // not told the difference.
  if (ended) keep();
}

// A token is refused from the very millisecond it expires.
std::optional<int64_t> Sessions::authorize(const std::string& accessToken) const {
  std::lock_guard lock(mutex_);
  auto found = accessTokens_.find(accessToken);
  if (found == accessTokens_.end() || found->second.expiresAtMs <= nowMs()) return std::nullopt;
  // Sessions are marked as ended and not erased, so the number stored with a token still finds its
  // entry.
  const auto& session = sessions_.at(found->second.session);
  // This check is what makes logout and revoke work at once on access tokens that have not
  // expired.
  if (session.ended || session.expiresAtMs <= nowMs()) return std::nullopt;
  return session.account->id;
}

// Opens a session directly, with no start, ticket or verifier.
Grant Sessions::mint(int64_t accountId) {
  const auto* account = world_.account(accountId);
  if (!account) throw std::invalid_argument("no account " + std::to_string(accountId));
  std::lock_guard lock(mutex_);
  return openSession(*account);
}

void Sessions::expireAccessTokens() {
  std::lock_guard lock(mutex_);
  // Zero lies before any present time, so authorize refuses the tokens and keep() leaves them out
  // of the file. Sessions and refresh tokens stay, so a client can still refresh.
  for (auto& [token, access] : accessTokens_) access.expiresAtMs = 0;
  keep();
}

void Sessions::revoke(std::optional<int64_t> accountId) {
  std::lock_guard lock(mutex_);
  for (auto& [id, session] : sessions_) {
    // Without an account id, all sessions end.
    if (!accountId || session.account->id == *accountId) session.ended = true;
  }
  keep();
}

}  // namespace local_service
