// The sign-in and session state of the service: browser sign-in starts,
// the tickets the sign-in page hands out, sessions with their access,
// refresh and logout tokens. Every member locks one mutex, so any request
// thread may call it.
//
// The sessions and their tokens outlive the process in a file of the state
// folder, rewritten whole at each change, so that a client signed in
// against one run of the service stays signed in against the next:
//   {"sessions": [{"account": 1001, "refreshToken": "...",
//                  "logoutToken": "...", "expiresAtMs": 1767225600000,
//                  "accessTokens": [{"token": "at....",
//                                    "expiresAtMs": 1764634500000}]}]}
// Only what may still be accepted is kept: ended and expired sessions and
// expired access tokens are left out, as the service refuses them anyway.
// Starts and tickets, minutes long, stay in memory.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

#include <nlohmann/json.hpp>

#include "world.h"

namespace local_service {

using Clock = std::function<std::chrono::system_clock::time_point()>;

// 32 random bytes in base64url without padding: 43 characters.
std::string randomToken();
// base64url(SHA-256(text)) without padding, the S256 challenge of a verifier.
std::string s256Challenge(const std::string& verifier);

struct SignInStart {
  std::string provider;
  std::string channel;
  std::string deviceId;
  std::string challenge;
};

// One grant of credentials, as login, refresh and mintSession give it.
struct Grant {
  const Account* account = nullptr;
  std::string accessToken;
  std::string refreshToken;
  std::string logoutToken;
  int64_t accessExpiresAtMs = 0;
  int64_t sessionExpiresAtMs = 0;

  // The stored form of the credentials; the avatar on `origin`.
  nlohmann::json credentials(const std::string& origin) const;
};

enum class LoginRefusal {
  unknownTicket,  // never issued, already used or older than five minutes
  wrongClient,    // another device or channel than the start's
  wrongVerifier,  // its S256 form is not the start's challenge
  noAccount,      // the identity has no account
};

class Sessions {
 public:
  // Restores the sessions kept in `file`; a missing or unreadable file
  // leaves none, which `log` says, as it says when the file cannot be
  // written later.
  Sessions(const World& world, Clock clock, std::filesystem::path file,
           std::function<void(const std::string&)> log);

  // Remembers a start for ten minutes; returns its state.
  std::string begin(SignInStart start);
  // A ticket for a start, for an account or for an identity without one.
  // Throws std::invalid_argument for an unknown or expired start or a
  // subject that cannot sign in with the start's provider.
  std::string issueTicket(const std::string& state, int64_t accountId);
  std::string issueTicketForIdentity(const std::string& state, const std::string& uid);
  // The provider of a start still open; none for an unknown or expired one.
  std::optional<std::string> providerOf(const std::string& state);

  // Takes the ticket (once, whatever the outcome).
  std::variant<Grant, LoginRefusal> login(const std::string& ticket, const std::string& verifier,
                                          const std::string& deviceId, const std::string& channel);
  // New tokens for the session of a current refresh token; none when the
  // token was rotated away, revoked or its session ended.
  std::optional<Grant> refresh(const std::string& refreshToken);
  // Ends the session whose first logout token this is; anything else is
  // accepted and changes nothing.
  void logout(const std::string& logoutToken);
  // The account of a valid, unexpired access token.
  std::optional<int64_t> authorize(const std::string& accessToken) const;

  // Throws std::invalid_argument for an unknown account.
  Grant mint(int64_t accountId);
  void expireAccessTokens();
  void revoke(std::optional<int64_t> accountId);

 private:
  struct Start {
    SignInStart request;
    std::chrono::system_clock::time_point at;
  };
  struct Ticket {
    std::string state;
    std::variant<int64_t, std::string> subject;  // account id or identity uid
    std::chrono::system_clock::time_point at;
  };
  struct Session {
    const Account* account = nullptr;
    std::string refreshToken;
    std::string logoutToken;
    int64_t expiresAtMs = 0;
    bool ended = false;
  };
  struct Access {
    uint64_t session = 0;
    int64_t expiresAtMs = 0;
  };

  int64_t nowMs() const;
  void restore();
  // Writes the sessions to the file; the mutex is held.
  void keep();
  nlohmann::json keptForm() const;
  std::string ticketFor(const std::string& state, std::variant<int64_t, std::string> subject,
                        const std::vector<std::string>& providers);
  Grant openSession(const Account& account);
  Grant grantAccess(uint64_t id, Session& session);
  void pruneStarts();

  const World& world_;
  Clock clock_;
  const std::filesystem::path file_;
  const std::function<void(const std::string&)> log_;
  mutable std::mutex mutex_;
  std::map<std::string, Start> starts_;
  std::map<std::string, Ticket> tickets_;
  std::map<uint64_t, Session> sessions_;
  std::map<std::string, uint64_t> refreshTokens_;
  std::map<std::string, Access> accessTokens_;
  uint64_t nextSession_ = 1;
};

}  // namespace local_service
