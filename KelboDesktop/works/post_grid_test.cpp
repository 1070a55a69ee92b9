/*
 * Drives a grid of post tiles over a session whose provider is answered by the test, then reads
 * back columns, tile contents, focus and scroll position. In general the list is loaded into the
 * session first, a grid is built on that session and settled, and tiles are looked up by post id.
 * The open post, the scroll position and the load error live in the session, so they outlast a
 * single grid; several tests rely on this by building a second grid or by reading the session
 * after acting on a tile.
 */
#include "works/post_grid.h"

#include <QAccessible>
#include <QDir>
#include <QScrollBar>

#include "design/controls/shown_text_test_support.h"
#include "design/typography.h"
#include "works/work_thumbnail.h"
#include "works/works_flow_grid.h"
#include "works/works_footer.h"
#include "works/works_view_test_support.h"

namespace works::testing {
namespace {

WorkPost postWith(std::string id, std::vector<WorkPost::Element> elements,
                  std::optional<int64_t> time = 1765500000000) {
  // With no time given, the post keeps whatever display the fixture gave it; the bubble case below
  // relies on this to get a tile without a date.
  WorkPost post = fixture::post(std::move(id));
  post.content = WorkPost::Content{std::move(elements)};
  if (time) post.display = WorkPost::Display{time};
  return post;
}

WorkPost::Element pictureElement(std::string url) {
  WorkPost::Element element;
  element.image = WorkPost::Picture{std::move(url), 100, 100};
  return element;
}

// Kept outside the fixture because the accessibility update handler is a plain function pointer:
// its lambda cannot capture, so it needs something global to write to.
std::vector<std::string> accessibleFocusLog;

class PostGridTest : public WorksPageTest {
 protected:
  // Runs before a test's first load, so the load is made with the posts section selected. A test
  // that replaces the session has to select the section again.
  PostGridTest() { session->setSection(WorksSection::posts); }

  std::unique_ptr<PostGrid> makeGrid(int width = 560, int height = 600) {
    // The grid is a child of the fixture's window, yet the returned pointer owns it. Destroying it
    // takes it out of the window's children, so the window does not delete it a second time; it
    // must therefore go before the window does.
    auto grid = std::make_unique<PostGrid>(*session, true, context, &window);
    grid->resize(width, height);
    window.show();
    grid->show();
    settle();
    return grid;
  }
  void loadPosts(WorksPage<WorkPost> page) {
    // The load comes before the answer, which needs a request to reply to.
    session->load(true);
    answerPosts(std::move(page));
  }
};

TEST_F(PostGridTest, ColumnsAgainstWidth) {
  const WorksFlowGrid::Columns columns{166, std::nullopt, 16, 16};
  // The widths sit on both sides of each step. A further column needs 166 for itself and 16 for
  // the gap: two take 2 × 166 + 16 = 348, three take 530 and four take 712, so 347, 529 and 711
  // still give one column fewer.
  const std::vector<std::pair<qreal, int>> cases = {{100, 1}, {347, 1}, {348, 2}, {529, 2},
                                                    {530, 3}, {711, 3}, {712, 4}};
  for (const auto& [width, count] : cases) {
    EXPECT_EQ(WorksFlowGrid::columnCount(width, columns), count) << width;
  }
  loadPosts(fixture::posts(numbered("p", 8)));
  auto grid = makeGrid(548);
  // The scroll bar takes part of the width when it shows.
  const int viewport = grid->grid()->viewport()->width();
  EXPECT_EQ(grid->grid()->columnCount(), WorksFlowGrid::columnCount(viewport, columns));
  // The columns share what the gaps leave over: a viewport of 548 with three columns gives (548 −
  // 32) / 3 = 172 each.
  EXPECT_NEAR(grid->grid()->columnWidth(),
              (viewport - 16.0 * (grid->grid()->columnCount() - 1)) / grid->grid()->columnCount(),
              0.01);
}

TEST_F(PostGridTest, TileVariants) {
  WorksPage<WorkPost> page;
  // The three ways a tile fills its square: a picture, a bubble when there is neither picture nor
  // visible text, or the text itself. Text of blanks and line breaks counts as none, and outer
  // blanks are trimmed while the inner line break stays.
  page.items = {
      postWith("pictured",
               {fixture::textElement(" \n "), pictureElement("http://127.0.0.1:9/a.png")}),
      postWith("bubble", {fixture::textElement("  ")}, std::nullopt),
      postWith("text", {fixture::textElement("  Hello\nworld  ")}),
  };
  loadPosts(page);
  auto grid = makeGrid();
  struct Case {
    std::string id;
    bool thumbnail;
    bool bubble;
    QString excerpt;
    QString label;
    bool dated;
  };
  // A tile without an excerpt is read out with the general preview label, so that it never has an
  // empty name.
  const std::vector<Case> cases = {
      {"pictured", true, false, "", text(CopyKey::worksPreview), true},
      {"bubble", false, true, "", text(CopyKey::worksPreview), false},
      {"text", false, false, "Hello\nworld", "Hello\nworld", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    PostTile* tile = grid->tile(c.id);
    ASSERT_NE(tile, nullptr);
    EXPECT_EQ(tile->objectName(), QString::fromStdString("works.post." + c.id));
    EXPECT_EQ(tile->thumbnail() != nullptr, c.thumbnail);
    EXPECT_EQ(tile->showsBubble(), c.bubble);
    EXPECT_EQ(tile->excerpt().text(), c.excerpt);
    EXPECT_EQ(tile->accessibleText(), c.label);
    EXPECT_EQ(tile->dateText().isEmpty(), !c.dated);
    EXPECT_EQ(tile->accessibleDescription(), tile->dateText());
  }
  // Without a picture the excerpt has the square, in the title font.
  EXPECT_EQ(grid->tile("text")->excerpt().maxLines(), 7);
  EXPECT_EQ(grid->tile("text")->excerpt().font(), design::KelboTypography::cardTitle());
  EXPECT_EQ(grid->tile("pictured")->excerpt().maxLines(), 2);
  // A thumbnail is square.
  const auto* thumbnail = grid->tile("pictured")->thumbnail();
  EXPECT_EQ(thumbnail->width(), thumbnail->height());
}

TEST_F(PostGridTest, DateIsYearAbbreviatedMonthAndDay) {
  loadPosts(fixture::posts({}));
  WorksPage<WorkPost> page;
  // The time is in milliseconds and falls at 00:40 UTC on 12 December 2025. West of there the
  // local day is the 11th, so the checks name the year and month but not the day.
  page.items = {postWith("a", {fixture::textElement("x")}, 1765500000000)};
  loadPosts(page);
  auto grid = makeGrid();
  const QString date = grid->tile("a")->dateText();
  EXPECT_TRUE(date.contains("2025")) << date.toStdString();
  EXPECT_TRUE(date.contains("Dec")) << date.toStdString();
  EXPECT_FALSE(date.contains("12/")) << date.toStdString();
}

TEST_F(PostGridTest, SpaceReturnAndClickOpenThePost) {
  loadPosts(fixture::posts({"a", "b", "c"}));
  auto grid = makeGrid();
  // Key 0 stands for a mouse click. Each way of opening has its own post, so an id left from an
  // earlier round cannot pass for the expected one.
  const std::vector<std::pair<int, std::string>> keys = {
      {Qt::Key_Space, "a"}, {Qt::Key_Return, "b"}, {0, "c"}};
  for (const auto& [key, id] : keys) {
    session->closePreview();
    PostTile* tile = grid->tile(id);
    if (key == 0) {
      tile->click();
    } else {
      tile->setFocus();
      press(*tile, key);
    }
    EXPECT_EQ(session->postID(), id);
  }
  // Other keys are left alone.
  session->closePreview();
  press(*grid->tile("a"), Qt::Key_A);
  EXPECT_EQ(session->postID(), std::nullopt);
}

TEST_F(PostGridTest, FocusRingOnlyWhileKeyboardFocusShows) {
  loadPosts(fixture::posts({"a", "b"}));
  auto grid = makeGrid();
  grid->setShowsKeyboardFocus(false);
  EXPECT_FALSE(grid->tile("a")->focusRingShown());
  grid->tile("a")->setFocus();
  press(*grid->tile("a"), Qt::Key_Space);
  EXPECT_EQ(session->postID(), "a");
  grid->setShowsKeyboardFocus(true);
  EXPECT_TRUE(grid->tile("b")->focusRingShown());
}

TEST_F(PostGridTest, FocusGoesBackToTheClosedPostsTile) {
  // Accessibility runs as it does for a reader; the handler stands in for
  // the reader, which hears the focus events.
  QAccessible::setActive(true);
  // Stays installed for the whole process until it is taken out again at the end of this test.
  QAccessible::installUpdateHandler([](QAccessibleEvent* event) {
    if (event->type() == QAccessible::Focus && event->object()) {
      accessibleFocusLog.push_back(event->object()->objectName().toStdString());
    }
  });
  struct Case {
    const char* name;
    bool reader;
    bool reloadedWithout;
    bool openAnother;
    bool focused;
  };
  const std::vector<Case> cases = {
      {"closed", false, false, false, true},
      {"closed with a reader", true, false, false, true},
      {"post gone from the list", false, true, false, false},
      {"another post opened", false, false, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    accessibleFocusLog.clear();
    // Each case starts from a new session, so no open post or list carries over. The previous
    // round's grid was destroyed at the end of its loop body, before the session it was built on
    // is replaced here.
    session = std::make_unique<WorksSession>(provider, clock);
    session->configure(signedIn(), "en");
    session->setSection(WorksSection::posts);
    loadPosts(fixture::posts(numbered("p", 30)));
    // The flag is copied into the function because context belongs to the fixture and outlives the
    // local list of cases.
    context.screenReader = [reader = c.reader] { return reader; };
    auto grid = makeGrid();
    QApplication::setActiveWindow(&window);
    session->show(WorksPreview::post("p25"));
    settle();
    // Focus is put elsewhere first, so finding it on p25 afterwards shows that closing the post
    // moved it there.
    grid->tile("p0")->setFocus();
    if (c.reloadedWithout) loadPosts(fixture::posts(numbered("q", 5)));
    session->closePreview();
    // Opened before the event loop runs again, so a return of focus still pending from the close
    // must not take effect.
    if (c.openAnother) session->show(WorksPreview::post("p3"));
    settle();
    PostTile* tile = grid->tile("p25");
    EXPECT_EQ(tile != nullptr && tile->hasFocus(), c.focused);
    const bool spoken =
        !accessibleFocusLog.empty() && accessibleFocusLog.back() == "works.post.p25";
    // The reader hears focus events only where the platform has an
    // accessibility bridge (not on the offscreen platform).
    if (QAccessible::isActive()) {
      EXPECT_EQ(spoken, c.focused && c.reader);
    }
  }
  QAccessible::installUpdateHandler(nullptr);
  QAccessible::setActive(false);
}

TEST_F(PostGridTest, ScrollPositionKeptInThePager) {
  loadPosts(fixture::posts(numbered("p", 60)));
  std::optional<std::string> top;
  {
    // The first grid is destroyed at the end of this block, so the second can learn the position
    // from the session alone.
    auto grid = makeGrid();
    auto* bar = grid->grid()->verticalScrollBar();
    bar->setValue(bar->maximum() / 2);
    top = grid->grid()->topID();
    ASSERT_TRUE(top);
    EXPECT_EQ(session->posts().scrollID(), top);
  }
  auto again = makeGrid();
  EXPECT_EQ(again->grid()->topID(), top);
}

// Offline, the list's message wraps to the width the grid gives it, in each
// language, from a wide list down to one narrower than a window allows: all
// its lines show (a Portuguese one lost its second line, cut without an
// ellipsis).
TEST_F(PostGridTest, TheOfflineMessageShowsWholeInEveryLanguageAtEveryWidth) {
  session->load(true);
  settle();
  // Fails the newest call, so the load must have reached the provider by now: with no calls, the
  // unsigned index would wrap around.
  provider.fail(provider.calls.size() - 1,
                engine_bridge::APIError(engine_bridge::APIError::Kind::network));
  QDir().mkpath(KELBO_SCREENSHOTS);
  for (const char* language : design::testing::kCutTextLanguages) {
    SCOPED_TRACE(language);
    strings->select(QString::fromLatin1(language));
    // The failed load stays in the session, so a new grid in each language shows the error row
    // without another request.
    auto grid = makeGrid();
    ASSERT_EQ(grid->footer()->row(), WorksFooter::Row::error);
    EXPECT_EQ(grid->footer()->message()->text(), text(CopyKey::networkError));
    for (int width = 900; width >= 240; width -= 20) {
      SCOPED_TRACE(width);
      grid->resize(width, 600);
      settle();
      design::testing::expectNoLineCut(*grid->footer()->message(), grid->grid()->widget());
    }
    // The loop leaves the grid 240 wide, so it gets an ordinary size again before its picture is
    // saved.
    grid->resize(560, 300);
    settle();
    grid->grab().save(QString(KELBO_SCREENSHOTS) + "/my-posts-offline-" + language + ".png");
  }
}

}  // namespace
}  // namespace works::testing
