/*
 * Drives a real session against a scripted provider and checks what the footer shows after each
 * answer or failure. The footer's callbacks only count, so a click proves which one was chosen
 * without starting another load. The tests cover the precedence of the rows, the error texts with
 * their retry target, and the button back to the latest works.
 */
#include "works/works_footer.h"

#include <QAbstractButton>
#include <QLayout>

#include "works/works_view_test_support.h"

namespace works::testing {
namespace {

using engine_bridge::APIError;
using Kind = APIError::Kind;
using Row = WorksFooter::Row;

class WorksFooterTest : public WorksPageTest {
 protected:
  // A footer of the creations pager, counting its callbacks.
  std::unique_ptr<WorksFooter> makeFooter() {
    auto& pager = session->creations();
    // The window is the parent, but the unique_ptr deletes the footer first, which also takes it
    // off the window's children.
    auto footer = std::make_unique<WorksFooter>(
        pager, [&pager] { return pager.items().empty(); }, CopyKey::noCreations,
        WorksFooter::Actions{[this] { ++loads; }, [this] { ++refreshes; }}, &window);
    return footer;
  }
  int loads = 0;
  int refreshes = 0;
};

TEST_F(WorksFooterTest, StateRowFollowsThePagerInOrderOfPrecedence) {
  auto footer = makeFooter();
  EXPECT_EQ(footer->row(), Row::nothing);

  session->load(true);
  settle();
  EXPECT_EQ(footer->row(), Row::loading);
  answerCreations(fixture::creations({}, std::nullopt));
  EXPECT_EQ(footer->row(), Row::empty);
  EXPECT_EQ(footer->message()->text(), text(CopyKey::noCreations));

  // Three empty pages that each name a further one end the load.
  session->load(true);
  // The cursors n0, n1 and n2 differ because a repeated one would count as a loop and fail the
  // load. After the third page the request limit is reached and n2 stays as the cursor.
  for (int request = 0; request < 3; ++request)
    answerCreations(fixture::creations({}, "n" + std::to_string(request)));
  // Empty with a further page: the more button, not the empty text.
  EXPECT_EQ(footer->row(), Row::more);

  // Continues from n2. The failure keeps that cursor, so the next check shows that an error
  // outranks the more button.
  session->load(false);
  settle();
  provider.fail(provider.calls.size() - 1, APIError(Kind::network));
  // A failure on the way to the third request still names the error.
  EXPECT_EQ(footer->row(), Row::error);
  EXPECT_EQ(footer->message()->text(), text(CopyKey::networkError));
}

TEST_F(WorksFooterTest, ErrorTextsAndRetryTarget) {
  struct Case {
    const char* name;
    std::optional<std::string> cursor;  // none: the failing load is the first
    APIError error;
    CopyKey shown;
    bool refresh;
  };
  // A first load has no list to continue, so its retry refreshes; a failed continuation from c1
  // loads on from there. The closed and http cases cover the fallback text.
  const std::vector<Case> cases = {
      {"first load, timeout", std::nullopt, APIError(Kind::timeout), CopyKey::requestTimedOut,
       true},
      {"continuation, network", "c1", APIError(Kind::network), CopyKey::networkError, false},
      {"closed maps to no text", "c1", APIError(Kind::closed), CopyKey::requestFailed, false},
      {"http", std::nullopt, APIError(Kind::http, 500), CopyKey::requestFailed, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new session for each case, so that no loaded list or cursor carries over. The footer of
    // the previous case is already gone, as it must be before its pager.
    session = std::make_unique<WorksSession>(provider, clock);
    session->configure(signedIn(), "en");
    loads = refreshes = 0;
    if (c.cursor) {
      session->load(true);
      answerCreations(fixture::creations({"a"}, c.cursor));
      session->load(false);
    } else {
      session->load(true);
    }
    // Made while the load runs, so the error has to reach it through the pager's signals.
    auto footer = makeFooter();
    settle();
    // The calls add up over the cases, so the last one is the load under test.
    provider.fail(provider.calls.size() - 1, c.error);
    ASSERT_EQ(footer->row(), Row::error);
    EXPECT_EQ(footer->message()->text(), text(c.shown));
    footer->retryButton()->click();
    EXPECT_EQ(refreshes, c.refresh ? 1 : 0);
    EXPECT_EQ(loads, c.refresh ? 0 : 1);
  }
}

TEST_F(WorksFooterTest, LoadingHidesTheErrorAndTheLatestNoticeStaysBelow) {
  auto& pager = session->creations();
  session->load(true);
  settle();
  provider.fail(provider.calls.size() - 1, APIError(Kind::network));
  // Made after the failure, so the constructor alone has to pick up the error.
  auto footer = makeFooter();
  ASSERT_EQ(footer->row(), Row::error);
  session->load(true);
  settle();
  EXPECT_EQ(footer->row(), Row::loading);
  // isVisibleTo() ignores whether the window itself is shown, which isVisible() would not.
  EXPECT_FALSE(footer->retryButton()->isVisibleTo(footer.get()));

  // Over 200 items the oldest are dropped and the notice appears, under the
  // more button.
  answerCreations(fixture::creations(numbered("a", 150), "c1"));
  // 150 and 100 items make 250, so the oldest 50 are dropped and 200 stay.
  session->load(false);
  answerCreations(fixture::creations(numbered("b", 100), "c2"));
  ASSERT_TRUE(pager.trimmed());
  EXPECT_EQ(footer->row(), Row::more);
  ASSERT_TRUE(footer->latestButton()->isVisibleTo(footer.get()));
  footer->resize(400, footer->sizeHint().height());
  // Applies the layout now, so that the y positions compared next are real.
  footer->layout()->activate();
  EXPECT_GT(footer->latestButton()->y(), footer->moreButton()->y());
  footer->latestButton()->click();
  EXPECT_EQ(refreshes, 1);
  footer->moreButton()->click();
  EXPECT_EQ(loads, 1);
}

}  // namespace
}  // namespace works::testing
