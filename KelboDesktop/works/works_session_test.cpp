/*
 * Drives a WorksSession against a provider whose requests stay open until the test answers or
 * fails them, and a clock that the test moves by hand. The usual step is to act on the session,
 * call settle so that started tasks reach the provider, then finish a call by its index in
 * provider.calls. The recorder collects signal names, and take both returns and clears them, so
 * tests call it first to discard the signals of their setup. Order matters throughout, since call
 * indexes keep growing within a test.
 */
#include "works/works_session.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "works/works_provider_fixture.h"

namespace works {
namespace {

using account::LocalAccount;
using design::CopyKey;
using engine_bridge::APIError;
using fixture::creations;
using fixture::HeldWorks;
using fixture::posts;
using fixture::SignalRecorder;
using platform::async::VirtualClock;
using testing_support::settle;
using Kind = APIError::Kind;
using Names = std::vector<std::string>;
using namespace std::chrono_literals;

// Sets just the two members the scope is built from.
LocalAccount account(std::string id, std::string sessionKey) {
  LocalAccount made;
  made.id = std::move(id);
  made.sessionKey = std::move(sessionKey);
  return made;
}

class WorksSessionTest : public ::testing::Test {
 protected:
  // Runs after the members are initialized, so session already exists. A session that a test
  // creates later is not watched unless the test asks for it.
  WorksSessionTest() { recorder.watch(*session); }

  void signIn() { session->configure(account("1001", "s1"), "en"); }
  // Loads the selected creations (or the posts) once, completely.
  void loadedCreations(const std::vector<std::string>& ids) {
    session->load(true);
    // The request must have reached the provider before the next line, which takes the newest call
    // to be the one just started.
    settle();
    provider.answer(provider.calls.size() - 1, creations(ids));
  }
  void loadedPosts(const std::vector<std::string>& ids) {
    // Leaves the posts section selected. Callers either rely on that or switch back themselves.
    session->setSection(WorksSection::posts);
    session->load(true);
    settle();
    provider.answer(provider.calls.size() - 1, posts(ids));
  }
  void show(const std::string& postID) {
    session->show(WorksPreview::post(postID));
    settle();
  }

  VirtualClock clock{1000s};
  HeldWorks provider;
  // Declared after clock and provider because it keeps references to both; members are destroyed
  // in reverse order, so the session goes first.
  std::unique_ptr<WorksSession> session = std::make_unique<WorksSession>(provider, clock);
  SignalRecorder recorder;
};

// Without a scope neither load nor enter may reach the provider, though the section can still be
// set.
TEST_F(WorksSessionTest, StartsUnscopedAndLoadsNothing) {
  EXPECT_EQ(session->section(), WorksSection::creations);
  EXPECT_EQ(session->filter(), CreationFilter::all);
  EXPECT_EQ(session->preview(), std::nullopt);
  session->load(true);
  session->enter();
  settle();
  EXPECT_TRUE(provider.calls.empty());
  // Signing out while unscoped changes nothing.
  session->configure(std::nullopt, "en");
  EXPECT_TRUE(recorder.take().empty());
  // Every assignment notifies, the same value too.
  session->setSection(WorksSection::creations);
  session->setSection(WorksSection::creations);
  EXPECT_EQ(recorder.take(), (Names{"section", "section"}));
}

// The cases form a chain: each starts from the scope the one before it left, from "1001:s1:en"
// through "1001:s2:en", "1001:s2:ja" and "1002:s2:ja" to none. Signing out has to be last, because
// the lists could not be filled again without a scope.
TEST_F(WorksSessionTest, TheScopeIsAccountSessionAndLocale) {
  signIn();
  EXPECT_EQ(session->scope(), "1001:s1:en");
  struct Case {
    const char* name;
    std::optional<LocalAccount> account;
    const char* locale;
    bool empties;
  };
  const Case cases[] = {
      {"the same again", account("1001", "s1"), "en", false},
      {"a new sign-in session", account("1001", "s2"), "en", true},
      {"another language", account("1001", "s2"), "ja", true},
      {"another account", account("1002", "s2"), "ja", true},
      {"signed out", std::nullopt, "ja", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    loadedCreations({"a"});
    loadedPosts({"p"});
    // A creation opens without a request, so the call count taken below stays steady and there is
    // still a preview to be closed.
    session->show(WorksPreview::creation(fixture::creation("a")));
    session->setSection(WorksSection::creations);
    const size_t calls = provider.calls.size();
    recorder.take();
    session->configure(c.account, c.locale);
    EXPECT_EQ(session->creations().items().empty(), c.empties);
    EXPECT_EQ(session->posts().items().empty(), c.empties);
    EXPECT_EQ(session->preview().has_value(), !c.empties);
    // Changing the scope empties the lists but does not reload them; that is left to the next
    // enter or load.
    EXPECT_EQ(provider.calls.size(), calls);
    if (!c.empties) {
      EXPECT_TRUE(recorder.take().empty());
    }
    // The section and the filter stay as they were.
    EXPECT_EQ(session->section(), WorksSection::creations);
  }
  EXPECT_EQ(session->scope(), std::nullopt);
  const size_t calls = provider.calls.size();
  session->load(true);
  session->enter();
  settle();
  EXPECT_EQ(provider.calls.size(), calls);
}

// The list is loaded at 1000 s. At 1060 s it is 60 s old and is left alone; at 1121 s it is 121 s
// old and is requested again.
TEST_F(WorksSessionTest, EnterRefreshesOnlyStaleLists) {
  signIn();
  session->enter();
  settle();
  ASSERT_EQ(provider.calls.size(), 1u);
  EXPECT_EQ(provider.calls[0]->filter, CreationFilter::all);
  EXPECT_EQ(provider.calls[0]->cursor, std::nullopt);
  // The answer carries a further cursor, "c1", so the later check that the refresh sends no cursor
  // shows that it starts over and does not continue the list.
  provider.answer(0, creations({"a"}, "c1"));
  clock.advance(60s);
  session->enter();
  settle();
  EXPECT_EQ(provider.calls.size(), 1u);
  clock.advance(61s);
  session->enter();
  settle();
  ASSERT_EQ(provider.calls.size(), 2u);
  EXPECT_EQ(provider.calls[1]->cursor, std::nullopt);

  // The posts list is entered on its own.
  provider.answer(1, creations({"a"}));
  session->setSection(WorksSection::posts);
  session->enter();
  settle();
  ASSERT_EQ(provider.calls.size(), 3u);
  EXPECT_EQ(provider.calls[2]->operation, "posts");
}

TEST_F(WorksSessionTest, SwitchingFiltersCancelsTheLoadItLeaves) {
  signIn();
  // The prefix tells this pager's signals from those of the session in the shared record.
  recorder.watch(session->creations(CreationFilter::all), "all.");
  recorder.take();
  session->selectFilter(CreationFilter::all);
  EXPECT_TRUE(recorder.take().empty());

  session->load(true);
  settle();
  recorder.take();
  session->selectFilter(CreationFilter::actions);
  // The order shows that the old list stops loading before the filter changes.
  EXPECT_EQ(recorder.take(), (Names{"all.loading", "filter"}));
  settle();
  EXPECT_TRUE(provider.calls[0]->token.isCancelled());
  EXPECT_FALSE(session->creations(CreationFilter::all).loading());
  // The actions list has never been loaded, so selecting it starts its first request without a
  // call to load.
  ASSERT_EQ(provider.calls.size(), 2u);
  EXPECT_EQ(provider.calls[1]->filter, CreationFilter::actions);
  provider.answer(1, creations({"act"}));
  EXPECT_EQ(session->creations().items().size(), 1u);

  // Back to a list loaded within 120 s: no request.
  session->selectFilter(CreationFilter::outfits);
  settle();
  provider.answer(2, creations({"out"}));
  session->selectFilter(CreationFilter::actions);
  settle();
  EXPECT_EQ(provider.calls.size(), 3u);
  EXPECT_EQ(session->creations().items()[0].id, "act");
}

// Opening B cancels A's request, and whatever A's request brings afterwards must leave no trace.
TEST_F(WorksSessionTest, OnlyTheLastOpenedPostIsPublished) {
  signIn();
  show("A");
  show("B");
  ASSERT_EQ(provider.calls.size(), 2u);
  EXPECT_TRUE(provider.calls[0]->token.isCancelled());
  EXPECT_EQ(session->postID(), "B");
  recorder.take();
  // A 404 would normally publish an error and empty the posts. Coming from a preview that is no
  // longer open, it does neither.
  provider.fail(0, APIError(Kind::http, 404));
  EXPECT_TRUE(recorder.take().empty());
  provider.answer(1, fixture::post("B"));
  EXPECT_EQ(recorder.take(), (Names{"detail"}));
  ASSERT_TRUE(session->detail());
  EXPECT_EQ(session->detail()->id, "B");
  EXPECT_EQ(session->detailError(), std::nullopt);

  // A creation opens without a request and drops the detail.
  session->show(WorksPreview::creation(fixture::creation("c", 2)));
  settle();
  EXPECT_EQ(provider.calls.size(), 2u);
  EXPECT_EQ(session->detail(), std::nullopt);
  EXPECT_EQ(session->preview()->id(), "creation:2:c");
  EXPECT_EQ(session->postID(), std::nullopt);
  // The first three signals come from closing the open post, and they are emitted whether or not a
  // value changed; the last is the new preview.
  EXPECT_EQ(recorder.take(), (Names{"preview", "detail", "detailError", "preview"}));
}

// Every failure of the open post is published, but only certain statuses and codes also empty the
// posts. The business rows carry status 200, so there the code alone decides.
TEST_F(WorksSessionTest, DetailFailuresArePublishedAndSomeResetThePosts) {
  struct Case {
    const char* name;
    APIError error;
    bool resets;
  };
  const Case cases[] = {
      {"404", APIError(Kind::http, 404), true},
      {"403", APIError(Kind::http, 403), true},
      {"40300", APIError(Kind::business, 200, "40300"), true},
      {"40400", APIError(Kind::business, 200, "40400"), true},
      {"109113", APIError(Kind::business, 200, "109113"), true},
      {"canceled by the client", APIError(Kind::canceled), false},
      {"500", APIError(Kind::http, 500), false},
  };
  signIn();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Fills the list again for each case, since an earlier case may have emptied it, and selects
    // the posts section that the reload depends on.
    loadedPosts({"p1", "p2"});
    show("p1");
    const size_t calls = provider.calls.size();
    provider.fail(calls - 1, c.error);
    // This holds for Kind::canceled too: the request failed with that kind while its own token was
    // not cancelled, so it counts as a failure of the open post.
    EXPECT_EQ(session->detailError(), c.error);
    EXPECT_EQ(session->detail(), std::nullopt);
    EXPECT_EQ(session->posts().items().empty(), c.resets);
    settle();
    // With the posts shown, an emptied list reloads from its first page.
    ASSERT_EQ(provider.calls.size(), calls + (c.resets ? 1 : 0));
    if (c.resets) {
      EXPECT_EQ(provider.calls.back()->operation, "posts");
      EXPECT_EQ(provider.calls.back()->cursor, std::nullopt);
      // Answers the reload so that no list request is left open when the next case begins.
      provider.answer(calls, posts({"p2"}));
    }
  }

  // With the creations shown, the posts are emptied now and loaded on
  // the next entry.
  session->setSection(WorksSection::creations);
  show("p2");
  provider.fail(provider.calls.size() - 1, APIError(Kind::http, 404));
  EXPECT_TRUE(session->posts().items().empty());
  const size_t calls = provider.calls.size();
  settle();
  EXPECT_EQ(provider.calls.size(), calls);
  session->setSection(WorksSection::posts);
  session->enter();
  settle();
  EXPECT_EQ(provider.calls.size(), calls + 1);

  // Anything but an APIError reads as a network failure.
  show("p2");
  // Thrown as a plain standard exception, it takes the catch-all path in detailFailed.
  provider.fail(provider.calls.size() - 1, std::runtime_error("socket"));
  EXPECT_EQ(session->detailError(), APIError(Kind::network));
}

// With cancellation ignored, both requests stay open after the scope changes and can still
// deliver. The tokens are cancelled all the same, and the late list and the late post must both be
// dropped without a signal.
TEST_F(WorksSessionTest, LateResultsAfterAScopeChangeAreDropped) {
  signIn();
  provider.ignoresCancellation = true;
  session->load(true);
  show("p1");
  settle();
  ASSERT_EQ(provider.calls.size(), 2u);
  session->configure(account("1001", "s2"), "en");
  EXPECT_TRUE(provider.calls[0]->token.isCancelled());
  EXPECT_TRUE(provider.calls[1]->token.isCancelled());
  recorder.take();
  // The held calls are resumed directly: index 0 is the list and index 1 the post, in the order
  // they were started.
  provider.calls[0]->creations->resume(creations({"late"}));
  provider.calls[1]->post->resume(fixture::post("p1"));
  settle();
  EXPECT_TRUE(recorder.take().empty());
  EXPECT_TRUE(session->creations().items().empty());
  EXPECT_EQ(session->detail(), std::nullopt);
}

// The second pass lets replies arrive after the session is gone. Nothing is left to compare by
// then; the test passes if resuming the tasks does not touch the destroyed session.
TEST_F(WorksSessionTest, ASessionDestroyedMidAwaitCancelsItsWork) {
  for (bool lateReplies : {false, true}) {
    SCOPED_TRACE(lateReplies);
    provider.ignoresCancellation = lateReplies;
    session = std::make_unique<WorksSession>(provider, clock);
    signIn();
    session->load(true);
    show("p1");
    settle();
    // Calls from the first pass remain in the provider, so the list request is found from the end:
    // with four calls in the second pass it is index 2 and the post is index 3.
    const size_t first = provider.calls.size() - 2;
    session.reset();
    EXPECT_TRUE(provider.calls[first]->token.isCancelled());
    EXPECT_TRUE(provider.calls[first + 1]->token.isCancelled());
    settle();
    if (lateReplies) {
      provider.answer(first, creations({"late"}));
      provider.answer(first + 1, fixture::post("p1"));
    }
  }
}

// The table names each kind the switch in key handles, so a kind moved to another text shows up
// here.
TEST(APIErrorPresentationTest, KeysFollowTheKindAlone) {
  struct Case {
    Kind kind;
    std::optional<CopyKey> key;
  };
  const Case cases[] = {
      {Kind::disabled, CopyKey::requestFailed},
      {Kind::invalidRequest, CopyKey::requestFailed},
      {Kind::unauthenticated, CopyKey::loginHelp},
      {Kind::staleSession, std::nullopt},
      {Kind::canceled, std::nullopt},
      {Kind::timeout, CopyKey::requestTimedOut},
      {Kind::network, CopyKey::networkError},
      {Kind::http, CopyKey::requestFailed},
      {Kind::business, CopyKey::requestFailed},
      {Kind::invalidResponse, CopyKey::requestFailed},
      {Kind::responseTooLarge, CopyKey::requestFailed},
      {Kind::busy, CopyKey::requestFailed},
      {Kind::closed, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(APIError::rawValue(c.kind));
    EXPECT_EQ(APIErrorPresentation::key(APIError(c.kind)), c.key);
    // The same kind with a status and a business code must give the same text, even with "40400",
    // which does matter when a post's detail fails.
    EXPECT_EQ(APIErrorPresentation::key(APIError(c.kind, 503, "40400")), c.key);
  }
}

// A creation's id contains its type as well, so creations with equal ids but different types stay
// apart, and the prefix separates them from posts.
TEST(WorksPreviewTest, IdsNameTheKindAndTheRecord) {
  EXPECT_EQ(WorksPreview::post("p1").id(), "post:p1");
  EXPECT_EQ(WorksPreview::creation(fixture::creation("c17", 2)).id(), "creation:2:c17");
}

}  // namespace
}  // namespace works
