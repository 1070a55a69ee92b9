/*
 * Shows the guide in a test window with the shipped strings, then checks its layout in each
 * language, its callbacks, its popovers and its QR codes. The fixture's make builds a guide whose
 * callbacks count returns and collect stores, and the tests read those after clicks and keys. Both
 * records run on through a whole test, even when make is called again. Some tests also save a
 * picture of the guide, without checking that the saving worked.
 */
#include "main-window/account_download_guide.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QDesktopServices>
#include <QLabel>
#include <QShortcut>
#include <QTest>

#include "build_paths.h"
#include "design/app_language.h"
#include "design/controls/store_download_badge.h"
#include "design/line_starts_test_support.h"
#include "main-window/login_test_support.h"
#include "main-window/store_download_action.h"
#include "testing/event_loop.h"

namespace main_window {
namespace {

using app_base::MobileStoreLinks;
using testing_support::settle;

// Stands in for the browser. QDesktopServices calls the slot by its name, so the class needs
// Q_OBJECT and, being declared in a .cpp file, the .moc include at the end.
class UrlReceiver : public QObject {
  Q_OBJECT

 public:
  // Each address opened, with the number of store actions recorded by that moment, which shows
  // which of the two came first.
  std::vector<std::pair<QUrl, int>> opened;
  // Has to be set before an address is opened, since `open` reads through it without a check.
  const int* storeActions = nullptr;

 public slots:
  void open(const QUrl& url) { opened.emplace_back(url, *storeActions); }
};

QUrl storeUrl(MobileStoreLinks store) {
  // The length is passed along with the data, so the address need not end in a null character.
  return QUrl(QString::fromUtf8(app_base::url(store).data(),
                                static_cast<qsizetype>(app_base::url(store).size())));
}

// The members' order matters: `window` is given a pointer to `strings` and is destroyed before it.
// The guide is a child of the window and is deleted with it.
class Guide : public ::testing::Test {
 protected:
  Guide() { window.setStrings(strings.get()); }

  AccountDownloadGuide& make(AccountDownloadGuide::CodeSource codes = {}) {
    // A second call deletes the guide of the first, so references taken from the earlier one must
    // not be used after it. Deleting the initial null does nothing.
    delete guide;
    guide = new AccountDownloadGuide([this] { ++returns; },
                                     [this](MobileStoreLinks store) { stores.push_back(store); },
                                     &window, std::move(codes));
    // The guide's height follows from its width, so a test that changes the width or the texts has
    // to set both again.
    guide->resize(400, guide->heightForWidth(400));
    window.resize(820, 580);
    window.show();
    guide->show();
    // A window shortcut such as Escape acts only in the active window.
    QApplication::setActiveWindow(&window);
    settle();
    return *guide;
  }

  std::unique_ptr<design::AppLocalization> strings = design::testing::shippedStrings();
  design::testing::TestWindow window;
  AccountDownloadGuide* guide = nullptr;
  int returns = 0;
  std::vector<MobileStoreLinks> stores;
};

TEST_F(Guide, StoresShareTheRowAppStoreFirst) {
  AccountDownloadGuide& shown = make();
  EXPECT_EQ(shown.objectName(), "login.accountSetup");
  EXPECT_EQ(design::testing::accessible(*shown.title())->role(), QAccessible::Heading);
  EXPECT_EQ(shown.returnButton()->objectName(), "login.return");
  EXPECT_EQ(shown.returnButton()->toolTip(),
            strings->text(design::CopyKey::accountSetupSignInHint));
  StoreDownloadAction* apple = shown.storeAction(MobileStoreLinks::appStore);
  StoreDownloadAction* google = shown.storeAction(MobileStoreLinks::googlePlay);
  EXPECT_EQ(apple->badge()->objectName(), "login.store.apple");
  EXPECT_EQ(google->badge()->objectName(), "login.store.google");
  // QRect's right() is the last pixel inside: at this width 193, against a left edge of 206 for
  // the second store.
  EXPECT_LT(apple->geometry().right(), google->geometry().left());
  EXPECT_EQ(apple->width(), google->width());
  // 12 is the gap between the stores, which leaves 194 pixels for each.
  EXPECT_EQ(apple->width(), (400 - 12) / 2);
  EXPECT_EQ(apple->badge()->text(), strings->text(design::CopyKey::downloadAppStore));
  EXPECT_EQ(google->badge()->text(), strings->text(design::CopyKey::downloadGooglePlay));
  // An assertion rather than an expectation, because the next check reads through this pointer.
  ASSERT_TRUE(apple->codeButton());
  EXPECT_EQ(apple->codeButton()->accessibleName(),
            strings->text(design::CopyKey::downloadAppStore) + ", " +
                strings->text(design::CopyKey::downloadScan));
}

// Whatever the titles wrap to, in every language, the two badges are one
// height, tall enough for the longer title.
TEST_F(Guide, BothBadgesTakeOneHeightAndTitleSizeInEveryLanguage) {
  AccountDownloadGuide& shown = make();
  const design::StoreDownloadBadge* apple = shown.storeAction(MobileStoreLinks::appStore)->badge();
  const design::StoreDownloadBadge* google =
      shown.storeAction(MobileStoreLinks::googlePlay)->badge();
  for (design::AppLanguage language : design::AppLanguage::allCases()) {
    SCOPED_TRACE(std::string(language.id()));
    strings->select(QString::fromUtf8(language.id().data(), language.id().size()));
    // Selecting a language sets new texts but does not resize the guide, so the height is worked
    // out again for each one.
    shown.resize(400, shown.heightForWidth(400));
    settle();
    EXPECT_EQ(apple->text(), strings->text(design::CopyKey::downloadAppStore));
    EXPECT_EQ(apple->height(), google->height());
    EXPECT_EQ(apple->y(), google->y());
    for (const design::StoreDownloadBadge* badge : {apple, google}) {
      EXPECT_GE(badge->height(), badge->heightForWidth(badge->width()));
    }
    // Side by side, both titles are drawn at one size.
    EXPECT_EQ(apple->titleFont(apple->plateRect().width()).pixelSize(),
              google->titleFont(google->plateRect().width()).pixelSize());
    // The height that heightForWidth gave must reach past the badge's parent, or the row would be
    // cut off.
    EXPECT_GE(shown.height(), apple->parentWidget()->geometry().bottom());
    shown.grab().save(QString(KELBO_SCREENSHOTS) + "/download-guide-" +
                      QString::fromUtf8(language.id().data(), language.id().size()) + ".png");
  }
}

TEST_F(Guide, AJapaneseTitleWrapsBetweenWordsAndIsAnnouncedAsWritten) {
  AccountDownloadGuide& shown = make();
  strings->select(QStringLiteral("ja"));
  const QString written = strings->text(design::CopyKey::accountSetupTitle);
  // Fixes where the word stands, at characters 4 to 8, because the check of the line starts below
  // relies on it. A changed translation stops the test here instead of making that check
  // meaningless.
  ASSERT_EQ(written.mid(4, 5), QString::fromUtf8("アカウント"));
  for (int width : {400, 300, 240, 200}) {
    SCOPED_TRACE(width);
    shown.resize(width, shown.heightForWidth(width));
    settle();
    const design::WholeWordHeading& title = *shown.title();
    // Measures shownText, the text as drawn, since its line breaks are the ones a reader sees.
    const std::vector<qsizetype> starts = design::testing::lineStarts(
        title.shownText(), title.font(), title.contentsRect().width(), QTextOption::WordWrap);
    // At 400 pixels one line is enough; at 300, 240 and 200 there must be at least two, or the
    // check of the breaks would prove nothing.
    EXPECT_GE(starts.size(), width < 400 ? 2u : 1u) << "the narrow title wraps";
    // A line may start at 4, before the word, or at 9, after it; a start from 5 to 8 would split
    // it.
    for (qsizetype start : starts) EXPECT_FALSE(start > 4 && start < 9) << start;
  }
  QAccessibleInterface* heading = QAccessible::queryAccessibleInterface(shown.title());
  ASSERT_NE(heading, nullptr);
  // Compared with the string as written, so that whatever the heading changes for wrapping does
  // not reach a screen reader.
  EXPECT_EQ(heading->text(QAccessible::Name), written);
  shown.grab().save(QString(KELBO_SCREENSHOTS) + "/download-guide-ja-narrow.png");
}

TEST_F(Guide, ABadgeRecordsTheStoreThenOpensItsPage) {
  UrlReceiver receiver;
  int recorded = 0;
  // The receiver copies this counter at the moment a page opens: 1 if the callback ran first, 0 if
  // the page did.
  receiver.storeActions = &recorded;
  AccountDownloadGuide& shown = make();
  // Replaces the callback after the badges were made, which also shows that they use the current
  // one.
  shown.setStoreAction([&](MobileStoreLinks store) {
    stores.push_back(store);
    ++recorded;
  });
  // Catches the address so that no browser starts. The handler holds for the whole process and
  // `receiver` is local, so it is removed right after the click.
  QDesktopServices::setUrlHandler("https", &receiver, "open");
  shown.storeAction(MobileStoreLinks::googlePlay)->badge()->click();
  QDesktopServices::unsetUrlHandler("https");
  EXPECT_EQ(stores, std::vector<MobileStoreLinks>{MobileStoreLinks::googlePlay});
  ASSERT_EQ(receiver.opened.size(), 1u);
  // The store was recorded before the page opened.
  EXPECT_EQ(receiver.opened[0], std::make_pair(storeUrl(MobileStoreLinks::googlePlay), 1));
}

TEST_F(Guide, TheQRButtonOpensAndClosesThePopover) {
  AccountDownloadGuide& shown = make();
  StoreDownloadAction* apple = shown.storeAction(MobileStoreLinks::appStore);
  QTest::mouseClick(apple->codeButton(), Qt::LeftButton);
  ASSERT_TRUE(apple->popover());
  EXPECT_TRUE(apple->showingCode());
  EXPECT_TRUE(apple->popover()->windowFlags() & Qt::Popup);
  // Opening the popover already counts as a store action; no page has to be opened for it.
  EXPECT_EQ(stores, std::vector<MobileStoreLinks>{MobileStoreLinks::appStore});
  // Escape closes only the popover.
  EXPECT_FALSE(shown.escape()->isEnabled());
  // The key goes straight to the popover, so this checks that the popover closes itself and that
  // the guide's callback stays uncalled.
  QTest::keyClick(apple->popover(), Qt::Key_Escape);
  settle();
  EXPECT_FALSE(apple->showingCode());
  EXPECT_EQ(returns, 0);
  EXPECT_TRUE(shown.escape()->isEnabled());
  // Open and close with the button: one more record, for the opening.
  apple->codeButton()->click();
  EXPECT_TRUE(apple->showingCode());
  apple->codeButton()->click();
  settle();
  EXPECT_FALSE(apple->showingCode());
  EXPECT_EQ(stores.size(), 2u);
  // Escape on the guide returns to the sign-in buttons (the offscreen
  // platform gives the activation back only when asked).
  QApplication::setActiveWindow(&window);
  // Sent to the window rather than the guide, since the shortcut covers the whole window.
  QTest::keyClick(&window, Qt::Key_Escape);
  EXPECT_EQ(returns, 1);
  shown.returnButton()->click();
  // The button runs the same callback as Escape, so the count goes from 1 to 2.
  EXPECT_EQ(returns, 2);
}

TEST_F(Guide, CodesAreMadeOnceAndAStoreWithoutOneHasNoButton) {
  const auto& codes = StoreDownloadAction::codes();
  ASSERT_EQ(codes.size(), 2u);
  EXPECT_EQ(codes[0].first, MobileStoreLinks::appStore);
  EXPECT_EQ(codes[1].first, MobileStoreLinks::googlePlay);
  // Each round builds a new guide. Copies of a QImage that share their data have the same cache
  // key, so equal keys in both rounds mean the code was not made again.
  for (int showing = 0; showing < 2; ++showing) {
    StoreDownloadAction* google = make().storeAction(MobileStoreLinks::googlePlay);
    google->codeButton()->click();
    ASSERT_TRUE(google->popover());
    EXPECT_EQ(google->popover()->code().cacheKey(), codes[1].second->cacheKey());
    google->popover()->close();
  }
  settle();
  AccountDownloadGuide& partial = make([](MobileStoreLinks store) -> std::optional<QImage> {
    // A store without a code loses its QR button, while its badge has to stay visible and usable.
    if (store == MobileStoreLinks::googlePlay) return std::nullopt;
    return StoreDownloadAction::codeFor(store);
  });
  EXPECT_TRUE(partial.storeAction(MobileStoreLinks::appStore)->codeButton());
  EXPECT_FALSE(partial.storeAction(MobileStoreLinks::googlePlay)->codeButton());
  EXPECT_TRUE(partial.storeAction(MobileStoreLinks::googlePlay)->badge()->isVisible());
}

TEST_F(Guide, TheQRGlyphLightsUpWhileHovered) {
  QRCodeButton* button = make().storeAction(MobileStoreLinks::appStore)->codeButton();
  // The colour before any hover; the later checks compare with it instead of naming a colour that
  // depends on the palette.
  const QColor rest = button->glyphColor();
  // The event is sent directly, so the result does not depend on where the real pointer is.
  design::testing::send(*button, QEvent::Enter);
  EXPECT_TRUE(button->isHovering());
  EXPECT_NE(button->glyphColor(), rest);
  EXPECT_EQ(button->glyphColor().alphaF(), 1);
  design::testing::send(*button, QEvent::Leave);
  EXPECT_EQ(button->glyphColor(), rest);
  // No hover in an inactive window.
  window.setActive(false);
  // The same event that lit the glyph above must now leave it at its resting colour.
  design::testing::send(*button, QEvent::Enter);
  EXPECT_EQ(button->glyphColor(), rest);
}

}  // namespace
}  // namespace main_window

#include "account_download_guide_test.moc"
