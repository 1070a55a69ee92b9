/*
 * Drives a creation list in a window from a session whose answers the tests hand over themselves,
 * then checks the chips, cards, scroll position and footer that result. A load is started first
 * and its answer given afterwards, so a test decides when cards appear. State is read from both
 * the session and the widgets, because each can change the other. The last test uses a fixture
 * with an image service instead, to count which pictures a long list asks for.
 */
#include "works/creation_list.h"

#include <QScrollBar>

#include "design/controls/controls_test_support.h"
#include "design/controls/limited_text.h"
#include "works/work_images_test_fixture.h"
#include "works/works_flow_grid.h"
#include "works/works_footer.h"
#include "works/works_view_test_support.h"

namespace works::testing {
namespace {

class CreationListTest : public WorksPageTest {
 protected:
  std::unique_ptr<CreationList> makeList() {
    auto list = std::make_unique<CreationList>(*session, context, &window);
    list->resize(604, 600);
    window.show();
    list->show();
    settle();
    return list;
  }
  // Puts the filter's raw value into the ids, so cards of different lists can't be confused: the
  // first outfits card has the identity "1:f2-0". The filter stays selected afterwards.
  void loadCreations(CreationFilter filter, int count) {
    session->selectFilter(filter);
    session->load(true);
    auto page = fixture::creations(numbered("f" + std::to_string(rawValue(filter)) + "-", count));
    answerCreations(std::move(page));
  }
  // The cast relies on the list filling its grid with CreationCard widgets; a null card stays
  // null, so callers can test for it.
  static CreationCard* cardOf(CreationList& list, const std::string& identity) {
    return static_cast<CreationCard*>(list.grid()->card(identity));
  }
};

TEST_F(CreationListTest, ChipsInOrderWithIdentifiersAndOneSelected) {
  auto list = makeList();
  const std::vector<std::pair<CreationFilter, QString>> chips = {
      {CreationFilter::all, "works.filter.0"},
      {CreationFilter::actions, "works.filter.1"},
      {CreationFilter::outfits, "works.filter.2"}};
  // Starts below zero so that a first chip at x 0 still passes the strict comparison.
  int previousX = -1;
  for (const auto& [filter, name] : chips) {
    auto* chip = list->filterRow()->chip(filter);
    EXPECT_EQ(chip->objectName(), name);
    EXPECT_EQ(chip->text(), text(copy(filter)));
    EXPECT_GT(chip->x(), previousX);
    previousX = chip->x();
  }
  for (const auto& [selected, ignored] : chips) {
    session->selectFilter(selected);
    settle();
    for (const auto& [filter, name] : chips) {
      EXPECT_EQ(list->filterRow()->chip(filter)->accessibleSelected(), filter == selected) << name;
    }
  }
  // A click selects through the session.
  list->filterRow()->chip(CreationFilter::actions)->click();
  // Checked without settling: the click has to reach the session synchronously.
  EXPECT_EQ(session->filter(), CreationFilter::actions);
}

TEST_F(CreationListTest, HighlightGlidesUnlessMotionIsReduced) {
  auto list = makeList();
  for (const bool reduce : {false, true}) {
    SCOPED_TRACE(reduce);
    design::testing::ScopedAccessibility settings({reduce, false, false});
    // The two passes choose different filters, so the second also has a distance to cover. It may
    // begin while the first glide is still running, and reduced motion must end that at once.
    // Nothing settles before the check, since a finished glide would look like none.
    session->selectFilter(reduce ? CreationFilter::all : CreationFilter::outfits);
    EXPECT_EQ(list->filterRow()->isGliding(), !reduce);
    const auto* target = list->filterRow()->chip(session->filter());
    if (reduce) {
      EXPECT_EQ(list->filterRow()->highlight().x(), target->x());
    }
  }
}

TEST_F(CreationListTest, CardTitlesAndKinds) {
  struct Case {
    WorkCreation creation;
    QString title;
    CopyKey kind;
  };
  // A missing name gets the fallback text, while an empty name is kept as an empty title. Types 0,
  // 2 and 7 show that whatever isn't 1 counts as an outfit.
  const std::vector<Case> cases = {
      {namedCreation("a", 1, "Dance"), "Dance", CopyKey::worksAction},
      {namedCreation("b", 2, std::nullopt), text(CopyKey::myCreations), CopyKey::worksOutfit},
      {namedCreation("c", 0, ""), "", CopyKey::worksOutfit},
      {namedCreation("d", 7, "New kind"), "New kind", CopyKey::worksOutfit},
  };
  auto list = makeList();
  session->load(true);
  WorksPage<WorkCreation> page;
  for (const auto& c : cases) page.items.push_back(c.creation);
  answerCreations(page);
  for (const auto& c : cases) {
    auto* card = cardOf(*list, c.creation.identity());
    ASSERT_NE(card, nullptr) << c.creation.id;
    EXPECT_EQ(card->title(), c.title);
    EXPECT_EQ(card->kind(), text(c.kind));
  }
  // A card opens its creation's sheet through the session.
  cardOf(*list, cases[0].creation.identity())->click();
  ASSERT_TRUE(session->preview() && session->preview()->creation());
  EXPECT_EQ(session->preview()->creation()->id, "a");
}

// People name their works with emoji: a title draws them in colour, where
// a title without one draws none.
TEST_F(CreationListTest, AnEmojiInATitleDrawsInColour) {
  auto list = makeList();
  session->load(true);
  WorksPage<WorkCreation> page;
  page.items = {namedCreation("plain", 1, "First walk"),
                namedCreation("emoji", 1, "First walk \U0001F415")};
  answerCreations(page);
  const auto titleColours = [&](const std::string& identity) {
    CreationCard* card = cardOf(*list, page.items[identity == "emoji" ? 1 : 0].identity());
    EXPECT_NE(card, nullptr);
    // A card holds a kind label besides its title, so the title is found by its text. It is
    // rendered alone on white to keep the thumbnail's colours out of the count.
    for (design::LimitedText* text : card->findChildren<design::LimitedText*>()) {
      if (text->text() == card->title()) {
        return design::testing::colourfulPixels(design::testing::render(*text, Qt::white));
      }
    }
    // The explicit failure matters for the plain card, whose expected count of 0 would otherwise
    // also be met by a title that was never found.
    ADD_FAILURE() << "no title in " << identity;
    return 0;
  };
  EXPECT_EQ(titleColours("plain"), 0);
  EXPECT_GT(titleColours("emoji"), 20);
}

TEST_F(CreationListTest, ScrollPositionKeptPerFilter) {
  auto list = makeList();
  loadCreations(CreationFilter::actions, 60);
  auto* grid = list->grid();
  // Half the range puts a card other than the first at the top, so a reset to the start can't pass
  // for a kept position.
  grid->verticalScrollBar()->setValue(grid->verticalScrollBar()->maximum() / 2);
  const auto top = grid->topID();
  ASSERT_TRUE(top);
  EXPECT_EQ(session->creations(CreationFilter::actions).scrollID(), top);

  loadCreations(CreationFilter::outfits, 60);
  // A filter never shown before starts at its first card.
  EXPECT_EQ(grid->topID(), "1:f2-0");
  // No load is needed here, as the session still holds the actions list. The stored id must also
  // survive the switch itself, during which the grid scrolls without the user.
  session->selectFilter(CreationFilter::actions);
  EXPECT_EQ(grid->topID(), top);
  EXPECT_EQ(session->creations(CreationFilter::actions).scrollID(), top);
}

TEST_F(CreationListTest, LateReportOfTheOldFilterIsIgnored) {
  loadCreations(CreationFilter::outfits, 40);
  // Stored before any list exists, so the value can't come from a scroll of the grid.
  session->creations(CreationFilter::outfits).setScrollID("1:f2-20");
  loadCreations(CreationFilter::actions, 60);
  session->selectFilter(CreationFilter::actions);
  // Runs before the list hears of the change: the grid still shows the
  // actions list when it reports a scroll.
  CreationList* seen = nullptr;
  QObject::connect(session.get(), &WorksSession::filterChanged, &window, [&seen] {
    if (seen) seen->grid()->verticalScrollBar()->setValue(800);
  });
  // Built after the connection above because Qt calls slots in the order they were connected. The
  // scroll to 800 therefore happens when the session already says outfits but the grid still holds
  // actions cards; storing that top card would overwrite "1:f2-20".
  auto list = makeList();
  seen = list.get();
  session->selectFilter(CreationFilter::outfits);
  EXPECT_EQ(session->creations(CreationFilter::outfits).scrollID(), "1:f2-20");
  EXPECT_EQ(list->grid()->topID(), "1:f2-20");
}

TEST_F(CreationListTest, FooterLoadsTheNextPageOnlyWhenAsked) {
  auto list = makeList();
  session->load(true);
  answerCreations(fixture::creations(numbered("a", 20), "c1"));
  // Counted after the first page has arrived, so a further call can come only from the scroll or
  // the button.
  const size_t calls = provider.calls.size();
  auto* bar = list->grid()->verticalScrollBar();
  bar->setValue(bar->maximum());
  settle();
  EXPECT_EQ(provider.calls.size(), calls);
  ASSERT_EQ(list->footer()->row(), WorksFooter::Row::more);
  list->footer()->moreButton()->click();
  settle();
  ASSERT_EQ(provider.calls.size(), calls + 1);
  EXPECT_EQ(provider.calls.back()->cursor, "c1");
}

class LazyGridTest : public WorkImagesTest {
 protected:
  testing_support::SettleOnExit settleOnExit;
};

// The cards of a long list exist only around what shows, and only they
// ask for their pictures.
TEST_F(LazyGridTest, TwoHundredCreationsBuildOnlyTheRowsNearTheViewport) {
  platform::async::VirtualClock clock{1000s};
  fixture::HeldWorks provider;
  WorksSession session(provider, clock);
  session.configure(signedIn(), "en");
  auto loader = makeLoader();
  WorksViewContext context;
  context.loader = &loader;
  QWidget window;
  window.resize(604, 600);
  // Declared after the session, loader and window, and so destroyed before them. That keeps its
  // references valid and takes it out of the window's children before the window deletes those.
  CreationList list(session, context, &window);
  list.resize(604, 600);
  window.show();
  session.load(true);
  settle();
  WorksPage<WorkCreation> page;
  for (int index = 0; index < 200; ++index) {
    WorkCreation creation = fixture::creation("c" + std::to_string(index));
    // Each creation gets its own path under /lazy/, which lets the requests be counted by prefix.
    creation.preview_media =
        WorkCreation::Media{source("/lazy/" + std::to_string(index) + ".png").toStdString(),
                            std::nullopt, std::nullopt};
    page.items.push_back(creation);
  }
  provider.answer(0, page);

  auto* grid = list.grid();
  const int columns = grid->columnCount();
  ASSERT_EQ(columns, 2);
  const int rowHeight = CreationCard::heightFor(static_cast<int>(grid->columnWidth())) + 24;
  // Visible rows and one screen below.
  const int nearRows = 3 * grid->viewport()->height() / rowHeight + 2;
  // The bound is three viewport heights of rows plus two for rounding and rows cut at the edges. A
  // viewport of 600 with rows of 300 would give 3 * 600 / 300 + 2 = 8 rows, or 16 cards.
  const int limit = nearRows * columns;
  const auto requested = [] {
    int count = 0;
    for (const auto& request : service_->requests()) {
      if (request.path.rfind("/lazy/", 0) == 0) ++count;
    }
    return count;
  };
  for (int step = 0; step <= 10; ++step) {
    auto* bar = grid->verticalScrollBar();
    // Multiplying before dividing makes step 10 land exactly on the maximum. The maximum is read
    // anew at each step.
    bar->setValue(bar->maximum() * step / 10);
    settle();
    EXPECT_LE(grid->cardWidgetCount(), limit) << step;
    for (QWidget* card : grid->shownCards()) {
      // Card geometry is in content coordinates; subtracting the scroll value makes it relative to
      // the viewport's top.
      const QRect shown = card->geometry().translated(0, -bar->value());
      EXPECT_LT(std::abs(shown.center().y()), 2 * grid->viewport()->height() + rowHeight);
    }
  }
  ASSERT_TRUE(testing_support::runUntil(
      [&] { return loader.pool().active() == 0 && loader.pool().waiting() == 0; }));
  // Ten steps over 100 rows see about half of them, never all 200.
  EXPECT_LT(requested(), 200);
  // Without this, the upper bound would also hold if no picture were ever requested.
  EXPECT_GT(requested(), 0);
}

}  // namespace
}  // namespace works::testing
