/*
 * Tests CredentialSession from the GUI thread against in-memory stores, a scripted refresher and a
 * clock the test sets. The fixture builds the session on a fake vault and guard, which check that
 * they are called off the GUI thread and can be told to fail. The refresher can be held, so a test
 * can clear, install or add callers while a refresh is under way, then release it and look at each
 * caller's outcome. Expectations centre on two counters: generation moves when a session starts or
 * ends, while version also moves when a refresh is stored.
 */
#include "account/credential_session.h"

#include <gtest/gtest.h>

#include <QtGlobal>

#include <atomic>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine-bridge-core/api_error.h"
#include "platform/async/continuation.h"
#include "platform/async/gui_thread.h"
#include "platform/json/decoding.h"
#include "testing/event_loop.h"

namespace account {
namespace {

using platform::async::CancellationError;
using platform::async::CancellationToken;
using platform::async::Continuation;
using testing_support::finish;
using testing_support::runUntil;
using Kind = engine_bridge::APIError::Kind;

std::string repeat(char c, size_t count) { return std::string(count, c); }

// At the fixture's clock of 5'000 the access token (2'000) has already expired while the session
// (10'000) is still live, so restore and refresh both have something to work with. The refresh
// token has 43 characters; one of 42 is refused in a later test.
SessionCredentials signedIn(int64_t accountId = 7, const std::string& access = "access-1") {
  return SessionCredentials{
      .access_token = access,
      .refresh_token = repeat('r', 43),
      .access_expires_at_ms = 2'000,
      .session_expires_at_ms = 10'000,
      .account = {.account_id = accountId,
                  .display_name = "Ada",
                  .avatar_url = "https://a/p.png",
                  .uid = "u-7"},
      .logout_token = repeat('l', 43),
      .local_provider = "google",
      .local_session_id = "6F9619FF-8B86-D011-B42D-00C04FC964FF",
  };
}

// What the server hands out on a refresh: no device notes, another logout
// token.
SessionCredentials refreshed(int64_t accountId = 7, const std::string& access = "access-2") {
  SessionCredentials record = signedIn(accountId, access);
  // Each token gets a letter of its own, so a test can tell from the refresher's recorded tokens,
  // or from the held record, which answer a value came from.
  record.refresh_token = repeat('n', 43);
  record.logout_token = repeat('x', 43);
  record.local_provider.reset();
  record.local_session_id.reset();
  return record;
}

// The holder calls its stores from its worker, never from the GUI thread.
void expectOffGuiThread() { EXPECT_FALSE(platform::async::isGuiThread()); }

// An in-memory vault whose calls can be made to fail.
class FakeVault final : public CredentialVault {
 public:
  // Counts the call before it can fail, so reads shows whether the vault was asked at all, not
  // whether it answered.
  std::optional<std::string> read() override {
    expectOffGuiThread();
    ++reads;
    if (failRead) throw VaultError(VaultError::locked);
    return store_.read();
  }
  void write(const std::optional<std::string>& text) override {
    expectOffGuiThread();
    // Writing nullopt is the deletion, so one method serves two failure flags. The throw comes
    // before the store is touched, which leaves the earlier text in place after a failed write or
    // delete.
    if (text ? failStore.load() : failDelete.load()) throw VaultError(VaultError::failure);
    store_.write(text);
  }
  // stored and put go straight to the inner store for the test's own use: they skip the thread
  // check, the failure flags and the read count, so they work even while failures are switched on.
  std::optional<std::string> stored() { return store_.read(); }
  void put(const std::string& text) { store_.write(text); }

  // Atomic because the test sets and reads these on the GUI thread while the vault's calls run on
  // another one.
  std::atomic<int> reads{0};
  std::atomic<bool> failRead{false};
  std::atomic<bool> failStore{false};
  std::atomic<bool> failDelete{false};

 private:
  VolatileCredentialVault store_;
};

// A type of its own, so a test can tell the guard's failure from the vault's when either could
// have been thrown.
class GuardError : public std::runtime_error {
 public:
  GuardError() : std::runtime_error("guard failed") {}
};

// The ban as a flag, whose calls can be made to fail.
class FakeGuard final : public CredentialRestoreGuard {
 public:
  bool blocked() override {
    expectOffGuiThread();
    if (failBlocked) throw GuardError();
    return isBlocked;
  }
  // A failing block or allow throws before changing the flag, so the ban stays as it was.
  void block() override {
    expectOffGuiThread();
    if (failBlock) throw GuardError();
    isBlocked = true;
  }
  void allow() override {
    expectOffGuiThread();
    if (failAllow) throw GuardError();
    isBlocked = false;
  }

  std::atomic<bool> isBlocked{false};
  std::atomic<bool> failBlocked{false};
  std::atomic<bool> failBlock{false};
  std::atomic<bool> failAllow{false};
};

// The refresher of the tests, on the GUI thread: it answers from a script,
// and while held it waits until released (or, when it honours
// cancellation, until its token is cancelled).
class ScriptedRefresher {
 public:
  // The returned function captures this, so the refresher must outlive the session that holds it.
  // The lambda only forwards to the member coroutine, whose by-value parameters live in the
  // coroutine's own frame across the suspension.
  CredentialSession::Refresher function() {
    return [this](std::string refreshToken, CancellationToken cancellation) {
      return call(std::move(refreshToken), std::move(cancellation));
    };
  }

  // Clears held first, so later calls answer at once and a test that needs another pause must set
  // it again. The list is swapped out before the loop, so resuming works on a separate vector and
  // waiting() is already false.
  void release() {
    held = false;
    for (const auto& waiter : std::exchange(waiters_, {})) waiter.resume();
  }
  // Turns true only once a call has suspended. Tests spin the event loop on this before they
  // interfere, since starting a refresh does not mean the refresher has been reached.
  bool waiting() const { return !waiters_.empty(); }

  std::function<SessionCredentials()> answer = [] { return refreshed(); };
  bool held = false;
  bool honoursCancellation = false;
  int calls = 0;
  std::vector<std::string> tokens;
  std::vector<CancellationToken> cancellations;

 private:
  QCoro::Task<SessionCredentials> call(std::string refreshToken, CancellationToken cancellation) {
    EXPECT_TRUE(platform::async::isGuiThread());
    ++calls;
    // Recorded before any suspension, so a test can inspect the token and the cancellation while
    // the call is still held.
    tokens.push_back(refreshToken);
    cancellations.push_back(cancellation);
    if (held) {
      auto hold = [this](const Continuation<void>& continuation) {
        waiters_.push_back(continuation);
      };
      // With the token passed in, cancelling ends the wait with CancellationError and the script
      // is never asked. Without it the call ignores cancellation and still answers after release,
      // which imitates a server reply that arrives too late.
      if (honoursCancellation) {
        co_await platform::async::suspend<void>(cancellation, std::move(hold));
      } else {
        co_await platform::async::suspend<void>(std::move(hold));
      }
    }
    // The script is read after the wait, so an answer replaced while the call was held is the one
    // used. An exception thrown by the script becomes the error of the refresh.
    co_return answer();
  }

  std::vector<Continuation<void>> waiters_;
};

// The end of one caller's operation.
struct Outcome {
  bool done = false;
  std::exception_ptr error;
};

// Turns a task's end into plain data that can be polled. The task is taken by value so it stays
// alive in this frame across the await, and the outcome must outlive the coroutine. The error is
// written before done, so whoever sees done can rely on error.
QCoro::Task<void> track(QCoro::Task<void> task, Outcome* outcome) {
  try {
    co_await task;
  } catch (...) {
    outcome->error = std::current_exception();
  }
  outcome->done = true;
}

// Gives nullopt both for no error and for an error of another type, so comparing with an expected
// Kind fails in either case.
std::optional<Kind> apiKind(const std::exception_ptr& error) {
  try {
    if (error) std::rethrow_exception(error);
  } catch (const engine_bridge::APIError& apiError) {
    return apiError.kind();
  } catch (...) {
  }
  return std::nullopt;
}

// Unlike apiKind, lets an exception of another type escape, which fails the running test with that
// exception. A call that does not throw gives nullopt.
template <typename Call>
std::optional<Kind> apiKindOf(Call call) {
  try {
    call();
  } catch (const engine_bridge::APIError& error) {
    return error.kind();
  }
  return std::nullopt;
}

class CredentialSessionTest : public ::testing::Test {
 protected:
  CredentialSessionTest() { makeSession(); }

  void makeSession() {
    // The clock reads nowMs_ on each call, so a test can move time after the session has been
    // built.
    session_ = std::make_unique<CredentialSession>(vault_, guard_, [this] {
      return std::chrono::system_clock::time_point(std::chrono::milliseconds(nowMs_.load()));
    });
    // Waits until the refresher is in place, so a test's first refresh cannot overtake it.
    finish(session_->setRefresher(refresher_.function()));
  }

  // A new holder on new, empty stores.
  void startOver() {
    // Only the stores and the session are replaced. The refresher's script, counts and recorded
    // tokens and the clock carry over, so tests that loop over cases reset those themselves.
    vault_ = std::make_shared<FakeVault>();
    guard_ = std::make_shared<FakeGuard>();
    makeSession();
  }

  CredentialSession::Snapshot snapshot() { return finish(session_->snapshot()); }
  CredentialSession::Snapshot signIn(const SessionCredentials& record = signedIn()) {
    // Install needs the present generation, so it is read just before. This lets a test sign in
    // again over an existing session.
    finish(session_->install(record, snapshot().generation));
    return snapshot();
  }
  std::optional<SessionCredentials> held() { return finish(session_->current()); }
  std::optional<SessionCredentials> storedRecord() {
    const auto text = vault_->stored();
    if (!text) return std::nullopt;
    // Decodes the stored text, so tests can compare field by field whatever the JSON layout.
    return platform::json::decodeText<SessionCredentials>(*text);
  }

  // Starts `count` refreshes from `from` without waiting for them.
  std::vector<std::unique_ptr<Outcome>> startRefreshes(const CredentialSession::Snapshot& from,
                                                       int count) {
    std::vector<std::unique_ptr<Outcome>> outcomes;
    for (int i = 0; i < count; ++i) {
      // Each outcome has its own heap allocation because the coroutine keeps a raw pointer to it,
      // and the vector may move its elements as it grows.
      outcomes.push_back(std::make_unique<Outcome>());
      // The returned task is dropped on purpose: a QCoro coroutine starts at once and runs on
      // after its task object is gone. The caller must keep the outcomes until they are done.
      track(session_->refresh(from), outcomes.back().get());
    }
    return outcomes;
  }
  static bool allDone(const std::vector<std::unique_ptr<Outcome>>& outcomes) {
    for (const auto& outcome : outcomes) {
      if (!outcome->done) return false;
    }
    return true;
  }

  std::shared_ptr<FakeVault> vault_ = std::make_shared<FakeVault>();
  std::shared_ptr<FakeGuard> guard_ = std::make_shared<FakeGuard>();
  std::atomic<int64_t> nowMs_{5'000};
  // Declared before session_ so that it is destroyed after it; the session holds a function
  // pointing into this object.
  ScriptedRefresher refresher_;
  std::unique_ptr<CredentialSession> session_;
};

TEST_F(CredentialSessionTest, CountersMovePerOperation) {
  using Session = CredentialSession;
  // run returns void because gtest's ASSERT macros return from the enclosing function. A failed
  // ASSERT therefore ends only the lambda, and the counters are still compared afterwards.
  struct Case {
    const char* name;
    std::function<void(Session&, const Session::Snapshot&, FakeVault&, FakeGuard&)> run;
    uint64_t generationStep;
    uint64_t versionStep;
  };
  // The steps are relative to a fresh sign-in. Operations that start or end a session move both
  // counters, a stored refresh moves only the version, and refused or outdated calls move neither.
  // An old generation in install throws, while in clear and expire it just gives a false result.
  const Case cases[] = {
      {"restore that returns credentials",
       [](Session& s, auto&, FakeVault& v, auto&) {
         v.put(storedText(signedIn()));
         ASSERT_TRUE(finish(s.restore()));
       },
       1, 1},
      {"install",
       [](Session& s, auto& from, auto&, auto&) { finish(s.install(signedIn(), from.generation)); },
       1, 1},
      {"refresh that stores", [](Session& s, auto& from, auto&, auto&) { finish(s.refresh(from)); },
       0, 1},
      {"clear of this generation",
       [](Session& s, auto& from, auto&, auto&) { ASSERT_TRUE(finish(s.clear(from.generation))); },
       1, 1},
      {"clear of any generation",
       [](Session& s, auto&, auto&, auto&) { ASSERT_TRUE(finish(s.clear(std::nullopt))); }, 1, 1},
      {"expire",
       [](Session& s, auto& from, auto&, auto&) {
         ASSERT_TRUE(finish(s.expire(from.generation, from.version)));
       },
       1, 1},
      {"expire of any version",
       [](Session& s, auto& from, auto&, auto&) { ASSERT_TRUE(finish(s.expire(from.generation))); },
       1, 1},
      {"restore while banned",
       [](Session& s, auto&, FakeVault& v, FakeGuard& g) {
         v.put(storedText(signedIn()));
         g.isBlocked = true;
         ASSERT_FALSE(finish(s.restore()));
       },
       0, 0},
      {"install with an old generation",
       [](Session& s, auto& from, auto&, auto&) {
         EXPECT_THROW(finish(s.install(signedIn(), from.generation - 1)), engine_bridge::APIError);
       },
       0, 0},
      {"clear of an old generation",
       [](Session& s, auto& from, auto&, auto&) {
         ASSERT_FALSE(finish(s.clear(from.generation - 1)));
       },
       0, 0},
      {"expire of an old generation",
       [](Session& s, auto& from, auto&, auto&) {
         ASSERT_FALSE(finish(s.expire(from.generation - 1, from.version)));
       },
       0, 0},
      {"expire of an old version",
       [](Session& s, auto& from, auto&, auto&) {
         ASSERT_FALSE(finish(s.expire(from.generation, from.version - 1)));
       },
       0, 0},
      {"refresh from an older version",
       [](Session& s, auto& from, auto&, auto&) {
         auto older = from;
         --older.version;
         finish(s.refresh(older));
       },
       0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    startOver();
    const auto before = signIn();
    // The cases for an old generation use from.generation - 1, which is then 0, the value from
    // before the sign-in.
    ASSERT_EQ(before.generation, 1u);
    c.run(*session_, before, *vault_, *guard_);
    const auto after = snapshot();
    EXPECT_EQ(after.generation, before.generation + c.generationStep);
    EXPECT_EQ(after.version, before.version + c.versionStep);
  }
}

TEST_F(CredentialSessionTest, SnapshotCarriesTheTokenAndAccount) {
  EXPECT_EQ(snapshot().token, std::nullopt);
  EXPECT_EQ(snapshot().account, std::nullopt);
  const auto current = signIn();
  EXPECT_EQ(current.token, "access-1");
  EXPECT_EQ(current.account, signedIn().account);
  EXPECT_TRUE(finish(session_->matches(current.generation)));
  // Matching is by equality: a generation that has not been reached yet is refused as well.
  EXPECT_FALSE(finish(session_->matches(current.generation + 1)));
}

TEST_F(CredentialSessionTest, Restore) {
  enum class Result { restored, none, invalidResponse, parseError, decodingError };
  const SessionCredentials record = signedIn();
  const std::string text = storedText(record);
  const auto with = [&](auto change) {
    SessionCredentials changed = record;
    change(changed);
    return storedText(changed);
  };
  // Padded with white space after the object to an exact size.
  const auto padded = [&](size_t size) { return text + std::string(size - text.size(), ' '); };
  struct Case {
    const char* name;
    std::optional<std::string> stored;
    bool banned;
    int64_t now;
    Result result;
    // Whether the vault still holds text after the restore; false as well when nothing was stored.
    bool kept;
  };
  // The session's end is exclusive: with an end of 10'000 it is restored at 9'999 and gone at
  // 10'000. An expired access token does not prevent a restore. The largest accepted text is 32768
  // bytes. Text that is too long, malformed or incomplete throws but stays in the vault; only an
  // ended session is deleted.
  const Case cases[] = {
      {"nothing stored", std::nullopt, false, 5'000, Result::none, false},
      {"a live session", text, false, 5'000, Result::restored, true},
      {"an expired access token", text, false, 9'999, Result::restored, true},
      {"a session ending at this millisecond", text, false, 10'000, Result::none, false},
      {"a session ended long ago", text, false, 99'000, Result::none, false},
      {"a ban", text, true, 5'000, Result::none, true},
      {"32768 bytes", padded(32768), false, 5'000, Result::restored, true},
      {"32769 bytes", padded(32769), false, 5'000, Result::invalidResponse, true},
      {"no logout token", with([](auto& c) { c.logout_token.reset(); }), false, 5'000,
       Result::invalidResponse, true},
      {"an empty access token", with([](auto& c) { c.access_token.clear(); }), false, 5'000,
       Result::invalidResponse, true},
      {"not JSON", text.substr(0, 40), false, 5'000, Result::parseError, true},
      {"not UTF-8", "{\"access_token\":\"\xFF\"}", false, 5'000, Result::parseError, true},
      {"no record", R"({"access_token":1})", false, 5'000, Result::decodingError, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    startOver();
    if (c.stored) vault_->put(*c.stored);
    guard_->isBlocked = c.banned;
    nowMs_ = c.now;

    std::optional<SessionCredentials> restored;
    std::optional<Result> result;
    try {
      restored = finish(session_->restore());
      result = restored ? Result::restored : Result::none;
    } catch (const engine_bridge::APIError& error) {
      EXPECT_EQ(error.kind(), Kind::invalidResponse);
      result = Result::invalidResponse;
    } catch (const platform::json::ParseError& error) {
      // The text that is not UTF-8 contains "access_token", so a parser message that quoted its
      // input would be caught here.
      EXPECT_EQ(std::string(error.what()).find("access"), std::string::npos) << error.what();
      result = Result::parseError;
    } catch (const platform::json::DecodingError&) {
      result = Result::decodingError;
    }
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(vault_->stored().has_value(), c.kept);
    if (c.banned) {
      // The ban is checked before the vault, so a banned restore does not read the stored
      // credentials at all.
      EXPECT_EQ(vault_->reads, 0);
    }
    const auto now = snapshot();
    if (c.result == Result::restored) {
      EXPECT_EQ(restored, record);
      EXPECT_EQ(held(), record);
      EXPECT_EQ(now.generation, 1u);
    } else {
      EXPECT_EQ(held(), std::nullopt);
    }
    // Only an ended session clears: it moves the counters and bans.
    const bool cleared = c.stored && !c.kept;
    EXPECT_EQ(now.generation, c.result == Result::restored || cleared ? 1u : 0u);
    EXPECT_EQ(guard_->isBlocked.load(), c.banned || cleared);
  }
}

TEST_F(CredentialSessionTest, RestoreThrowsTheGuardsAndVaultsErrors) {
  vault_->put(storedText(signedIn()));
  guard_->failBlocked = true;
  EXPECT_THROW(finish(session_->restore()), GuardError);
  // The guard has to answer again, since its error would otherwise come before the vault is read.
  guard_->failBlocked = false;
  vault_->failRead = true;
  EXPECT_THROW(finish(session_->restore()), VaultError);
  EXPECT_EQ(snapshot().generation, 0u);
}

TEST_F(CredentialSessionTest, Install) {
  const SessionCredentials record = signedIn();
  guard_->isBlocked = true;
  // The session is at generation 0 here, so 1 does not match and the install is refused. Neither
  // this nor the record without a logout token may write to the vault or lift the ban.
  EXPECT_EQ(apiKindOf([&] { finish(session_->install(record, 1)); }), Kind::staleSession);
  SessionCredentials noLogout = record;
  noLogout.logout_token.reset();
  EXPECT_EQ(apiKindOf([&] { finish(session_->install(noLogout, 0)); }), Kind::invalidResponse);
  EXPECT_EQ(vault_->stored(), std::nullopt);
  EXPECT_TRUE(guard_->isBlocked);

  finish(session_->install(record, 0));
  EXPECT_EQ(vault_->stored(), storedText(record));
  EXPECT_FALSE(guard_->isBlocked);
  EXPECT_EQ(held(), record);
}

// Shows the order inside install: the vault is written first, then the ban is lifted, and only
// then does memory change. A failure at the second step leaves the text stored but no session held
// and the generation at 0.
TEST_F(CredentialSessionTest, InstallWhoseBanCannotBeLiftedKeepsOnlyTheStoredCopy) {
  guard_->failAllow = true;
  EXPECT_THROW(finish(session_->install(signedIn(), 0)), GuardError);
  EXPECT_EQ(vault_->stored(), storedText(signedIn()));
  EXPECT_EQ(held(), std::nullopt);
  EXPECT_EQ(snapshot().generation, 0u);
}

TEST_F(CredentialSessionTest, RefreshThatCannotStartChangesNothing) {
  const auto signedOut = snapshot();
  EXPECT_EQ(apiKindOf([&] { finish(session_->refresh(signedOut)); }), Kind::staleSession);
  const auto current = signIn();
  auto older = current;
  --older.generation;
  EXPECT_EQ(apiKindOf([&] { finish(session_->refresh(older)); }), Kind::staleSession);

  vault_ = std::make_shared<FakeVault>();
  // This session gets no guard and no refresher. Installing works without a guard, while a refresh
  // of valid credentials ends as unauthenticated because nothing can carry it out.
  session_ = std::make_unique<CredentialSession>(vault_, nullptr);
  finish(session_->install(signedIn(), 0));
  EXPECT_EQ(apiKindOf([&] { finish(session_->refresh(snapshot())); }), Kind::unauthenticated);
  EXPECT_EQ(refresher_.calls, 0);
}

TEST_F(CredentialSessionTest, CallersShareOneRefresh) {
  const auto from = signIn();
  refresher_.held = true;
  const auto outcomes = startRefreshes(from, 3);
  ASSERT_TRUE(runUntil([&] { return refresher_.waiting(); }));
  // A caller that comes while the refresh runs joins it.
  const auto late = startRefreshes(from, 1);
  refresher_.release();
  ASSERT_TRUE(runUntil([&] { return allDone(outcomes) && allDone(late); }));
  for (const auto& outcome : outcomes) EXPECT_FALSE(outcome->error);
  EXPECT_FALSE(late[0]->error);
  EXPECT_EQ(refresher_.calls, 1);
  // One token for four callers: the refresh sends the refresh token that the sign-in installed.
  EXPECT_EQ(refresher_.tokens, std::vector<std::string>{repeat('r', 43)});
  const auto now = snapshot();
  EXPECT_EQ(now.generation, from.generation);
  EXPECT_EQ(now.version, from.version + 1);
  EXPECT_EQ(now.token, "access-2");

  // The same old snapshot again: the credentials are newer already.
  finish(session_->refresh(from));
  EXPECT_EQ(refresher_.calls, 1);
  // A new snapshot starts a new refresh.
  finish(session_->refresh(now));
  EXPECT_EQ(refresher_.calls, 2);
  EXPECT_EQ(refresher_.tokens.back(), repeat('n', 43));
}

TEST_F(CredentialSessionTest, RefreshKeepsTheSignInsOwnFields) {
  const auto from = signIn();
  finish(session_->refresh(from));
  // The tokens and expiry times come from the server's answer. The logout token stays 'l' although
  // the answer brought 'x', and the local fields survive although the answer left them empty, both
  // in memory and in the vault.
  SessionCredentials expected = refreshed();
  expected.logout_token = signedIn().logout_token;
  expected.local_provider = "google";
  expected.local_session_id = signedIn().local_session_id;
  EXPECT_EQ(held(), expected);
  EXPECT_EQ(storedRecord(), expected);
}

TEST_F(CredentialSessionTest, RefusedRefreshLeavesTheSessionAndDropsTheTask) {
  struct Case {
    const char* name;
    std::function<SessionCredentials()> answer;
    bool failStore;
    Kind kind;
    bool banned;
  };
  // Answers for another account, or with a malformed token, are refused without a ban. A good
  // answer that cannot be stored is not adopted in memory either, and it also sets the ban.
  const Case cases[] = {
      {"another account", [] { return refreshed(8); }, false, Kind::invalidResponse, false},
      {"a short refresh token",
       [] {
         auto record = refreshed();
         record.refresh_token = repeat('n', 42);
         return record;
       },
       false, Kind::invalidResponse, false},
      {"a record that cannot be stored", [] { return refreshed(); }, true, Kind::unauthenticated,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    startOver();
    // startOver keeps the refresher's count, and the check for two calls below is meant per case:
    // the refused refresh and the one after it.
    refresher_.calls = 0;
    const auto from = signIn();
    refresher_.answer = c.answer;
    vault_->failStore = c.failStore;

    EXPECT_EQ(apiKindOf([&] { finish(session_->refresh(from)); }), c.kind);
    const auto now = snapshot();
    EXPECT_EQ(now.generation, from.generation);
    EXPECT_EQ(now.version, from.version);
    EXPECT_EQ(held(), signedIn());
    EXPECT_EQ(guard_->isBlocked.load(), c.banned);
    // The next refresh has to store its record, so the vault must accept writes again.
    vault_->failStore = false;
    EXPECT_EQ(storedRecord(), signedIn());

    // The failed task is gone: the next refresh calls the server again.
    refresher_.answer = [] { return refreshed(); };
    finish(session_->refresh(now));
    EXPECT_EQ(refresher_.calls, 2);
  }
}

TEST_F(CredentialSessionTest, RefreshersErrorReachesEveryWaiter) {
  const auto from = signIn();
  refresher_.held = true;
  // The return type is spelled out because a lambda that only throws would be deduced as void,
  // which does not fit the answer's type.
  refresher_.answer = []() -> SessionCredentials {
    throw engine_bridge::APIError(Kind::http, 401);
  };
  const auto outcomes = startRefreshes(from, 3);
  ASSERT_TRUE(runUntil([&] { return refresher_.waiting(); }));
  refresher_.release();
  ASSERT_TRUE(runUntil([&] { return allDone(outcomes); }));
  for (const auto& outcome : outcomes) {
    try {
      std::rethrow_exception(outcome->error);
    } catch (const engine_bridge::APIError& error) {
      EXPECT_EQ(error, engine_bridge::APIError(Kind::http, 401));
    }
  }
  EXPECT_EQ(refresher_.calls, 1);
  EXPECT_EQ(snapshot().version, from.version);

  refresher_.answer = [] { return refreshed(); };
  // The failure did not move the version, so the old snapshot is still current and starts a real
  // second call instead of returning early.
  finish(session_->refresh(from));
  EXPECT_EQ(refresher_.calls, 2);
}

TEST_F(CredentialSessionTest, ClearDuringARefreshCancelsItAndStoresNothing) {
  struct Case {
    const char* name;
    bool honoursCancellation;
    bool staleSession;  // else the task's CancellationError
  };
  const Case cases[] = {
      {"a refresher that still answers", false, true},
      {"a refresher that gives up", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    startOver();
    // The refresher outlives startOver and release leaves held false. Emptying the list keeps
    // index 0 on this case's refresh, and held is set again so the refresh pauses.
    refresher_.cancellations.clear();
    refresher_.held = true;
    refresher_.honoursCancellation = c.honoursCancellation;
    const auto from = signIn();
    const auto outcomes = startRefreshes(from, 2);
    ASSERT_TRUE(runUntil([&] { return refresher_.waiting(); }));

    // Completes before release is called, so a clear does not wait for a refresher that ignores
    // cancellation.
    EXPECT_TRUE(finish(session_->clear(std::nullopt)));
    // Two callers but one token: they share a single call, and cancelling it reaches both.
    ASSERT_EQ(refresher_.cancellations.size(), 1u);
    EXPECT_TRUE(refresher_.cancellations[0].isCancelled());
    refresher_.release();
    ASSERT_TRUE(runUntil([&] { return allDone(outcomes); }));
    for (const auto& outcome : outcomes) {
      if (c.staleSession) {
        EXPECT_EQ(apiKind(outcome->error), Kind::staleSession);
      } else {
        EXPECT_THROW(std::rethrow_exception(outcome->error), CancellationError);
      }
    }
    EXPECT_EQ(held(), std::nullopt);
    EXPECT_EQ(vault_->stored(), std::nullopt);
    // Only the clear moved the version; the late answer was dropped without counting as a stored
    // refresh.
    EXPECT_EQ(snapshot().version, from.version + 1);
  }
}

TEST_F(CredentialSessionTest, ANewSessionNeverTakesTheOldSessionsRefresh) {
  refresher_.held = true;
  const auto from = signIn();
  const auto outcomes = startRefreshes(from, 1);
  ASSERT_TRUE(runUntil([&] { return refresher_.waiting(); }));

  SessionCredentials next = signedIn(7, "access-9");
  next.refresh_token = repeat('q', 43);
  // Installing over a running refresh cancels it. The refresher ignores that and answers for the
  // same account afterwards, so the account check alone would let the answer in; it is the changed
  // generation that keeps it from replacing the new record.
  finish(session_->install(next, from.generation));
  EXPECT_TRUE(refresher_.cancellations[0].isCancelled());
  refresher_.release();
  ASSERT_TRUE(runUntil([&] { return allDone(outcomes); }));
  EXPECT_EQ(apiKind(outcomes[0]->error), Kind::staleSession);
  EXPECT_EQ(held(), next);

  // The new session's refresh is its own, with its own token.
  finish(session_->refresh(snapshot()));
  EXPECT_EQ(refresher_.calls, 2);
  EXPECT_EQ(refresher_.tokens.back(), repeat('q', 43));
}

TEST_F(CredentialSessionTest, ClearAndExpireWithFailingStores) {
  struct Case {
    const char* name;
    bool failBlock;
    bool failDelete;
    bool vaultError;  // what clear throws: the vault's error first, then the guard's
    bool guardError;
  };
  // When both stores fail, clear reports the vault's error. expire throws neither and puts the
  // result into persistenceCleared, which is true only if both stores succeeded.
  const Case cases[] = {
      {"both succeed", false, false, false, false},
      {"the guard fails", true, false, false, true},
      {"the vault fails", false, true, true, false},
      {"both fail", true, true, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const bool throughExpire : {false, true}) {
      startOver();
      const auto from = signIn();
      guard_->failBlock = c.failBlock;
      vault_->failDelete = c.failDelete;
      if (throughExpire) {
        const auto invalidation = finish(session_->expire(from.generation, from.version));
        ASSERT_TRUE(invalidation);
        EXPECT_EQ(invalidation->generation, from.generation + 1);
        EXPECT_EQ(invalidation->persistenceCleared, !c.failBlock && !c.failDelete);
      } else if (c.vaultError) {
        EXPECT_THROW(finish(session_->clear(from.generation)), VaultError);
      } else if (c.guardError) {
        EXPECT_THROW(finish(session_->clear(from.generation)), GuardError);
      } else {
        EXPECT_TRUE(finish(session_->clear(from.generation)));
      }
      // Memory is cleared whatever the stores did.
      EXPECT_EQ(held(), std::nullopt);
      EXPECT_EQ(snapshot().generation, from.generation + 1);
      // Each store is tried even if the other fails. If only the deletion fails, text stays in the
      // vault but the ban is set, so a later restore would not return it.
      EXPECT_EQ(vault_->stored().has_value(), c.failDelete);
      EXPECT_EQ(guard_->isBlocked.load(), !c.failBlock);
    }
  }
}

TEST_F(CredentialSessionTest, NothingLoggedOrThrownCarriesASecret) {
  // Static because a Qt message handler is a plain function pointer, so the lambda cannot capture.
  // The mutex is there because messages can arrive from more than one thread.
  static std::mutex mutex;
  static std::string logged;
  const QtMessageHandler previous =
      qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& message) {
        std::lock_guard lock(mutex);
        logged += message.toStdString() + "\n";
      });
  std::string texts;
  const auto attempt = [&](auto call) {
    try {
      call();
    } catch (const std::exception& error) {
      texts += std::string(error.what()) + "\n";
    }
  };
  const SessionCredentials record = signedIn(7, "SECRET-ACCESS");
  const std::string text = storedText(record);
  // The first text is cut off inside the access token, after "SECRET-A"; the second has a stray
  // character after the record; the third is valid JSON that lacks the other fields.
  for (const std::string& stored : {text.substr(0, text.find("SECRET") + 8), text + "x",
                                    std::string(R"({"refresh_token":"SECRET"})")}) {
    vault_->put(stored);
    attempt([&] { finish(session_->restore()); });
  }
  vault_->put(text);
  // Not wrapped in attempt: this restore must succeed, since the refreshes below need a held
  // session.
  finish(session_->restore());
  // Each answer is refused for a different reason, first for the other account and then for the
  // failing vault, so both error texts are collected.
  refresher_.answer = [] { return refreshed(8, "SECRET-NEW"); };
  attempt([&] { finish(session_->refresh(snapshot())); });
  vault_->failStore = true;
  refresher_.answer = [] { return refreshed(7, "SECRET-NEW"); };
  attempt([&] { finish(session_->refresh(snapshot())); });
  vault_->failDelete = true;
  attempt([&] { finish(session_->clear(std::nullopt)); });
  qInstallMessageHandler(previous);

  // Without at least one collected message the search below would pass without having looked at
  // anything.
  EXPECT_FALSE(texts.empty());
  for (const std::string& output : {texts, logged}) {
    for (const std::string& secret : {std::string("SECRET"), repeat('r', 43), repeat('l', 43)}) {
      EXPECT_EQ(output.find(secret), std::string::npos) << output;
    }
  }
}

}  // namespace
}  // namespace account
