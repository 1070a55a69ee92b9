// The sign-in page in a real window on a private X display, over the real
// account session, provider, secret store and local service, with the scripted
// browser as the desktop's https handler: clicks and keys come from
// xdotool, pictures from the X server. The shell does not exist yet, so a
// plain top-level window holds the page, and the account page stands for
// the signed-in window. Run through testing/with-session-bus.sh and
// platform/browser/run-under-xvfb.sh.
#include <gtest/gtest.h>

#include <QDesktopServices>
#include <QLabel>
#include <QProcess>
#include <QScreen>
#include <QScrollArea>
#include <QTemporaryDir>
#include <QWidget>
#include <QWindow>

#include "account/account_session.h"
#include "account/browser_authorization_broker.h"
#include "build_paths.h"
#include "design/controls/action_button.h"
#include "design/controls/avatar_view.h"
#include "design/controls/brand_tagline.h"
#include "design/controls/busy_indicator.h"
#include "design/controls/controls_test_support.h"
#include "design/controls/https_image_loader.h"
#include "design/controls/provider_sign_in_button.h"
#include "design/controls/store_download_badge.h"
#include "main-window/account_download_guide.h"
#include "main-window/account_view.h"
#include "main-window/login_actions.h"
#include "main-window/login_hero.h"
#include "main-window/login_view.h"
#include "main-window/store_download_action.h"
#include "testing/sign_in_flow_fixture.h"
#include "works/preview_video_surface.h"

namespace main_window {
namespace {

using namespace account::testing;
using namespace std::chrono_literals;
using account::LoginProvider;
using account::LoginStage;
using app_base::MobileStoreLinks;
using testing_support::runUntil;
using testing_support::SignInFlowFixture;

// Passes the length along with the pointer, so the conversion does not rely on a terminating zero.
QString storeAddress(MobileStoreLinks store) {
  return QString::fromUtf8(app_base::url(store).data(),
                           static_cast<qsizetype>(app_base::url(store).size()));
}

// Runs a tool to its end; true when it exited with 0.
bool run(const QString& program, const QStringList& arguments, QByteArray* out = nullptr) {
  QProcess process;
  process.start(program, arguments);
  // Also false when the program could not be started, so a missing tool fails the calling check
  // instead of hanging the test.
  if (!process.waitForFinished(30000)) return false;
  if (out) *out = process.readAllStandardOutput();
  return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

// What the X server shows in `area` (global coordinates).
QImage grab(const QRect& area) {
  // Window 0 stands for the whole screen, so the picture holds what is really displayed there,
  // popovers included, and not one widget's own drawing.
  QScreen* screen = QGuiApplication::primaryScreen();
  return screen->grabWindow(0, area.x(), area.y(), area.width(), area.height()).toImage();
}

QRect globalRect(const QWidget& widget) {
  return QRect(widget.mapToGlobal(QPoint(0, 0)), widget.size());
}

// Keeps a screenshot in the folder KELBO_SCREENSHOTS names, if any, for a
// person to look at.
void keep(const QImage& picture, const char* name) {
  const QString folder = qEnvironmentVariable("KELBO_SCREENSHOTS");
  if (!folder.isEmpty()) picture.save(folder + "/" + name + ".png");
}

// Collects the addresses passed to QDesktopServices. setUrlHandler() finds `open` by its name, so
// it has to stay a slot of a Q_OBJECT class, and the moc file included at the end of this source
// is needed for it.
class UrlReceiver : public QObject {
  Q_OBJECT

 public:
  std::vector<QUrl> urls;

 public slots:
  void open(const QUrl& url) { urls.push_back(url); }
};

// Builds the page with real objects and drives it from outside through xdotool. Each test first
// writes a plan for the browser and, where needed, a script for the service, then clicks, and then
// waits with runUntil() for a session stage or a finished fade before it checks widgets or pixels.
class LoginFlow : public SignInFlowFixture {
 protected:
  LoginFlow() : SignInFlowFixture("test.kelbo.login.") {}

  void SetUp() override {
    SignInFlowFixture::SetUp();
    // When the base fixture has skipped, nothing is built and the pointers stay null, which
    // TearDown() copes with.
    if (!flowSkipped()) openProgram();
  }

  // The order matters. The window goes first and takes the page and the account view with it, as
  // both are its children and the page refers to the session. The session goes next, because it
  // uses the provider without owning it. Only then does the base fixture clean up.
  void TearDown() override {
    delete window;
    accountSession.reset();
    ProviderFixture::TearDown();
  }

  // The program's objects and the page in a window at the screen's corner.
  void openProgram() {
    window = new QWidget;
    window->setGeometry(0, 0, 820, 580);
    // Installed before the page is made, since FollowedStrings looks the localisation up as soon
    // as it is constructed.
    design::UiEnvironment::install(*window, {.strings = &strings});
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    // Replaces the default certificate list for images, so the loader accepts the fixture's
    // authority and no public one.
    tls.setCaCertificates(QSslCertificate::fromPath(QString::fromStdString(caPath().string())));
    design::HttpsImageLoader::install(*window, new design::HttpsImageLoader(tls));
    auto driver = std::make_shared<account::SystemBrowserAuthorization>(
        [this]() -> QWidget* { return window; });
    provider = std::make_unique<account::DesktopAccountProvider>(
        *client, *session, account::BrowserAuthorizationBroker::make(driver)->client(),
        "development", kScheme, kDevice, "2.4.0", account::SignInHosts{"localhost", "127.0.0.1"});
    // The empty deleter lends the provider to the session: the unique_ptr stays the owner, and the
    // provider has to outlive the session.
    accountSession = std::make_unique<account::AccountSession>(
        std::shared_ptr<account::AccountProvider>(provider.get(), [](account::AccountProvider*) {}),
        nullptr);
    // The page gets three callbacks: sign in, cancel, and a record of the store chosen. The
    // sign-in passes showHome() on to the session, so the account view appears only when the
    // session calls it.
    page = new LoginView(
        *accountSession,
        {[this](LoginProvider with) { accountSession->signIn(with, [this] { showHome(); }); },
         [this] { accountSession->cancelSignIn(); },
         [this](MobileStoreLinks store) { storeEvents.push_back(store); }},
        platform::resources::ResourceFolder::withResources(std::filesystem::path(KELBO_RESOURCES)),
        window);
    page->setGeometry(window->rect());
    // Waits for the window to be exposed and then active before any input: a click sent earlier
    // could miss the window, and keys go to whichever window has the focus.
    window->show();
    ASSERT_TRUE(runUntil([&] { return window->windowHandle()->isExposed(); }));
    window->activateWindow();
    ASSERT_TRUE(runUntil([&] { return window->isActiveWindow(); }));
  }

  // What the shell will do after a sign-in: the signed-in page replaces
  // the sign-in page.
  void showHome() {
    // The page is hidden, not deleted, so `page` and actions() remain usable after the sign-in.
    page->hide();
    home = new AccountView(
        *accountSession->account(), false, [] {}, window);
    home->setGeometry(window->rect());
    home->show();
  }

  // An xdotool click at the centre of `widget`.
  static void click(const QWidget& widget) {
    // A failed assertion in here marks the test as failed but leaves only this helper; the test
    // itself goes on with its next line.
    const QPoint centre = widget.mapToGlobal(QPoint(widget.width() / 2, widget.height() / 2));
    ASSERT_TRUE(run("xdotool", {"mousemove", QString::number(centre.x()),
                                QString::number(centre.y()), "click", "1"}));
  }
  static void press(const QString& key) { ASSERT_TRUE(run("xdotool", {"key", key})); }

  LoginActions& actions() const { return *page->actions(); }

  // Two pictures of the hero some frames apart.
  std::pair<QImage, QImage> heroTwice() const {
    // The wait runs the event loop, so a playing clip can move on between the pictures. The 300 ms
    // deadline ends it, well within the limit of 1 s.
    QImage first = grab(globalRect(*page->hero()));
    const QDeadlineTimer later(300ms);
    runUntil([&] { return later.hasExpired(); }, 1s);
    return {first, grab(globalRect(*page->hero()))};
  }

  // Reports English as the system's language, so the texts do not depend on the machine's
  // settings.
  design::AppLocalization strings{nullptr, std::filesystem::path(KELBO_RESOURCES),
                                  [] { return std::vector<std::string>{"en"}; }};
  QWidget* window = nullptr;
  LoginView* page = nullptr;
  AccountView* home = nullptr;
  std::unique_ptr<account::AccountSession> accountSession;
  std::vector<MobileStoreLinks> storeEvents;
};

// Follows one sign-in from the idle page to the account page. Pixels show what widget states
// cannot: that the hero blends into the white page, that its clip moves or stands still, and that
// the avatar is really drawn.
TEST_F(LoginFlow, SignsInFromTheGoogleButtonThenShowsTheAccount) {
  // The page idles: white around, the hero centred with white edges, its
  // clip playing.
  ASSERT_TRUE(runUntil([&] { return page->hero()->movie()->isReadyForDisplay(); }, 20s));
  const QImage screen = grab(QRect(0, 0, 820, 580));
  // Each point lies 2 pixels inside a corner: the last column is 819 and the last row 579, which
  // gives 817 and 577.
  for (const QPoint corner : {QPoint(2, 2), QPoint(817, 2), QPoint(2, 577), QPoint(817, 577)}) {
    EXPECT_EQ(screen.pixelColor(corner), QColor(Qt::white));
  }
  // Moves the rectangle from its parent's coordinates to the window's. The window sits at the
  // screen's origin, so the result also indexes the pixels of `screen`.
  const QRect hero = page->hero()->geometry().translated(
      page->hero()->parentWidget()->mapTo(window, QPoint(0, 0)));
  // Centred beside the scroll bar of a page its window cuts.
  EXPECT_NEAR(hero.center().x(), page->scrollArea()->viewport()->width() / 2, 1);
  int inked = 0;
  for (int i = 0; i < hero.width(); ++i) {
    // The same i runs along x for the top and bottom and along y for the sides, which covers all
    // four edges of a square hero.
    for (const QPoint edge :
         {QPoint(hero.left() + i, hero.top()), QPoint(hero.left() + i, hero.bottom()),
          QPoint(hero.left(), hero.top() + i), QPoint(hero.right(), hero.top() + i)}) {
      EXPECT_TRUE(design::testing::near(screen.pixelColor(edge), Qt::white, 2))
          << edge.x() << "," << edge.y();
    }
    for (int j = 0; j < hero.height(); j += 4) {
      // Counts the darker pixels in every column but only every fourth row. A height of 300 would
      // give 75 samples a column. The count shows that the hero is drawn at all, since an empty
      // white area would pass the edge checks too.
      inked += screen.pixelColor(hero.left() + i, hero.top() + j).lightness() < 200 ? 1 : 0;
    }
  }
  EXPECT_GT(inked, 100);
  keep(screen, "login-idle");
  auto [before, after] = heroTwice();
  EXPECT_NE(before, after) << "the clip plays while idle";

  // A click on the Google button: the browser is on its way, the hero
  // stands still.
  writePlan({{"action", "choose"}, {"account", std::to_string(kDemoAccount)}, {"delay_ms", 1500}});
  // The plan has to be written before the click that starts the browser. Its delay of 1500 ms
  // leaves time to look at the waiting page, where heroTwice() alone takes 300 ms.
  click(*actions().providerButton(LoginProvider::google));
  ASSERT_TRUE(runUntil([&] { return accountSession->stage() == LoginStage::waitingForBrowser; }));
  EXPECT_TRUE(actions().mark()->showsLogo());
  EXPECT_EQ(actions().mark()->provider(), LoginProvider::google);
  EXPECT_EQ(actions().message()->text(), strings.text(design::CopyKey::loginWaitingBrowser));
  EXPECT_FALSE(page->hero()->movie()->isPlaying());
  // Lets the fade finish, so the kept picture does not show a half-transparent group.
  runUntil([&] { return actions().progressOpacity() == 1; });
  keep(grab(QRect(0, 0, 820, 580)), "login-waiting");
  std::tie(before, after) = heroTwice();
  EXPECT_EQ(before, after) << "the clip stops during a sign-in";

  // The account page with the demo avatar on its card.
  ASSERT_TRUE(runUntil([&] { return home != nullptr; }, 30s));
  ASSERT_TRUE(runUntil([&] { return home->avatar()->hasImage(); }));
  // A condition that is never true simply runs the event loop for the whole time, here so that the
  // loaded avatar gets painted before the screen is read.
  runUntil([] { return false; }, 100ms);
  const QImage signedIn = grab(QRect(0, 0, 820, 580));
  keep(signedIn, "account");
  const QImage avatar(QString::fromStdString(
      (std::filesystem::path(KELBO_LOCAL_SERVICE_WORLD) / "demo-avatar.png").string()));
  const QPoint centre = home->avatar()->mapTo(window, home->avatar()->rect().center());
  // Compares the middle of the avatar on screen with the middle of its source picture. The
  // tolerance of 12 allows for small changes of colour from scaling.
  EXPECT_TRUE(design::testing::near(
      signedIn.pixelColor(centre), avatar.pixelColor(avatar.width() / 2, avatar.height() / 2), 12));
}

// Cancels with the keyboard alone. The test waits for the browser stage before pressing Escape,
// because the shortcut works only while the session can be cancelled. Coming back this way must
// leave no error, enabled buttons and an active hero.
TEST_F(LoginFlow, EscapeWhileWaitingReturnsToTheButtons) {
  writePlan({{"action", "ignore"}});
  click(*actions().providerButton(LoginProvider::apple));
  ASSERT_TRUE(runUntil([&] { return accountSession->stage() == LoginStage::waitingForBrowser; }));
  EXPECT_TRUE(actions().cancelButton()->isVisible());
  press("Escape");
  ASSERT_TRUE(runUntil([&] { return !accountSession->pending(); }));
  // pending() clears first and the fade back follows, so the full opacity needs a wait of its own.
  ASSERT_TRUE(runUntil([&] { return actions().providerOpacity() == 1; }));
  EXPECT_FALSE(actions().errorLine()->isVisible());
  EXPECT_TRUE(actions().providerButton(LoginProvider::apple)->isEnabled());
  EXPECT_TRUE(page->hero()->isActive());
}

TEST_F(LoginFlow, AFailedExchangeShowsItsErrorUnderTheButtons) {
  local_service::Step unavailable = local_service::Step::businessError("64001", "unavailable");
  // Holds the answer back for 400 ms; without a delay the exchanging stage could pass before the
  // checks below see it.
  unavailable.delay = 400ms;
  service->script(kLoginPath, unavailable);
  writePlan({{"action", "choose"}, {"account", std::to_string(kDemoAccount)}});
  click(*actions().providerButton(LoginProvider::apple));
  ASSERT_TRUE(runUntil([&] { return accountSession->stage() == LoginStage::exchanging; }, 30s));
  EXPECT_FALSE(actions().mark()->showsLogo());
  EXPECT_TRUE(actions().mark()->indicator()->isVisible());
  EXPECT_EQ(actions().message()->text(), strings.text(design::CopyKey::loginCompleting));
  ASSERT_TRUE(runUntil([&] { return !accountSession->pending(); }));
  // The error line is switched without a fade and can be checked at once, while the cancel button
  // is hidden only when its opacity has reached 0.
  EXPECT_TRUE(actions().errorLine()->isVisible());
  EXPECT_EQ(actions().errorLine()->text(), strings.text(design::CopyKey::loginUnavailable));
  ASSERT_TRUE(runUntil([&] { return actions().cancelOpacity() == 0; }));
  EXPECT_FALSE(actions().cancelButton()->isVisible());
  keep(grab(QRect(0, 0, 820, 580)), "login-error");
}

// Goes through the guide twice: first both ways to a store and the way back, then a second guide
// to see that the codes are reused. storeEvents grows by one for the badge and by one for the
// opened code.
TEST_F(LoginFlow, ANewAccountGetsTheGuideWithItsStores) {
  const auto showGuide = [&] {
    // Each round sets its own service answer and browser plan, so the second does not depend on
    // what the first left behind.
    service->script(kLoginPath, local_service::Step::businessError("64002", "no account"));
    writePlan({{"action", "choose"}, {"account", std::to_string(kSecondAccount)}});
    click(*actions().providerButton(LoginProvider::google));
    ASSERT_TRUE(runUntil([&] { return page->guide() && page->guideOpacity() == 1; }, 30s));
  };
  showGuide();
  // This reference belongs to the first guide; after the return to the buttons the test asks the
  // page for its guide again.
  AccountDownloadGuide& guide = *page->guide();
  EXPECT_FALSE(page->tagline()->isVisible());
  EXPECT_LE(page->hero()->width(), 200);
  EXPECT_FALSE(actions().errorLine()->isVisible());
  keep(grab(QRect(0, 0, 820, 580)), "login-guide");

  // A badge records the store, then the system opens its page.
  UrlReceiver browser;
  // Keeps the store page inside the test: https addresses now go to `browser` and not to the
  // desktop's handler.
  QDesktopServices::setUrlHandler("https", &browser, "open");
  click(*guide.storeAction(MobileStoreLinks::appStore)->badge());
  ASSERT_TRUE(runUntil([&] { return !browser.urls.empty(); }));
  // Gives https back to the desktop's handler before the second sign-in, and before `browser` goes
  // out of scope.
  QDesktopServices::unsetUrlHandler("https");
  EXPECT_EQ(storeEvents, std::vector<MobileStoreLinks>{MobileStoreLinks::appStore});
  EXPECT_EQ(browser.urls, std::vector<QUrl>{QUrl(storeAddress(MobileStoreLinks::appStore))});

  // The QR popover: one record, a code a phone reads; pressing again
  // closes it and records nothing.
  StoreDownloadAction& google = *guide.storeAction(MobileStoreLinks::googlePlay);
  click(*google.codeButton());
  ASSERT_TRUE(runUntil([&] { return google.popover() && google.popover()->isVisible(); }));
  EXPECT_EQ(storeEvents.size(), 2u);
  // Visible does not yet mean painted, and the code must be complete on screen before it is
  // grabbed.
  runUntil([] { return false; }, 200ms);
  QTemporaryDir folder;
  const QString shot = folder.filePath("popover.png");
  ASSERT_TRUE(grab(globalRect(*google.popover())).save(shot));
  keep(grab(QRect(0, 0, 820, 580)), "login-guide-code");
  QByteArray read;
  // Reads the code back from the screenshot, which proves that it can be scanned at its displayed
  // size. With --raw the tool prints just the content and a line end, which trimmed() removes.
  EXPECT_TRUE(run("zbarimg", {"--nodbus", "--raw", "-q", shot}, &read));
  EXPECT_EQ(read.trimmed(), storeAddress(MobileStoreLinks::googlePlay).toUtf8());
  click(*google.codeButton());
  ASSERT_TRUE(runUntil([&] { return !google.showingCode(); }));
  // Checks a second time after a pause, because a popover closed by the press and opened again by
  // the same click could pass the first check.
  runUntil([] { return false; }, 200ms);
  EXPECT_FALSE(google.showingCode());
  EXPECT_EQ(storeEvents.size(), 2u);

  // Escape goes back to the buttons without an error.
  press("Escape");
  ASSERT_TRUE(runUntil([&] { return !accountSession->requiresAccountSetup(); }));
  // Both fades must have ended: the buttons fully back and the guide fully gone.
  ASSERT_TRUE(runUntil([&] { return page->actionsOpacity() == 1 && page->guideOpacity() == 0; }));
  EXPECT_FALSE(actions().errorLine()->isVisible());
  EXPECT_TRUE(page->tagline()->isVisible());

  // A second guide shows the codes made the first time.
  const qint64 made = StoreDownloadAction::codes()[1].second->cacheKey();
  showGuide();
  StoreDownloadAction& again = *page->guide()->storeAction(MobileStoreLinks::googlePlay);
  click(*again.codeButton());
  ASSERT_TRUE(runUntil([&] { return again.popover() != nullptr; }));
  // An equal cache key means the same image data, not a new picture with equal pixels, so the code
  // was not made again.
  EXPECT_EQ(again.popover()->code().cacheKey(), made);
}

// The setting changes while the page is already open, so this checks that a running clip reacts to
// it, not just how a new page starts. The pause gives the change time to arrive, and equal
// pictures confirm what isPlaying() reports.
TEST_F(LoginFlow, UnderReduceMotionTheClipStandsStill) {
  const design::testing::ScopedAccessibility reduced({.reduceMotion = true});
  runUntil([] { return false; }, 300ms);
  EXPECT_FALSE(page->hero()->movie()->isPlaying());
  auto [before, after] = heroTwice();
  EXPECT_EQ(before, after);
}

}  // namespace
}  // namespace main_window

#include "login_flow_test.moc"
