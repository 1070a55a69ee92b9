/*
 * Checks the widgets that show an update: a glyph, a card, a sidebar entry and a check button with
 * popovers, and a host for a sheet. In the widget tests, a state reported by the scripted provider
 * travels through the session to the placed widgets, whose texts, visibility and geometry are then
 * read back. Clicks go the other way, through the session into the provider's log. A widget holds
 * on to the session it was built with, so a test that needs another session makes it before
 * placing widgets. Some tests also write pictures into the screenshot folder while they check the
 * layout.
 */
#include "update/update_views.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QEnterEvent>
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QProgressBar>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <unicode/brkiter.h>

#include <filesystem>
#include <memory>
#include <set>

#include "build_paths.h"
#include "design/app_localization.h"
#include "design/controls/shown_text_test_support.h"
#include "design/line_starts_test_support.h"
#include "design/ui_environment.h"
#include "testing/event_loop.h"
#include "update/scripted_update_provider.h"

namespace update {
namespace {

using design::CopyKey;
using testing::ScriptedUpdateProvider;

// The first string is what the card's version line shows, as "KELBO 2.4.0". The notes hold three
// lines, few enough that a test about scrolling has to add its own.
const UpdateRelease kReleaseWithNotes{
    "2.4.0", "240",
    "Pets now remember where they napped.\nSmoother walking on "
    "high-resolution displays.\nFixes a rare crash when waking from sleep."};

// Leaving out the release gives the one with notes, so a state without a release must pass {} for
// it. The other defaults mean no known progress, no failure and nothing to cancel.
UpdateState stateOf(UpdatePhase phase, std::optional<UpdateRelease> release = kReleaseWithNotes,
                    std::optional<double> progress = {}, std::optional<UpdateFailure> failure = {},
                    bool canCancel = false) {
  return {phase, std::move(release), progress, failure, canCancel};
}

// Sets the desktop's reduce-motion setting for one scope.
struct ReducedMotion {
  explicit ReducedMotion(bool on = true) {
    design::Accessibility::shared().setSettings({.reduceMotion = on});
  }
  // Puts back the default settings, not the ones found at construction. If two of these were
  // nested, the end of the inner one would also end the outer one's effect.
  ~ReducedMotion() { design::Accessibility::shared().setSettings({}); }
};

// A main window with the shipped English texts in its environment, and a
// session over a scripted provider.
class UpdateViewsTest : public ::testing::Test {
 protected:
  // The language callback answers only "en", so the first texts don't depend on the machine. The
  // environment keeps a pointer to strings_, which therefore has to be built before the window and
  // outlive it.
  UpdateViewsTest()
      : strings_(nullptr, std::filesystem::path(KELBO_RESOURCES),
                 [] { return std::vector<std::string>{"en"}; }),
        window_(std::make_unique<QWidget>()),
        layout_(new QVBoxLayout(window_.get())) {
    design::UiEnvironment::install(*window_, {.strings = &strings_});
    window_->resize(800, 600);
    window_->move(0, 0);
    start(stateOf(UpdatePhase::idle, {}));
  }
  // Deletes the widgets while the session and the texts they refer to still exist, then runs the
  // event loop so that work left over from their deletion finishes inside this test.
  ~UpdateViewsTest() override {
    window_.reset();
    testing_support::settle();
  }

  // Replaces provider and session together. Widgets placed earlier would keep a reference to the
  // destroyed session, so a test calls this before place().
  void start(UpdateState state) {
    provider_ = std::make_shared<ScriptedUpdateProvider>(std::move(state));
    session_ = std::make_unique<UpdateSession>(provider_);
  }
  // The layout hands the view to the window, which then owns it, and the returned pointer is only
  // borrowed. Showing the window and settling gives the view its real geometry before a test
  // measures or clicks it.
  template <typename View>
  View* place(View* view) {
    layout_->addWidget(view);
    window_->show();
    testing_support::settle();
    return view;
  }
  // Looks the key up in the language selected at the time of the call, so after strings_.select()
  // the same key gives the new expected text.
  QString text(CopyKey key) const { return strings_.text(key); }

  // Declared first and so destroyed last: the window's environment points to it.
  design::AppLocalization strings_;
  std::shared_ptr<ScriptedUpdateProvider> provider_;
  std::unique_ptr<UpdateSession> session_;
  std::unique_ptr<QWidget> window_;
  QVBoxLayout* layout_;
};

// Title and sidebar use the same key in each phase but ready, where the title says that the update
// is ready and the sidebar names the action, restart.
TEST(UpdateViewTexts, PhaseAndFailureKeys) {
  const std::vector<std::tuple<UpdatePhase, CopyKey, CopyKey>> phases{
      {UpdatePhase::disabled, CopyKey::updateDisabled, CopyKey::updateDisabled},
      {UpdatePhase::idle, CopyKey::updateCheck, CopyKey::updateCheck},
      {UpdatePhase::checking, CopyKey::updateChecking, CopyKey::updateChecking},
      {UpdatePhase::available, CopyKey::updateAvailable, CopyKey::updateAvailable},
      {UpdatePhase::downloading, CopyKey::updateDownloading, CopyKey::updateDownloading},
      {UpdatePhase::preparing, CopyKey::updatePreparing, CopyKey::updatePreparing},
      {UpdatePhase::ready, CopyKey::updateReady, CopyKey::updateRestart},
      {UpdatePhase::restarting, CopyKey::updateRestarting, CopyKey::updateRestarting},
      {UpdatePhase::current, CopyKey::updateCurrent, CopyKey::updateCurrent},
      {UpdatePhase::failed, CopyKey::updateFailed, CopyKey::updateFailed},
  };
  for (const auto& [phase, title, sidebar] : phases) {
    EXPECT_EQ(titleKey(phase), title) << app_base::rawValue(phase);
    EXPECT_EQ(sidebarKey(phase), sidebar) << app_base::rawValue(phase);
  }
  EXPECT_EQ(failureKey(UpdateFailure::network), CopyKey::updateNetworkError);
  EXPECT_EQ(failureKey(UpdateFailure::verification), CopyKey::updateVerificationError);
  EXPECT_EQ(failureKey(UpdateFailure::storage), CopyKey::updateStorageError);
  EXPECT_EQ(failureKey(UpdateFailure::installation), CopyKey::updateInstallError);
  // A configuration failure has no message of its own and shares the one for installation.
  EXPECT_EQ(failureKey(UpdateFailure::configuration), CopyKey::updateInstallError);
}

// A ring needs both the downloading phase and a known progress. Downloading without a progress
// gives a spinner, and so does preparing at 0.4, because its progress doesn't count here.
TEST(UpdateGlyphTest, KindFollowsPhaseAndProgress) {
  const std::vector<std::pair<UpdateState, UpdateGlyphKind>> cases{
      {stateOf(UpdatePhase::downloading, kReleaseWithNotes, 0.4), UpdateGlyphKind::ring},
      {stateOf(UpdatePhase::downloading), UpdateGlyphKind::spinner},
      {stateOf(UpdatePhase::preparing, kReleaseWithNotes, 0.4), UpdateGlyphKind::spinner},
      {stateOf(UpdatePhase::checking), UpdateGlyphKind::spinner},
      {stateOf(UpdatePhase::restarting), UpdateGlyphKind::spinner},
      {stateOf(UpdatePhase::ready), UpdateGlyphKind::symbol},
      {stateOf(UpdatePhase::failed), UpdateGlyphKind::symbol},
      {stateOf(UpdatePhase::available), UpdateGlyphKind::symbol},
  };
  for (const auto& [state, kind] : cases) {
    EXPECT_EQ(UpdateGlyph::kindOf(state), kind) << app_base::rawValue(state.phase);
  }
  UpdateGlyph glyph;
  // The symbol differs within the symbol kind: ready has its own, while failed shows the download
  // arrow.
  glyph.setState(stateOf(UpdatePhase::ready));
  EXPECT_STREQ(glyph.symbol(), "arrow.clockwise");
  glyph.setState(stateOf(UpdatePhase::failed));
  EXPECT_STREQ(glyph.symbol(), "arrow.down.circle");
}

TEST(UpdateGlyphTest, RingCoversTheProgressClockwiseFromTheTop) {
  UpdateGlyph glyph;
  glyph.setState(stateOf(UpdatePhase::downloading, kReleaseWithNotes, 0.4));
  // Four pixels to a point in each direction, so that a thin ring covers whole pixels and its
  // alpha can be read without much blur from the edges.
  QImage image(UpdateGlyph::kSide * 4, UpdateGlyph::kSide * 4, QImage::Format_ARGB32_Premultiplied);
  image.setDevicePixelRatio(4);
  image.fill(Qt::transparent);
  // Leaves out the window background. With it, the pixels around and under the ring would be
  // opaque and their alpha would say nothing about the ring.
  glyph.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
  // On the ring, 1 point in: the right side (a quarter turn) is drawn
  // strongly, the left side (three quarters) only faintly.
  const auto alphaAt = [&](double x, double y) {
    // Takes points and reads pixels: x = 19 becomes column 76.
    return qAlpha(image.pixel(int(x * 4), int(y * 4)));
  };
  // Clockwise from the top, the right side lies at 0.25 of a turn and the left side at 0.75. A
  // progress of 0.4 passes the first and stops short of the second. A ring drawn the other way
  // round would swap the two results.
  EXPECT_GT(alphaAt(19, 10), 200);
  EXPECT_LT(alphaAt(1, 10), 80);
  // The part not yet reached must still show as a faint track, so its alpha may be low but not
  // zero.
  EXPECT_GT(alphaAt(1, 10), 0);
}

TEST_F(UpdateViewsTest, CardShowsTheRowsOfEachState) {
  // One row of the table: a state and what the card must show for it. An empty optional means that
  // the row must be hidden, not just that its text is left unchecked.
  struct Case {
    const char* name;
    UpdateState state;
    CopyKey title;
    // A bar and a progress text exclude each other in the table: a known fraction gives the bar, a
    // download of unknown size gives the text.
    bool releaseRow, notes, bar;
    std::optional<CopyKey> progressText, failure;
    bool hint, cancel;
    const char* primaryName;  // "" for none, "-" for a button without identifier
    std::optional<CopyKey> primaryTitle;
  };
  // Has no notes, so the card must show the version line but hide the notes area.
  const UpdateRelease noNotes{"2.4.0", "240"};
  const std::vector<Case> cases{
      {"idle",
       stateOf(UpdatePhase::idle, {}),
       CopyKey::updateCheck,
       false,
       false,
       false,
       {},
       {},
       false,
       false,
       "",
       {}},
      {"available, cancellable",
       stateOf(UpdatePhase::available, kReleaseWithNotes, {}, {}, true),
       CopyKey::updateAvailable,
       true,
       true,
       false,
       {},
       {},
       false,
       true,
       "updates.download",
       CopyKey::updateDownload},
      {"available without notes",
       stateOf(UpdatePhase::available, noNotes),
       CopyKey::updateAvailable,
       true,
       false,
       false,
       {},
       {},
       false,
       false,
       "updates.download",
       CopyKey::updateDownload},
      {"downloading at 0.4",
       stateOf(UpdatePhase::downloading, kReleaseWithNotes, 0.4, {}, true),
       CopyKey::updateDownloading,
       true,
       true,
       true,
       {},
       {},
       false,
       true,
       "",
       {}},
      {"downloading, size unknown",
       stateOf(UpdatePhase::downloading, kReleaseWithNotes, {}, {}, true),
       CopyKey::updateDownloading,
       true,
       true,
       false,
       CopyKey::updateDownloading,
       {},
       false,
       true,
       "",
       {}},
      {"preparing",
       stateOf(UpdatePhase::preparing, kReleaseWithNotes, 0.7),
       CopyKey::updatePreparing,
       true,
       true,
       true,
       {},
       {},
       false,
       false,
       "",
       {}},
      {"ready",
       stateOf(UpdatePhase::ready),
       CopyKey::updateReady,
       true,
       true,
       false,
       {},
       {},
       true,
       false,
       "updates.restart",
       CopyKey::updateRestart},
      {"ready, restart refused",
       stateOf(UpdatePhase::ready, kReleaseWithNotes, {}, UpdateFailure::storage),
       CopyKey::updateReady,
       true,
       true,
       false,
       {},
       CopyKey::updateStorageError,
       true,
       false,
       "updates.restart",
       CopyKey::updateRestart},
      {"failed, configuration",
       stateOf(UpdatePhase::failed, {}, {}, UpdateFailure::configuration),
       CopyKey::updateFailed,
       false,
       false,
       false,
       {},
       CopyKey::updateInstallError,
       false,
       false,
       "-",
       CopyKey::retry},
      {"current",
       stateOf(UpdatePhase::current, {}),
       CopyKey::updateCurrent,
       false,
       false,
       false,
       {},
       {},
       false,
       false,
       "",
       {}},
  };
  // One card goes through all the cases in turn, so each case also checks that the rows and
  // buttons of the case before it are gone.
  auto* details = place(new UpdateDetails(*session_));
  for (const Case& c : cases) {
    provider_->report(c.state);
    SCOPED_TRACE(c.name);
    EXPECT_EQ(details->title()->text(), text(c.title));
    // isVisibleTo() asks whether the row itself is hidden within the card, whatever the state of
    // the window around it.
    EXPECT_EQ(details->versionLine()->isVisibleTo(details), c.releaseRow);
    if (c.releaseRow) {
      EXPECT_EQ(details->versionLine()->text(), "KELBO 2.4.0");
    }
    EXPECT_EQ(details->notesArea()->isVisibleTo(details), c.notes);
    EXPECT_EQ(details->progressBar()->isVisibleTo(details), c.bar);
    if (c.bar) {
      // The bar counts in thousandths: a progress of 0.4 must read 400, and 0.7 must read 700.
      // Rounding keeps a product that falls just under a whole number from being cut to the one
      // below.
      EXPECT_EQ(details->progressBar()->value(), std::lround(*c.state.progress * 1000));
    }
    EXPECT_EQ(details->progressText()->isVisibleTo(details), c.progressText.has_value());
    if (c.progressText) {
      EXPECT_EQ(details->progressText()->text(), text(*c.progressText));
    }
    EXPECT_EQ(details->failureMessage()->isVisibleTo(details), c.failure.has_value());
    if (c.failure) {
      EXPECT_EQ(details->failureMessage()->text(), text(*c.failure));
    }
    EXPECT_EQ(details->readyHint()->isVisibleTo(details), c.hint);
    EXPECT_EQ(details->cancelButton() != nullptr, c.cancel);
    // Fetched anew for each case, since the state decides whether there is a primary button at
    // all. It is null where the table has an empty name.
    QAbstractButton* primary = details->primaryButton();
    EXPECT_EQ(primary != nullptr, *c.primaryName != '\0');
    if (primary) {
      // The retry button of a failed check carries no identifier, so its object name must be
      // empty. The "-" in the table stands for that, as "" already means no button.
      EXPECT_EQ(primary->objectName(), *c.primaryName == '-' ? QString() : c.primaryName);
      EXPECT_EQ(primary->text(), text(*c.primaryTitle));
      if (c.cancel) {
        // Where both buttons exist, cancel stands to the left of the primary one.
        EXPECT_LT(details->cancelButton()->x(), primary->x());
      }
    }
  }
  EXPECT_EQ(details->closeButton()->accessibleName(), text(CopyKey::close));
}

TEST_F(UpdateViewsTest, LongNotesScrollInsideAFixedArea) {
  UpdateRelease release = kReleaseWithNotes;
  // Makes 43 lines of the three, far more than the area can show, so that the scroll bar must get
  // a range above zero.
  for (int i = 0; i < 40; ++i) release.notes += "\nAnother line of changes.";
  provider_->report(stateOf(UpdatePhase::available, release));
  auto* details = place(new UpdateDetails(*session_));
  EXPECT_EQ(details->notesArea()->height(), UpdateDetails::kNotesHeight);
  EXPECT_GT(details->notesArea()->verticalScrollBar()->maximum(), 0);
  // The window is 800 wide, so this also shows that the card keeps its own width instead of
  // stretching with the layout.
  EXPECT_EQ(details->width(), UpdateDetails::kWidth + 16);
}

TEST_F(UpdateViewsTest, CardButtonsCallTheSession) {
  auto* details = place(new UpdateDetails(*session_));
  // This state offers both buttons, so download and cancel can be clicked one after the other.
  provider_->report(stateOf(UpdatePhase::available, kReleaseWithNotes, {}, {}, true));
  details->primaryButton()->click();
  details->cancelButton()->click();
  provider_->report(stateOf(UpdatePhase::failed, kReleaseWithNotes, {}, UpdateFailure::network));
  // Set before the retry, so that the last check can tell whether the retry changed the flag.
  session_->setShowingDetails(true);
  details->primaryButton()->click();
  EXPECT_EQ(provider_->log(),
            (std::vector<std::string>{"provider.download", "provider.cancel", "provider.check"}));
  // Retry never presents.
  EXPECT_TRUE(session_->showingDetails());
}

TEST_F(UpdateViewsTest, Screenshots) {
  const QString folder = QString(KELBO_SCREENSHOTS);
  QDir().mkpath(folder);
  // Each phase change fades the rows in; shoot them at rest.
  const ReducedMotion still;
  auto* details = place(new UpdateDetails(*session_));
  const std::vector<std::pair<const char*, UpdateState>> shots{
      {"available", stateOf(UpdatePhase::available, kReleaseWithNotes, {}, {}, false)},
      {"downloading-0.4", stateOf(UpdatePhase::downloading, kReleaseWithNotes, 0.4, {}, true)},
      {"ready", stateOf(UpdatePhase::ready)},
      {"failed", stateOf(UpdatePhase::failed, kReleaseWithNotes, {}, UpdateFailure::network)},
  };
  for (const auto& [name, state] : shots) {
    provider_->report(state);
    // The rows differ from state to state, so the card takes its new preferred size before it is
    // measured and grabbed.
    details->adjustSize();
    testing_support::settle();
    // Wrapped texts must not squeeze the fixed-height notes.
    EXPECT_GE(details->height(), details->sizeHint().height()) << name;
    const QImage image = details->grab().toImage();
    ASSERT_FALSE(image.isNull());
    // The second state, for example, is saved as update-card-downloading-0.4.png.
    EXPECT_TRUE(image.save(folder + "/update-card-" + name + ".png")) << name;
  }
}

// Every phase with its texts, for the tests of how they fit.
std::vector<UpdateState> everyPhase() {
  // The states are chosen to bring out the optional rows: downloading has no progress and so shows
  // its text in place of the bar, and ready carries a failure, which adds a message above the
  // usual hint and button.
  return {stateOf(UpdatePhase::disabled, {}),
          stateOf(UpdatePhase::idle, {}),
          stateOf(UpdatePhase::checking, {}),
          stateOf(UpdatePhase::available, kReleaseWithNotes, {}, {}, true),
          stateOf(UpdatePhase::downloading, kReleaseWithNotes, {}, {}, true),
          stateOf(UpdatePhase::preparing, kReleaseWithNotes, 0.7),
          stateOf(UpdatePhase::ready, kReleaseWithNotes, {}, UpdateFailure::storage),
          stateOf(UpdatePhase::restarting),
          stateOf(UpdatePhase::current, {}),
          stateOf(UpdatePhase::failed, {}, {}, UpdateFailure::verification)};
}

// The offsets at which the words of `text` start.
std::set<qsizetype> wordStarts(const QString& text) {
  UErrorCode status = U_ZERO_ERROR;
  // The root locale serves all the languages tested, because ICU picks its word dictionaries by
  // script. The factory hands the iterator over to the caller, hence the unique_ptr.
  const std::unique_ptr<icu::BreakIterator> words(
      icu::BreakIterator::createWordInstance(icu::Locale::getRoot(), status));
  EXPECT_FALSE(U_FAILURE(status));
  words->setText(icu::UnicodeString(reinterpret_cast<const char16_t*>(text.utf16()),
                                    static_cast<int32_t>(text.size())));
  std::set<qsizetype> starts;
  // ICU reports boundaries on both sides of a space and at the end of the text too, so the set is
  // wider than the starts of words alone. The offsets count UTF-16 units, as QString positions do.
  for (int32_t at = words->first(); at != icu::BreakIterator::DONE; at = words->next()) {
    starts.insert(at);
  }
  return starts;
}

// In each language, in each phase, at the card's one width: every text
// shows all its lines, and a title breaks only between words (a Japanese
// one broke inside one, "アップデートの準備がで / きました").
TEST_F(UpdateViewsTest, CardTextsShowWholeAndTitlesBreakBetweenWordsInEveryLanguage) {
  const ReducedMotion still;
  QDir().mkpath(KELBO_SCREENSHOTS);
  auto* details = place(new UpdateDetails(*session_));
  for (const char* language : design::testing::kCutTextLanguages) {
    SCOPED_TRACE(language);
    // The card stays in place and has to take up the new language by itself.
    strings_.select(QString::fromLatin1(language));
    for (const UpdateState& state : everyPhase()) {
      SCOPED_TRACE(app_base::rawValue(state.phase));
      provider_->report(state);
      testing_support::settle();
      // Stops here if the title didn't follow the language or phase, since the checks below would
      // then measure a stale text.
      ASSERT_EQ(details->title()->text(), text(titleKey(state.phase)));
      // The cast gives the list a single element type. The title is of a class derived from
      // QLabel, and a braced list of mixed pointer types would not compile in a range-for.
      for (QLabel* label :
           {static_cast<QLabel*>(details->title()), details->versionLine(), details->progressText(),
            details->failureMessage(), details->readyHint()}) {
        // A row hidden in this phase is skipped, because its geometry needn't fit its text.
        if (label->isVisibleTo(details)) design::testing::expectNoLineCut(*label, details);
      }
      const design::WholeWordHeading& title = *details->title();
      const std::set<qsizetype> words = wordStarts(title.text());
      // Lays the shown text out again with the title's own font and width to find where its lines
      // start. These offsets are looked up among those of the plain text, so both texts must keep
      // their characters at the same positions.
      for (qsizetype start :
           design::testing::lineStarts(title.shownText(), title.font(),
                                       title.contentsRect().width(), QTextOption::WordWrap)) {
        EXPECT_TRUE(words.count(start)) << "a line starts inside a word at " << start;
      }
      if (state.phase == UpdatePhase::ready || state.phase == UpdatePhase::current) {
        const std::string_view phase = app_base::rawValue(state.phase);
        // The raw phase name is a string_view, which needn't end in a null character, so its
        // length is passed along.
        details->grab().save(QString(KELBO_SCREENSHOTS) + "/update-card-" +
                             QString::fromUtf8(phase.data(), static_cast<qsizetype>(phase.size())) +
                             "-" + language + ".png");
      }
    }
  }
}

// The card ends at its last row's foot in every phase ("Up to Date" kept a
// band under its title, of a row without buttons), and a popover keeps the
// card's height as the card shrinks.
TEST_F(UpdateViewsTest, TheCardEndsAtItsLastRowInEveryPhase) {
  const ReducedMotion still;
  provider_->report(stateOf(UpdatePhase::available));
  auto* button = place(new UpdateCheckButton(*session_));
  button->click();
  ASSERT_TRUE(button->expanded());
  UpdateDetails& details = *button->popover()->details();
  // The content is reached as the title's grandparent. Nesting the title one level deeper or
  // higher in the card would make this test measure another widget.
  QWidget& content = *details.title()->parentWidget()->parentWidget();
  for (const UpdateState& state : everyPhase()) {
    SCOPED_TRACE(app_base::rawValue(state.phase));
    provider_->report(state);
    testing_support::settle();
    int foot = 0;
    for (QWidget* leaf : content.findChildren<QWidget*>()) {
      // Only widgets without child widgets count. A container could itself include the empty band
      // this test looks for, and the foot would then seem to lie lower than the last thing shown.
      if (!leaf->isVisibleTo(&content) || !leaf->findChildren<QWidget*>().isEmpty()) continue;
      // The point just below the leaf, in the content's coordinates: a leaf 20 high at y = 30 ends
      // at 50.
      foot = std::max(foot, leaf->mapTo(&content, QPoint(0, leaf->height())).y());
    }
    EXPECT_EQ(content.height(), foot);
    // The popover must shrink as well as grow, since the phases follow one another while it stays
    // open.
    EXPECT_EQ(button->popover()->height(), details.sizeHint().height());
  }
}

TEST_F(UpdateViewsTest, SidebarEntryNeedsARelease) {
  const ReducedMotion still;
  auto* item = place(new UpdateSidebarItem(*session_));
  EXPECT_EQ(item->objectName(), "updates.sidebar");
  // Relies on the ten phases having the values 0 to 9. A new phase needs a higher bound here, or
  // it goes untested.
  for (size_t i = 0; i < 10; ++i) {
    const auto phase = static_cast<UpdatePhase>(i);
    provider_->report(stateOf(phase, {}));
    // Without a release the entry stays hidden in each phase, even in those that would show it
    // otherwise.
    EXPECT_FALSE(item->isVisible()) << app_base::rawValue(phase);
    provider_->report(stateOf(phase));
    EXPECT_EQ(item->isVisible(), stateOf(phase).showsEntry()) << app_base::rawValue(phase);
  }
  provider_->report(stateOf(UpdatePhase::ready));
  EXPECT_EQ(item->entryText(), text(CopyKey::updateRestart));
  provider_->report(stateOf(UpdatePhase::downloading, kReleaseWithNotes, 0.2));
  EXPECT_EQ(item->entryText(), text(CopyKey::updateDownloading));
}

// Where in `text` each of `lines` (as a limited text shows them, trimmed,
// the last perhaps elided) starts.
std::vector<qsizetype> shownStarts(const QString& text, const QStringList& lines) {
  std::vector<qsizetype> starts;
  qsizetype from = 0;
  for (QString line : lines) {
    // Drops the ellipsis, which stands for the cut text and isn't part of it, so that the rest of
    // the line can be found.
    if (line.endsWith(QChar(0x2026))) line.chop(1);
    // Searches from the end of the line before, so a repeated word is found in its own place: in
    // "to go to", shown as "to go" and "to", the second line starts at 6, not 0. A line that isn't
    // found gives -1, which is no word offset, so the caller's check fails.
    const qsizetype start = text.indexOf(line.trimmed(), from);
    starts.push_back(start);
    from = start + line.trimmed().size();
  }
  return starts;
}

// The entry's text, on at most two lines, is elided where a narrow sidebar
// would cut it, in every language and phase, and its lines break between
// words (the Thai "restart to update" broke as "รีสตาร์ / ตเพื่ออัปเดต").
TEST_F(UpdateViewsTest, SidebarEntryTextIsWholeOrElidedInEveryLanguage) {
  const ReducedMotion still;
  QDir().mkpath(KELBO_SCREENSHOTS);
  auto* item = place(new UpdateSidebarItem(*session_));
  for (const char* language : design::testing::kCutTextLanguages) {
    SCOPED_TRACE(language);
    strings_.select(QString::fromLatin1(language));
    for (const UpdateState& state : everyPhase()) {
      if (!state.showsEntry()) continue;
      SCOPED_TRACE(app_base::rawValue(state.phase));
      provider_->report(state);
      // From a roomy entry down to one so narrow that some texts must be elided or a long word
      // broken.
      for (int width : {210, 170, 140, 110}) {
        item->setFixedWidth(width);
        testing_support::settle();
        design::testing::expectNoLineCut(*item->entryLabel(), item);
        // Where its every word fits, no line starts inside one.
        const QString entry = item->entryText();
        const std::set<qsizetype> words = wordStarts(entry);
        const QFontMetricsF metrics(item->entryLabel()->font());
        qreal widest = 0;
        // Neighbouring offsets bound one piece of text: 0, 2 and 3 give the pieces from 0 to 2 and
        // from 2 to 3. The loop stops before the last offset, which has no next one.
        for (auto at = words.begin(); std::next(at) != words.end(); ++at) {
          widest =
              std::max(widest, metrics.horizontalAdvance(entry.mid(*at, *std::next(at) - *at)));
        }
        const QStringList lines = item->entryLabel()->shownLines();
        for (const qsizetype start : shownStarts(entry, lines)) {
          // If the widest word is wider than the label, a break inside a word can't be avoided, so
          // this width is left out of the check. The condition is the same for each line, so it
          // ends the loop at the first.
          if (widest > item->entryLabel()->width()) break;
          EXPECT_TRUE(words.count(start)) << width << ": " << lines.join(" / ").toStdString();
        }
        if (state.phase == UpdatePhase::ready && std::string(language) == "th") {
          item->grab().save(QString(KELBO_SCREENSHOTS) + "/update-sidebar-entry-th-" +
                            QString::number(width) + ".png");
        }
      }
    }
  }
}

TEST_F(UpdateViewsTest, MotionFadesTheEntryAndTheCardUnlessReduced) {
  // Each round sets the motion preference first and builds its own widgets under it. They are
  // deleted at the end, so the second round doesn't share the window with those of the first.
  for (const bool reduced : {false, true}) {
    SCOPED_TRACE(reduced ? "reduced" : "full motion");
    const ReducedMotion setting(reduced);
    provider_->report(stateOf(UpdatePhase::available));
    auto* item = place(new UpdateSidebarItem(*session_));
    auto* details = place(new UpdateDetails(*session_));
    // Waits for the entry's appearance to finish, so that this animation can't be mistaken for one
    // started by the changes below.
    ASSERT_TRUE(testing_support::runUntil([&] { return !item->isAnimating(); }));
    EXPECT_TRUE(item->isVisible());

    provider_->report(stateOf(UpdatePhase::downloading, kReleaseWithNotes, 0.1));
    EXPECT_EQ(details->isAnimating(), !reduced);

    // A made-up event, so the hover doesn't depend on where the real pointer is.
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QCoreApplication::sendEvent(item, &enter);
    EXPECT_TRUE(item->hovering());
    EXPECT_EQ(item->isAnimating(), !reduced);

    provider_->report(stateOf(UpdatePhase::current, {}));
    // Losing its release takes the entry away. With motion it is still visible here, because it
    // fades out first; with reduced motion it is gone at once.
    EXPECT_EQ(item->isVisible(), !reduced);
    EXPECT_TRUE(testing_support::runUntil([&] { return item->isHidden(); }));
    delete item;
    delete details;
  }
}

TEST_F(UpdateViewsTest, SidebarOpensItsPopoverOnItsTrailingSideAndCloseEndsBoth) {
  provider_->report(stateOf(UpdatePhase::available));
  auto* item = place(new UpdateSidebarItem(*session_));
  item->setFixedWidth(200);  // a sidebar's width, leaving room on its right
  testing_support::settle();
  // The second round shows that the popover opens again after its own close button has ended it.
  for (int round = 0; round < 2; ++round) {
    item->click();
    ASSERT_TRUE(item->expanded());
    UpdatePopover* popover = item->popover();
    EXPECT_TRUE(popover->isVisible());
    EXPECT_TRUE(popover->windowFlags().testFlag(Qt::Popup));
    // Compared in global coordinates, since the popover is a window of its own: its left edge may
    // not lie left of the entry's right edge.
    EXPECT_GE(popover->x(), item->mapToGlobal(QPoint(item->width(), 0)).x());
    // Turned on by hand, so that the close button has both the popover and the session's flag to
    // end.
    session_->setShowingDetails(true);
    popover->details()->closeButton()->click();
    EXPECT_FALSE(item->expanded());
    EXPECT_FALSE(session_->showingDetails());
    testing_support::settle();
  }
  // A second click on the open entry closes it.
  item->click();
  item->click();
  EXPECT_FALSE(item->expanded());
}

TEST_F(UpdateViewsTest, CheckButtonOpensItsPopoverOnEveryClick) {
  provider_->report(stateOf(UpdatePhase::downloading, kReleaseWithNotes, 0.3, {}, true));
  auto* button = place(new UpdateCheckButton(*session_));
  EXPECT_EQ(button->objectName(), "updates.check");
  EXPECT_EQ(button->text(), text(CopyKey::updateCheck));
  // Closing the popover directly must also reset expanded(). Otherwise a later click could be
  // taken for one on an open button.
  for (int round = 0; round < 3; ++round) {
    button->click();
    ASSERT_TRUE(button->expanded()) << round;
    EXPECT_TRUE(button->popover()->isVisible());
    EXPECT_EQ(button->popover()->details()->title()->text(), text(CopyKey::updateDownloading));
    button->popover()->close();
    EXPECT_FALSE(button->expanded());
  }
  // A download runs: no check was asked for.
  EXPECT_EQ(provider_->log(), std::vector<std::string>{});

  // From idle, the click also starts a check. The popover already shows the result, so the
  // session's flag for the details must stay off, or a sheet would open as well.
  provider_->report(stateOf(UpdatePhase::idle, {}));
  button->click();
  EXPECT_EQ(provider_->log(), std::vector<std::string>{"provider.check"});
  EXPECT_FALSE(session_->showingDetails());
}

// A check started near the foot of the screen opens its popover above the
// button, and the popover stays inside the work area as the check finds an
// update and the card grows.
TEST_F(UpdateViewsTest, CheckButtonNearTheFootOfTheScreenKeepsItsPopoverInsideAsItGrows) {
  const ReducedMotion still;
  const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
  window_->setFixedSize(300, 60);
  // The window is 60 high and starts 80 above the foot of the work area, which leaves too little
  // room for the popover below the button.
  window_->move(area.left() + 40, area.bottom() - 80);
  auto* button = place(new UpdateCheckButton(*session_));
  provider_->report(stateOf(UpdatePhase::checking, {}));
  button->click();
  ASSERT_TRUE(button->expanded());
  UpdatePopover* popover = button->popover();
  testing_support::settle();
  // The button's place on the screen, kept to compare with the popover after it has grown.
  const QRect anchor(button->mapToGlobal(QPoint(0, 0)), button->size());
  const int checkingHeight = popover->height();
  EXPECT_TRUE(area.contains(popover->frameGeometry())) << popover->frameGeometry().y();
  provider_->report(stateOf(UpdatePhase::available));
  testing_support::settle();
  // Without real growth, the checks that follow would prove nothing about a popover that gets
  // taller.
  EXPECT_GT(popover->height(), checkingHeight);
  EXPECT_TRUE(area.contains(popover->frameGeometry())) << popover->frameGeometry().y();
  // The popover has to grow upwards: staying inside the screen by covering the button would not
  // do.
  EXPECT_LE(popover->frameGeometry().bottom(), anchor.top());
  popover->close();
}

TEST_F(UpdateViewsTest, TextsFollowTheInterfaceLanguage) {
  provider_->report(stateOf(UpdatePhase::ready));
  auto* button = place(new UpdateCheckButton(*session_));
  auto* item = place(new UpdateSidebarItem(*session_));
  auto* details = place(new UpdateDetails(*session_));
  const QString english = button->text();
  // The event loop doesn't run between this call and the checks, so the widgets must have changed
  // their texts by the time it returns.
  strings_.select("ja");
  // If both languages had the same text, the checks below would pass even for a button that never
  // changed.
  ASSERT_NE(text(CopyKey::updateCheck), english);
  EXPECT_EQ(button->text(), text(CopyKey::updateCheck));
  EXPECT_EQ(item->entryText(), text(CopyKey::updateRestart));
  EXPECT_EQ(details->title()->text(), text(CopyKey::updateReady));
  EXPECT_EQ(details->readyHint()->text(), text(CopyKey::updateLaterHelp));
  EXPECT_EQ(details->versionLine()->text(), "KELBO 2.4.0");
}

TEST_F(UpdateViewsTest, CheckButtonIsDisabledWithUpdatesOff) {
  start(stateOf(UpdatePhase::disabled, {}));
  auto* button = place(new UpdateCheckButton(*session_));
  EXPECT_EQ(button->text(), text(CopyKey::updateDisabled));
  EXPECT_FALSE(button->isEnabled());
}

TEST_F(UpdateViewsTest, RestartClosesTheCardOnlyOnceThePhaseIsRestarting) {
  provider_->report(stateOf(UpdatePhase::ready));
  auto* item = place(new UpdateSidebarItem(*session_));
  struct Case {
    const char* name;
    bool hookAgrees;
    bool providerRestarts;
    bool closes;
  };
  for (const Case& c :
       {Case{"refused", false, false, false}, Case{"agreed, still ready", true, false, false},
        Case{"agreed, restarting", true, true, true}}) {
    SCOPED_TRACE(c.name);
    provider_->report(stateOf(UpdatePhase::ready));
    // The callback refers to the current case, so each round sets its own before clicking.
    session_->setBeforeRestart([&](const UpdateRelease&) { return c.hookAgrees; });
    // Scripts the provider to answer an install by reporting the restarting phase. Only the last
    // case does so. In the second, the hook agrees but the phase stays ready, and the card must
    // stay open.
    if (c.providerRestarts) provider_->onCall("install", stateOf(UpdatePhase::restarting));
    // The first two cases leave the entry open, and a click on an open entry would close it.
    if (!item->expanded()) item->click();
    UpdateDetails* card = item->popover()->details();
    card->primaryButton()->click();
    EXPECT_EQ(item->expanded(), !c.closes);
    // A refusal keeps the phase at ready and adds the storage message, with the hint and the
    // restart button still there for another try.
    if (!c.hookAgrees) {
      EXPECT_EQ(session_->state().phase, UpdatePhase::ready);
      EXPECT_EQ(card->failureMessage()->text(), text(CopyKey::updateStorageError));
      EXPECT_TRUE(card->readyHint()->isVisible());
      EXPECT_EQ(card->primaryButton()->objectName(), "updates.restart");
    }
  }
}

TEST_F(UpdateViewsTest, HostShowsTheSheetWhileShowingDetails) {
  auto* host = place(new UpdatePresentationHost(*session_));
  // The host sits in the window's layout only to present the sheet and must take no room there.
  EXPECT_EQ(host->size(), QSize(0, 0));
  EXPECT_EQ(host->sheet(), nullptr);

  // Passing true asks the session to show the details along with the check, which is what brings
  // up the sheet.
  session_->check(true);
  ASSERT_NE(host->sheet(), nullptr);
  EXPECT_TRUE(host->sheet()->isVisible());
  EXPECT_EQ(host->sheet()->windowModality(), Qt::WindowModal);
  EXPECT_EQ(host->sheet()->parentWidget(), window_.get());

  // Closing from the sheet's side has to reach the session too, or its flag would stay on with
  // nothing shown.
  host->sheet()->reject();  // the user closes the sheet
  EXPECT_EQ(host->sheet(), nullptr);
  EXPECT_FALSE(session_->showingDetails());

  session_->setShowingDetails(true);
  // Kept because the host forgets the sheet once it closes. The last check still reads it, so the
  // host may not delete the sheet on the spot.
  QDialog* sheet = host->sheet();
  ASSERT_NE(sheet, nullptr);
  session_->setShowingDetails(false);
  EXPECT_EQ(host->sheet(), nullptr);
  EXPECT_FALSE(sheet->isVisible());
}

TEST_F(UpdateViewsTest, HandedOverRestartClosesTheSheet) {
  provider_->report(stateOf(UpdatePhase::ready));
  auto* host = place(new UpdatePresentationHost(*session_));
  session_->setBeforeRestart([](const UpdateRelease&) { return true; });
  // Set before the click, because the sheet closes on the restarting phase and not on the click
  // itself.
  provider_->onCall("install", stateOf(UpdatePhase::restarting));
  session_->setShowingDetails(true);
  ASSERT_NE(host->sheet(), nullptr);
  auto* card = host->sheet()->findChild<UpdateDetails*>();
  card->primaryButton()->click();
  EXPECT_EQ(host->sheet(), nullptr);
  EXPECT_EQ(provider_->log().back(), "provider.install");
}

}  // namespace
}  // namespace update
