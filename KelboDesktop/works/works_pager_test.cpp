/*
 * Drives a WorksPager over a provider whose replies are handed out by hand, and checks the pages,
 * flags, cursors and signal order that result. A test starts a load, which runs up to its held
 * fetch; the call then waits in the provider's list until the test answers or fails it by index.
 * Both steps settle the event loop, so the assertions that follow see finished effects. The
 * recorder gathers signal names until they are taken, so a test takes them just before the step it
 * wants to check alone. Staleness is tested on a virtual clock, without real waiting.
 */
#include "works/works_pager.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "works/works_provider_fixture.h"

namespace works {
namespace {

using engine_bridge::APIError;
using fixture::creations;
using fixture::HeldWorks;
using fixture::SignalRecorder;
using platform::async::VirtualClock;
using testing_support::settle;
using Kind = APIError::Kind;
using Names = std::vector<std::string>;
using namespace std::chrono_literals;

// Signals of a load up to its fetch. "error" is emitted even on a first load, when there is no
// earlier failure to clear.
const Names kStart = {"loading", "error"};
// What a successful page adds after kStart. "trimmed" is announced even when nothing was cut, and
// the closing "loading" comes after all signals about the page's data.
const Names kContinued = {"trimmed", "items", "cursor", "loaded", "loading"};
const Names kRefreshed = {"trimmed", "items", "cursor", "scrollID", "loaded", "loading"};

class WorksPagerTest : public ::testing::Test {
 protected:
  WorksPagerTest() { recorder.watch(*pager); }

  // Starts a load over the held provider and lets its task reach the fetch.
  void load(bool refresh) {
    // The pager picks the cursor and the token; the fetch only passes them on, so the recorded
    // call shows what the pager asked for.
    pager->load(refresh, [this](std::optional<std::string> cursor,
                                platform::async::CancellationToken token) {
      return provider.creations(CreationFilter::all, std::move(cursor), std::move(token));
    });
    // The load's task begins only once the event loop runs; without this the provider would not
    // have recorded the call yet.
    settle();
  }
  // A finished first load of `ids` with `cursor`; the signals are taken.
  void loaded(const std::vector<std::string>& ids, std::optional<std::string> cursor) {
    load(false);
    // The newest call is taken to be the one just started. That holds only if the load could
    // start: with a load running or a complete list, no call is added and the index would name an
    // older one.
    provider.answer(provider.calls.size() - 1, creations(ids, std::move(cursor)));
    recorder.take();
  }
  std::vector<std::string> ids() const {
    std::vector<std::string> result;
    for (const auto& item : pager->items()) result.push_back(item.id);
    return result;
  }
  // at() throws for a call that was never made, so a missing fetch fails the test instead of
  // reading past the end.
  std::optional<std::string> cursorOfCall(size_t index) const {
    return provider.calls.at(index)->cursor;
  }

  // Members are destroyed bottom up, so the pager goes before the provider its fetch uses and the
  // clock it was built with. The provider's destructor then ends the calls still waiting.
  VirtualClock clock{1000s};
  HeldWorks provider;
  // Items are keyed by type and id. The fixture's creations all have type 1, so "a" has the key
  // "1:a" and equal ids count as duplicates.
  std::unique_ptr<WorksPager<WorkCreation>> pager = std::make_unique<WorksPager<WorkCreation>>(
      [](const WorkCreation& creation) { return creation.identity(); }, clock);
  SignalRecorder recorder;
};

TEST_F(WorksPagerTest, AFirstLoadPublishesInOrder) {
  EXPECT_TRUE(pager->retryRefresh());
  load(false);
  ASSERT_EQ(provider.calls.size(), 1u);
  EXPECT_EQ(cursorOfCall(0), std::nullopt);
  EXPECT_TRUE(pager->loading());
  // A first load leaves retryRefresh true although it was started with refresh false.
  EXPECT_TRUE(pager->retryRefresh());
  EXPECT_EQ(recorder.take(), kStart);

  provider.answer(0, creations({"a", "b"}, "c1"));
  EXPECT_EQ(recorder.take(), kContinued);
  EXPECT_EQ(ids(), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(pager->cursor(), "c1");
  EXPECT_TRUE(pager->loaded());
  EXPECT_FALSE(pager->loading());
  EXPECT_FALSE(pager->trimmed());
  EXPECT_EQ(pager->refreshedAt(), clock.now());
  EXPECT_EQ(pager->cursors(), (std::set<std::string>{"c1"}));
}

TEST_F(WorksPagerTest, LoadsThatCannotStartChangeNothing) {
  // While loading, a continuation and a refresh alike are dropped.
  load(false);
  recorder.take();
  load(false);
  load(true);
  EXPECT_EQ(provider.calls.size(), 1u);
  EXPECT_TRUE(recorder.take().empty());

  // A complete list has nothing to continue; the failure stays.
  provider.fail(0, APIError(Kind::timeout));
  // The first load failed and left no list, so this refresh is what completes it: its page names
  // no cursor.
  load(true);
  provider.answer(1, creations({"a"}));
  pager->setScrollID("a");
  recorder.take();
  // The list is loaded and has no cursor, so no third call is made and not even the signals of
  // kStart appear.
  load(false);
  EXPECT_EQ(provider.calls.size(), 2u);
  EXPECT_TRUE(recorder.take().empty());
  EXPECT_TRUE(pager->retryRefresh());
}

// One load makes at most three fetches here: the empty page with c1 leads to a fetch from c1, the
// one with c2 to a fetch from c2, and the third empty page ends the load with c3 kept for the next
// continuation.
TEST_F(WorksPagerTest, EmptyPagesThatNameACursorAreFollowedTwice) {
  for (bool refresh : {false, true}) {
    SCOPED_TRACE(refresh);
    pager->reset();
    loaded({"a"}, "c0");
    // The provider keeps its calls across pager resets, so indexes are counted from here: 1 in the
    // first round, 5 in the second.
    const size_t first = provider.calls.size();
    load(refresh);
    provider.answer(first, creations({}, "c1"));
    provider.answer(first + 1, creations({}, "c2"));
    provider.answer(first + 2, creations({}, "c3"));
    ASSERT_EQ(provider.calls.size(), first + 3);
    EXPECT_EQ(cursorOfCall(first), refresh ? std::nullopt : std::optional<std::string>("c0"));
    EXPECT_EQ(cursorOfCall(first + 1), "c1");
    EXPECT_EQ(cursorOfCall(first + 2), "c2");
    EXPECT_TRUE(pager->loaded());
    EXPECT_EQ(pager->cursor(), "c3");
    // A refresh replaces the list even with nothing, while a continuation that brings nothing
    // leaves "a" in place.
    EXPECT_EQ(ids(), refresh ? std::vector<std::string>{} : std::vector<std::string>{"a"});
  }
}

TEST_F(WorksPagerTest, AnEmptyFirstPageCompletesTheList) {
  load(false);
  provider.answer(0, creations({}));
  EXPECT_EQ(provider.calls.size(), 1u);
  EXPECT_TRUE(pager->loaded());
  EXPECT_EQ(pager->cursor(), std::nullopt);
  EXPECT_TRUE(pager->items().empty());
}

// Each case starts from the items a and b, the current cursor c1 and the seen cursors c0 and c1. A
// loop fails the load as a whole: "x" is not added, and the cursor and the set stay as they were
// before it.
TEST_F(WorksPagerTest, CursorLoopsFailWithInvalidResponse) {
  struct Case {
    const char* name;
    bool refresh;
    // The pages of the load, the last of which loops.
    std::vector<WorksPage<WorkCreation>> pages;
  };
  const Case cases[] = {
      {"the cursor just requested", false, {creations({"x"}, "c1")}},
      {"a cursor seen in this load", true, {creations({}, "c5"), creations({}, "c5")}},
      {"a cursor of an earlier continuation", false, {creations({"x"}, "c0")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    pager->reset();
    loaded({"a"}, "c0");
    load(false);
    provider.answer(provider.calls.size() - 1, creations({"b"}, "c1"));
    recorder.take();
    load(c.refresh);
    // The index is worked out anew for each page, because an empty page with a cursor makes the
    // pager issue a further call, and that one must get the next page.
    for (const auto& page : c.pages) provider.answer(provider.calls.size() - 1, page);
    EXPECT_EQ(pager->error(), APIError(Kind::invalidResponse));
    EXPECT_EQ(ids(), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(pager->cursor(), "c1");
    EXPECT_EQ(pager->cursors(), (std::set<std::string>{"c0", "c1"}));
    EXPECT_FALSE(pager->loading());
    EXPECT_EQ(recorder.take(), (Names{"loading", "error", "error", "loading"}));
  }

  // A refresh may meet a cursor that an earlier load returned.
  load(true);
  provider.answer(provider.calls.size() - 1, creations({"a"}, "c0"));
  EXPECT_EQ(pager->error(), std::nullopt);
  EXPECT_EQ(pager->cursor(), "c0");
  EXPECT_EQ(pager->cursors(), (std::set<std::string>{"c0"}));
}

TEST_F(WorksPagerTest, PagesMergeKeepingTheFirstCopyAndTheLast200) {
  loaded({"A", "B"}, "c1");
  load(false);
  provider.answer(1, creations({"B", "C"}, "c2"));
  EXPECT_EQ(ids(), (std::vector<std::string>{"A", "B", "C"}));

  pager->reset();
  std::vector<std::string> first;
  for (int i = 0; i < 195; ++i) first.push_back("o" + std::to_string(i));
  loaded(first, "n1");
  std::vector<std::string> next;
  for (int i = 0; i < 20; ++i) next.push_back("n" + std::to_string(i));
  load(false);
  // 195 old and 20 new items make 215, so the 15 oldest, o0 to o14, are dropped and o15 becomes
  // the front.
  provider.answer(provider.calls.size() - 1, creations(next, "n2"));
  ASSERT_EQ(pager->items().size(), 200u);
  EXPECT_EQ(pager->items().front().id, "o15");
  EXPECT_EQ(pager->items().back().id, "n19");
  EXPECT_TRUE(pager->trimmed());

  // Nothing new keeps the notice; a refresh that fits clears it.
  load(false);
  provider.answer(provider.calls.size() - 1, creations({"n19"}, "n3"));
  EXPECT_TRUE(pager->trimmed());
  EXPECT_EQ(pager->items().size(), 200u);
  load(true);
  provider.answer(provider.calls.size() - 1, creations(next, "n2"));
  EXPECT_FALSE(pager->trimmed());
  EXPECT_EQ(pager->items().size(), 20u);
}

TEST_F(WorksPagerTest, OnlyARefreshClearsTheScrollAnchor) {
  loaded({"a"}, "c1");
  pager->setScrollID("a");
  load(false);
  provider.answer(1, creations({"b"}, "c2"));
  EXPECT_EQ(pager->scrollID(), "a");
  // The anchor goes even though the refreshed page holds "a" again.
  load(true);
  provider.answer(2, creations({"a"}, "c1"));
  EXPECT_EQ(pager->scrollID(), std::nullopt);
}

TEST_F(WorksPagerTest, FailuresMapOntoThePublishedState) {
  struct Case {
    const char* name;
    bool refresh;
    APIError error;
    // clears means that items, cursor and loaded are dropped; retryRefresh is the flag expected
    // after the failure.
    bool clears;
    bool retryRefresh;
  };
  // HTTP 403 and the business codes 40400, 40300 and 109113 drop the list, while a plain HTTP 404
  // does not. HTTP 400 and code 40000 keep the list but turn the retry of a continuation into a
  // refresh; after a timeout the retry stays a continuation.
  const Case cases[] = {
      {"403 on a continuation", false, APIError(Kind::http, 403), true, true},
      {"40400 without status", false, APIError(Kind::business, std::nullopt, "40400"), true, true},
      {"40300", false, APIError(Kind::business, 200, "40300"), true, true},
      {"109113 on a refresh", true, APIError(Kind::business, 200, "109113"), true, true},
      {"404 keeps the list", false, APIError(Kind::http, 404), false, false},
      {"400 on a continuation", false, APIError(Kind::http, 400), false, true},
      {"40000 on a continuation", false, APIError(Kind::business, 200, "40000"), false, true},
      {"400 on a refresh", true, APIError(Kind::http, 400), false, true},
      {"timeout on a continuation", false, APIError(Kind::timeout), false, false},
      {"canceled", false, APIError(Kind::canceled), false, false},
      {"stale session", false, APIError(Kind::staleSession), false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    pager->reset();
    loaded({"a"}, "c1");
    load(c.refresh);
    provider.fail(provider.calls.size() - 1, c.error);
    // Cancellation and a stale session end the load without an error to show, so the second
    // "error" signal is missing too.
    const bool silent = c.error.kind() == Kind::canceled || c.error.kind() == Kind::staleSession;
    EXPECT_EQ(pager->error(), silent ? std::nullopt : std::optional<APIError>(c.error));
    EXPECT_EQ(pager->items().empty(), c.clears);
    EXPECT_EQ(pager->loaded(), !c.clears);
    EXPECT_EQ(pager->cursor(), c.clears ? std::nullopt : std::optional<std::string>("c1"));
    EXPECT_EQ(pager->retryRefresh(), c.retryRefresh);
    EXPECT_FALSE(pager->loading());
    // Built in emission order: a 403 gives loading, error, items, cursor, loaded, error, loading;
    // a timeout gives loading, error, error, loading.
    Names expected = kStart;
    if (c.clears) expected.insert(expected.end(), {"items", "cursor", "loaded"});
    if (!silent) expected.push_back("error");
    expected.push_back("loading");
    EXPECT_EQ(recorder.take(), expected);
    // Nothing else was cleared.
    EXPECT_EQ(pager->cursors(), (std::set<std::string>{"c1"}));
    EXPECT_TRUE(pager->refreshedAt().has_value());
  }

  // An error that is no APIError counts as a network failure.
  load(true);
  provider.fail(provider.calls.size() - 1, std::runtime_error("socket"));
  EXPECT_EQ(pager->error(), APIError(Kind::network));
}

TEST_F(WorksPagerTest, LatePagesAfterCancelOrResetAreDropped) {
  loaded({"a"}, "c1");
  // Must be set before the load, since the provider looks at it when a call starts to wait, not
  // when the token is cancelled.
  provider.ignoresCancellation = true;
  load(false);
  recorder.take();
  pager->cancelLoading();
  EXPECT_FALSE(pager->loading());
  EXPECT_EQ(recorder.take(), (Names{"loading"}));
  EXPECT_TRUE(provider.calls[1]->token.isCancelled());
  // The page arrives anyway: nothing changes.
  provider.calls[1]->creations->resume(creations({"late"}, "c9"));
  settle();
  EXPECT_TRUE(recorder.take().empty());
  EXPECT_EQ(ids(), (std::vector<std::string>{"a"}));
  EXPECT_FALSE(pager->retryRefresh());

  load(false);
  recorder.take();
  pager->reset();
  // This reset also interrupts a running load, and the single "loading" covers that.
  EXPECT_EQ(recorder.take(),
            (Names{"items", "cursor", "error", "loading", "loaded", "trimmed", "scrollID"}));
  provider.calls[2]->creations->resume(creations({"late"}, "c9"));
  settle();
  EXPECT_TRUE(recorder.take().empty());
  EXPECT_TRUE(pager->items().empty());
  EXPECT_FALSE(pager->loaded());
  // Differs from a newly built pager, where the flag is true.
  EXPECT_FALSE(pager->retryRefresh());
  EXPECT_EQ(pager->refreshedAt(), std::nullopt);
  EXPECT_TRUE(pager->cursors().empty());
}

// The limit is exclusive: at exactly 120 s the list is still fresh, one nanosecond later it is
// stale. A pager that has loaded nothing needs a refresh at once.
TEST_F(WorksPagerTest, AListIsStaleAfter120Seconds) {
  EXPECT_TRUE(pager->needsRefresh());
  loaded({"a"}, std::nullopt);
  EXPECT_FALSE(pager->needsRefresh());
  clock.advance(120s);
  EXPECT_FALSE(pager->needsRefresh());
  clock.advance(1ns);
  EXPECT_TRUE(pager->needsRefresh());
  // A continuation counts as a load too.
  pager->reset();
  loaded({"a"}, "c1");
  clock.advance(100s);
  load(false);
  provider.answer(provider.calls.size() - 1, creations({"b"}));
  clock.advance(100s);
  // 200 s have passed since the first page but only 100 s since the continuation, which is the
  // time that counts.
  EXPECT_FALSE(pager->needsRefresh());
}

TEST_F(WorksPagerTest, TheCursorSetIsCutBackToTheLoadsOwn) {
  loaded({"i0"}, "k0");
  // Together with k0 the loop's 255 continuations fill the set to 256 cursors, each distinct so
  // that none is taken for a loop.
  for (int i = 1; i < 256; ++i) {
    load(false);
    provider.answer(provider.calls.size() - 1,
                    creations({"i" + std::to_string(i)}, "k" + std::to_string(i)));
  }
  EXPECT_EQ(pager->cursors().size(), 256u);
  // The 257th cursor is one too many, so the earlier ones are forgotten and only this load's x1
  // remains.
  load(false);
  provider.answer(provider.calls.size() - 1, creations({"last"}, "x1"));
  EXPECT_EQ(pager->cursors(), (std::set<std::string>{"x1"}));
  EXPECT_EQ(pager->cursor(), "x1");
}

TEST_F(WorksPagerTest, APagerDestroyedMidAwaitCancelsItsLoad) {
  load(false);
  auto call = provider.calls[0];
  // This resets the unique_ptr and so destroys the pager, unlike pager->reset(), which only
  // empties it. The token is checked before settling, so the cancellation must happen during
  // destruction.
  pager.reset();
  EXPECT_TRUE(call->token.isCancelled());
  settle();
  // A page that arrives after the pager is gone touches nothing.
  provider.ignoresCancellation = true;
  auto late = std::make_unique<WorksPager<WorkCreation>>(
      [](const WorkCreation& creation) { return creation.id; }, clock);
  // The fixture's load() cannot be used here, as it goes through the pager that was just
  // destroyed.
  late->load(false,
             [this](std::optional<std::string> cursor, platform::async::CancellationToken token) {
               return provider.creations(CreationFilter::all, std::move(cursor), std::move(token));
             });
  settle();
  late.reset();
  provider.answer(1, creations({"a"}, "c1"));
  provider.ignoresCancellation = false;
  // Destroyed before its task began: no fetch at all.
  auto another = std::make_unique<WorksPager<WorkCreation>>(
      [](const WorkCreation& creation) { return creation.id; }, clock);
  another->load(
      false, [this](std::optional<std::string> cursor, platform::async::CancellationToken token) {
        return provider.creations(CreationFilter::all, std::move(cursor), std::move(token));
      });
  // There is no settle between load and destruction, so the task has not yet reached its fetch.
  another.reset();
  settle();
  // One call came from the fixture's pager and one from late; another added none.
  EXPECT_EQ(provider.calls.size(), 2u);
}

}  // namespace
}  // namespace works
