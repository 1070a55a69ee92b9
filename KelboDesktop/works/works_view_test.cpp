/*
 * Drives the page through its session and through clicks and keys, and checks both the session's
 * state and the widgets that result. Showing the view makes it request a list from the held
 * provider; the test answers the latest call by hand and then looks at the page. settle() runs the
 * event loop in between, which is needed because the page follows a preview change on a later
 * turn.
 */
#include "works/works_view.h"

#include <QDialog>
#include <QPointer>

#include "design/controls/content_change.h"
#include "design/controls/controls_test_support.h"
#include "design/controls/keyboard_focus_input.h"
#include "design/controls/page_scaffold.h"
#include "design/controls/segmented_control.h"
#include "works/creation_detail_view.h"
#include "works/creation_list.h"
#include "works/post_detail_view.h"
#include "works/post_grid.h"
#include "works/works_view_test_support.h"

namespace works::testing {
namespace {

// Tests hold the view in a local variable, so it is destroyed before the fixture's session, window
// and sounds, to which it keeps references.
class WorksViewTest : public WorksPageTest {
 protected:
  std::unique_ptr<WorksView> makeView() {
    auto view = std::make_unique<WorksView>(
        *session, [this](bool on) { sounds.push_back(on); }, context, &window);
    view->resize(900, 700);
    window.show();
    QApplication::setActiveWindow(&window);
    // window.show() already shows a child made before it. A test that makes a second view finds
    // the window visible, and that view appears only through this call.
    view->show();
    settle();
    return view;
  }
  size_t callsOf(const std::string& operation) const {
    size_t count = 0;
    // Counting calls by operation name lets a test tell one entry into a section from a repeated
    // one.
    for (const auto& call : provider.calls) count += call->operation == operation ? 1 : 0;
    return count;
  }
  WorkCreation loadedCreation() {
    // Answers the latest call, which must be the creations request, so the view has to be shown in
    // the creations section first.
    answerCreations(fixture::creations({"a", "b"}));
    return session->creations().items().front();
  }

  std::vector<bool> sounds;
};

TEST_F(WorksViewTest, IdentifiersAndAppearanceEntersTheSection) {
  auto view = makeView();
  EXPECT_EQ(view->sectionPicker()->objectName(), "works.section");
  EXPECT_LE(view->sectionPicker()->maximumWidth(), WorksView::kPickerWidth);
  EXPECT_EQ(view->sectionButton(WorksSection::creations)->text(), text(CopyKey::myCreations));
  EXPECT_EQ(view->sectionButton(WorksSection::posts)->text(), text(CopyKey::myPosts));
  EXPECT_TRUE(view->sectionButton(WorksSection::creations)->isChecked());
  // The design kit's segmented picker, its two segments alike.
  ASSERT_NE(qobject_cast<design::KelboSegmentedControl*>(view->sectionPicker()), nullptr);
  EXPECT_EQ(view->sectionButton(WorksSection::creations)->width(),
            view->sectionButton(WorksSection::posts)->width());
  // The constructor does not enter the section; this one request comes from the show event.
  EXPECT_EQ(callsOf("creations"), 1u);
  ASSERT_NE(view->findChild<QWidget*>("works.filter.0"), nullptr);
}

TEST_F(WorksViewTest, SectionChangesCloseThePreviewAndEnterOnce) {
  auto view = makeView();
  const WorkCreation creation = loadedCreation();
  session->show(WorksPreview::creation(creation));
  settle();
  ASSERT_NE(view->creationSheet(), nullptr);

  // Takes the user's whole path: the segment writes to the session, whose signal makes the page
  // close the sheet and enter the posts section.
  view->sectionButton(WorksSection::posts)->click();
  settle();
  EXPECT_EQ(session->preview(), std::nullopt);
  EXPECT_EQ(view->creationSheet(), nullptr);
  EXPECT_EQ(callsOf("posts"), 1u);
  EXPECT_TRUE(view->postGrid()->isVisibleTo(view.get()));
  EXPECT_FALSE(view->creationList()->isVisibleTo(view.get()));

  answerPosts(fixture::posts({"p1", "p2"}));
  session->show(WorksPreview::post("p1"));
  settle();
  // The same section again changes nothing.
  session->setSection(WorksSection::posts);
  settle();
  // A second entry into the section would have closed the post and requested the posts again.
  EXPECT_EQ(session->postID(), "p1");
  EXPECT_EQ(callsOf("posts"), 1u);

  session->setSection(WorksSection::creations);
  settle();
  EXPECT_EQ(session->preview(), std::nullopt);
  EXPECT_EQ(view->postDetail(), nullptr);
}

TEST_F(WorksViewTest, SheetIsAFramelessWindowModalDialogCentredOnTheWindow) {
  auto view = makeView();
  session->show(WorksPreview::creation(loadedCreation()));
  settle();
  QDialog* sheet = view->creationSheet();
  ASSERT_NE(sheet, nullptr);
  EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
  // Its own heading and close button are the only ones it shows.
  EXPECT_TRUE(sheet->windowFlags().testFlag(Qt::FramelessWindowHint));
  EXPECT_EQ(sheet->parentWidget(), &window);
  EXPECT_TRUE(sheet->isVisible());
  // Halving whole numbers can shift each axis by one pixel. With an even width of 488 the left
  // edge is the centre minus 244, and the sheet's own centre lies 243 further right, one pixel
  // short. Two axes give at most 2.
  EXPECT_LE((sheet->geometry().center() - window.geometry().center()).manhattanLength(), 2);
  // It goes where the window goes.
  window.move(window.pos() + QPoint(40, 30));
  settle();
  EXPECT_LE((sheet->geometry().center() - window.geometry().center()).manhattanLength(), 2);
  // The artwork's side follows the page's size: 700 − 144.
  EXPECT_EQ(CreationDetailView::side(QSizeF(view->size())), 440);
  EXPECT_EQ(view->creationDetail()->sizeHint().width(), 488);
}

// The view's close callback and the dialog's finished signal both lead to closePreview(), so the
// count shows that one key press closes the preview a single time.
TEST_F(WorksViewTest, EscapeClosesTheSheetOnce) {
  auto view = makeView();
  session->show(WorksPreview::creation(loadedCreation()));
  settle();
  int closes = 0;
  QObject::connect(session.get(), &WorksSession::previewChanged, view.get(), [&closes, this] {
    // Counts only signals that leave no preview, so other changes do not add to the result.
    if (!session->preview()) ++closes;
  });
  QDialog* sheet = view->creationSheet();
  QApplication::setActiveWindow(sheet);
  press(*view->creationDetail(), Qt::Key_Escape);
  EXPECT_EQ(closes, 1);
  EXPECT_EQ(view->creationSheet(), nullptr);
}

TEST_F(WorksViewTest, PlatformDismissalClosesOnlyAStillOpenCreation) {
  struct Case {
    const char* name;
    bool postOpened;
  };
  for (const auto& c : {Case{"creation still open", false}, Case{"post opened since", true}}) {
    SCOPED_TRACE(c.name);
    // Each round gets a new session, configured again because the fixture's constructor only did
    // so for the first. The previous round's view is gone by then, so nothing still refers to the
    // session being replaced.
    session = std::make_unique<WorksSession>(provider, clock);
    session->configure(signedIn(), "en");
    auto view = makeView();
    session->show(WorksPreview::creation(loadedCreation()));
    settle();
    // The sheet is deleted during the test, and this pointer turns null instead of dangling.
    QPointer<QDialog> sheet = view->creationSheet();
    ASSERT_TRUE(sheet);
    if (c.postOpened) {
      // The post opens first; the sheet's own dismissal arrives after.
      session->show(WorksPreview::post("p1"));
    }
    // No settle() comes between opening the post and this call. followPreview() is still queued,
    // so the creation's sheet is still there to be dismissed while the session already holds the
    // post.
    sheet->reject();
    settle();
    if (c.postOpened) {
      EXPECT_EQ(session->postID(), "p1");
    } else {
      EXPECT_EQ(session->preview(), std::nullopt);
    }
  }
}

TEST_F(WorksViewTest, PostDetailCoversTheLiveListAndSlides) {
  // Set before the view is made, so the page starts in the posts section without a section change.
  session->setSection(WorksSection::posts);
  for (const bool reduce : {false, true}) {
    SCOPED_TRACE(reduce);
    design::testing::ScopedAccessibility settings({reduce, false, false});
    // The slides stand still where they start: a loaded machine may take
    // longer than a slide to settle the events.
    design::testing::SteppedAnimationDriver stillTime;
    auto view = makeView();
    // The session outlives the first round's view, so the second round finds the posts loaded and
    // has no list to answer.
    if (session->posts().items().empty()) answerPosts(fixture::posts({"p1", "p2"}));
    session->show(WorksPreview::post("p1"));
    settle();
    ASSERT_NE(view->postDetail(), nullptr);
    EXPECT_EQ(view->postDetail()->postID(), "p1");
    EXPECT_FALSE(view->scaffold()->isVisibleTo(view.get()));
    EXPECT_FALSE(view->scaffold()->isEnabled());
    // With animation time standing still the offset remains at its starting value: 12 to the right
    // for the post, and below -12 for the returning list. Under reduced motion both are 0.
    EXPECT_EQ(view->postChange()->offset(), reduce ? 0 : WorksView::kSlide);
    session->closePreview();
    settle();
    EXPECT_EQ(view->postDetail(), nullptr);
    EXPECT_TRUE(view->scaffold()->isVisibleTo(view.get()));
    EXPECT_EQ(view->postChange()->offset(), reduce ? 0 : -WorksView::kSlide);
  }
}

TEST_F(WorksViewTest, RetryKeepsThePostPage) {
  session->setSection(WorksSection::posts);
  auto view = makeView();
  answerPosts(fixture::posts({"p1"}));
  session->show(WorksPreview::post("p1"));
  settle();
  QPointer<PostDetailView> page = view->postDetail();
  ASSERT_TRUE(page);
  // The entrance wait runs on the virtual clock, so it ends only when the test moves the time on.
  clock.advance(1s);
  settle();
  ASSERT_TRUE(page->entered());
  // The last call is the open post page's request, as the list was answered before the post was
  // opened.
  provider.fail(provider.calls.size() - 1,
                engine_bridge::APIError(engine_bridge::APIError::Kind::network));
  ASSERT_EQ(page->shows(), PostDetailView::Shows::error);
  page->retryButton()->click();
  settle();
  // A page rebuilt by the retry would be a different object and would have to go through its
  // entrance again.
  EXPECT_EQ(view->postDetail(), page.data());
  EXPECT_TRUE(page->entered());
  EXPECT_EQ(page->shows(), PostDetailView::Shows::post);
}

TEST_F(WorksViewTest, KeyboardFocusInputOnlyInThePostsSection) {
  auto view = makeView();
  EXPECT_EQ(view->keyboardFocusInput(), nullptr);
  session->setSection(WorksSection::posts);
  settle();
  ASSERT_NE(view->keyboardFocusInput(), nullptr);
  EXPECT_TRUE(view->showsKeyboardFocus());
  // The click goes to the picker and still hides the rings, so the input notices clicks on other
  // widgets of the page.
  QTest::mouseClick(view->sectionPicker(), Qt::LeftButton, {}, QPoint(1, 1));
  settle();
  EXPECT_FALSE(view->showsKeyboardFocus());
  session->setSection(WorksSection::creations);
  settle();
  EXPECT_EQ(view->keyboardFocusInput(), nullptr);
  session->setSection(WorksSection::posts);
  settle();
  // This is a new input object, yet the rings stay hidden, because the page keeps the setting and
  // the input only reads and writes it.
  EXPECT_FALSE(view->showsKeyboardFocus());
  // A modifier key on its own is enough to bring the rings back.
  press(*view, Qt::Key_Shift);
  EXPECT_TRUE(view->showsKeyboardFocus());
}

TEST_F(WorksViewTest, DisappearingClosesThePreviewAndSilences) {
  auto view = makeView();
  session->show(WorksPreview::creation(loadedCreation()));
  settle();
  // Drops reports made while the sheet opened, so what follows comes from hiding the page.
  sounds.clear();
  view->hide();
  settle();
  EXPECT_EQ(session->preview(), std::nullopt);
  ASSERT_FALSE(sounds.empty());
  // Only the last report is checked, since closing views may send their own before it.
  EXPECT_EQ(sounds.back(), false);
}

}  // namespace
}  // namespace works::testing
