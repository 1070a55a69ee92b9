// What the REST client needs of the signed-in session's credentials: a
// snapshot to send with, a check that the session is still the one a
// request began under, one shared refresh, and expiry after a rejection.
// CredentialSession (credential_session.h) implements it; the client's
// tests put a small holder of their own behind it.
//
// Every member is a coroutine: the holder runs its state on a worker of its
// own and resumes the caller on the caller's thread.
#pragma once

#include <QCoro/QCoroTask>
#include <cstdint>
#include <optional>
#include <string>

#include "account/session_credentials.h"

namespace account {

class ClientCredentials {
 public:
  struct Snapshot {
    // Changes whenever the signed-in session is replaced or cleared.
    uint64_t generation = 0;
    // Changes when the credentials are refreshed.
    uint64_t version = 0;
    // The access token, absent when nobody is signed in.
    std::optional<std::string> token;
    // Who is signed in, absent when nobody is.
    std::optional<SessionAccount> account;
  };

  // What an expiry cleared.
  struct Invalidation {
    // The generation after clearing.
    uint64_t generation = 0;
    // The stored copy was deleted too.
    bool persistenceCleared = false;

    bool operator==(const Invalidation&) const = default;
  };

  virtual ~ClientCredentials() = default;

  virtual QCoro::Task<Snapshot> snapshot() = 0;
  // True while the session still has `generation`.
  virtual QCoro::Task<bool> matches(uint64_t generation) = 0;
  // Returns once credentials newer than `from` are in place for the same
  // generation (at once when they were refreshed since); concurrent callers
  // share one refresh. Throws APIError: staleSession when the generation
  // moved or nothing is held, unauthenticated when the session cannot be
  // refreshed, or the refresh call's own error.
  virtual QCoro::Task<void> refresh(Snapshot from) = 0;
  // Clears the session, stored copy included, when it still has
  // `generation` and `version`; otherwise changes nothing and returns none.
  virtual QCoro::Task<std::optional<Invalidation>> expire(uint64_t generation,
                                                          uint64_t version) = 0;
};

}  // namespace account
