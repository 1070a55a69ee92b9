// The home page over the real desktop session: the real engine's reducer,
// the REST client over HTTPS and the local service's default world, whose
// pets have posters of their own colours.
#include "main-window/home_desktop.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <QPushButton>
#include <QSslCertificate>
#include <QTest>

#include "account/api_client_fixture.h"
#include "account/credential_session.h"
#include "account/https_transport.h"
#include "design/controls/busy_indicator.h"
#include "design/controls/limited_text.h"
#include "design/controls/local_service_fixture.h"
#include "engine-bridge/core_desktop_application_engine.h"
#include "home_world.h"
#include "main-window/carousel_index_strip.h"
#include "main-window/companion_controls.h"
#include "main-window/companion_home.h"
#include "main-window/home_test_support.h"
#include "main-window/pet_portrait.h"
#include "platform/json/decoding.h"
#include "session/desktop_app_session.h"
#include "testing/default_world_identities.h"
#include "testing/event_loop.h"

namespace main_window {
namespace {

using design::testing::TestWindow;
using namespace main_window::testing;
using testing_support::runUntil;

constexpr int64_t kDemo = 1001;

// Reachability that stays online: the network is not what these tests
// are about.
class Online final : public preparation::ConnectivityObserver {
 public:
  void start() override {}
  void stop() override {}
};

// Builds the whole chain from the local service up to the page. A test calls openPage and then
// starts the session with signIn; SetUp does neither, so the signed-out page can be checked first.
class RealSessionHome : public design::testing::LocalServiceTest {
 protected:
  // The base goes first, since the service is asked for its certificate path and origin below.
  void SetUp() override {
    LocalServiceTest::SetUp();
    credentials = std::make_unique<account::CredentialSession>(
        std::make_shared<account::VolatileCredentialVault>(), nullptr);
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    // Replaces the default authorities with those of the local service, so that its HTTPS
    // certificate verifies.
    tls.setCaCertificates(
        QSslCertificate::fromPath(QString::fromStdString(service_->caPath().string())));
    transport = std::make_unique<account::URLSessionTransport>(tls);
    client = std::make_unique<account::APIClient>(
        service_->origin(), *transport, *credentials,
        account::fixture::fixedContext(account::fixture::signedInContext()), [](auto&, auto&) {});
    store = std::make_unique<session::FileDesktopStateStore>(
        std::filesystem::path(folder.path().toStdString()));
    session = std::make_unique<session::DesktopAppSession>(
        engine, *client, *store, online, testing_support::defaultWorldIdentities(), false);
    window.setStrings(strings.get());
    design::HttpsImageLoader::install(window, new design::HttpsImageLoader(trust()));
  }

  // Takes the chain down from the top: the page uses the home, and the home holds a plain
  // reference to the session. The client is closed after its user is gone, and the wait for no
  // active requests keeps a late reply from reaching objects of a finished test.
  void TearDown() override {
    page.reset();
    home.reset();
    session.reset();
    client->close();
    EXPECT_TRUE(runUntil([&] { return client->active() == 0; }));
    testing_support::settle();
  }

  // The page over the session's home (made here unless the test made it)
  // in a window of the main window's size.
  void openPage() {
    // A test that wants to listen to `changed` from the start makes the home itself before calling
    // this.
    if (!home) home = std::make_unique<DesktopSessionHome>(*session);
    page = std::make_unique<CompanionHomeView>(workspace, *home, &window);
    window.resize(820, 580);
    page->resize(820, 580);
    window.show();
    page->show();
  }

  // Mints a session for the demo user, installs its credentials and returns the matching account,
  // ready for session->begin.
  account::LocalAccount signIn() {
    const auto minted = service_->mintSession(kDemo);
    auto record = platform::json::decodeText<account::SessionCredentials>(minted.credentialsJson);
    // Set before both uses of the record below, so the installed credentials and the returned
    // account carry the same id.
    record.local_session_id = "6F9619FF-8B86-D011-B42D-00C04FC964FF";
    // The install names the generation of the current credentials, so that is read from a snapshot
    // first.
    testing_support::finish(
        credentials->install(record, testing_support::finish(credentials->snapshot()).generation));
    return account::LocalAccount::from(record);
  }

  // Members go in reverse order, which matters for the last ones: the window uses the strings by
  // pointer, and the page is the window's child but owned here, so it must be deleted before the
  // window.
  QTemporaryDir folder;
  engine_bridge::CoreDesktopApplicationEngine engine;
  Online online;
  std::unique_ptr<account::CredentialSession> credentials;
  std::unique_ptr<account::URLSessionTransport> transport;
  std::unique_ptr<account::APIClient> client;
  std::unique_ptr<session::FileDesktopStateStore> store;
  std::unique_ptr<session::DesktopAppSession> session;
  std::unique_ptr<design::AppLocalization> strings = design::testing::shippedStrings("en");
  TestWindow window;
  PlainWorkspace workspace;
  std::unique_ptr<DesktopSessionHome> home;
  std::unique_ptr<CompanionHomeView> page;
};

TEST_F(RealSessionHome, LoadsTheWorldsPetsWithTheirPostersAndSelectsThroughTheSession) {
  // Made before the page so that the counter sees each change from the first one on.
  home = std::make_unique<DesktopSessionHome>(*session);
  int changes = 0;
  QObject::connect(home.get(), &HomeDesktop::changed, [&] { ++changes; });
  openPage();
  EXPECT_EQ(page->state(), HomeState::empty);

  session->begin(signIn());
  // Both conditions are needed, as the page can show pets while a load is still running.
  ASSERT_TRUE(runUntil([&] { return page->state() == HomeState::pets && !home->loading(); }));
  EXPECT_GT(changes, 0);
  // Compares addresses: the home must hand out the session's own snapshot, not a copy.
  EXPECT_EQ(&home->snapshot(), &session->snapshot());
  ASSERT_EQ(home->snapshot()->pets.size(), 3u);
  EXPECT_EQ(page->carousel()->pets().size(), 3u);

  // The world selects its first pet; its still is the poster, in its colour.
  EXPECT_EQ(page->carousel()->selectedId(), std::optional<int64_t>(101));
  PetCarouselCard* card = page->carousel()->deck()->card(101);
  ASSERT_NE(card, nullptr);
  EXPECT_EQ(card->portrait()->poster()->path(), "/files/pets/101/still.png");
  // The picture arrives by its own request after the card exists, so the path can be checked at
  // once but the pixels only after a wait.
  ASSERT_TRUE(runUntil([&] { return card->portrait()->hasPosterImage(); }));
  const QImage image = design::testing::render(*card->portrait(), Qt::white);
  const auto colour = local_service::petColour(101, 0);
  // Samples one point of the poster and allows 6 of difference in colour, as scaling and decoding
  // may shift it slightly.
  EXPECT_TRUE(design::testing::near(design::testing::at(image, 98, 84),
                                    QColor(colour.red, colour.green, colour.blue), 6));

  // A choice in the carousel goes through the session's reducer.
  page->carousel()->choose(102);
  // Waits on the page's text and not on the session's id, so the choice has gone down to the
  // session and come back up before the checks.
  ASSERT_TRUE(runUntil([&] { return page->startName()->text() == "Pebble"; }));
  EXPECT_EQ(session->snapshot()->selected_id, std::optional<int64_t>(102));
  EXPECT_EQ(page->carousel()->deck()->cards().front()->petId(), 102);
  EXPECT_FALSE(page->startButton()->isHidden());
}

TEST_F(RealSessionHome, ADelayedThenFailedThenRetriedLoadAndAFailedRefresh) {
  constexpr const char* kList = "/api/v1/desktop/pets/list";
  auto gate = std::make_shared<local_service::Gate>();
  // The reply is a failure held behind a gate, which keeps the load in flight for as long as the
  // test needs to look at the loading state.
  auto held = local_service::Step::reply(500, "{}");
  held.gate = gate;
  service_->script(kList, held);

  openPage();
  session->begin(signIn());
  // Waits until the request has reached the service; before that, a loading page would not prove
  // that a request is under way.
  ASSERT_TRUE(runUntil([&] {
    const auto requests = service_->requests();
    return std::any_of(requests.begin(), requests.end(),
                       [&](const auto& request) { return request.path == kList; });
  }));
  testing_support::settle();
  EXPECT_EQ(page->state(), HomeState::loading);
  EXPECT_TRUE(page->progress()->isVisible());

  gate->release();
  ASSERT_TRUE(runUntil([&] { return !home->loading(); }));
  // With no earlier list to keep, a failed load leaves the page empty, under the title for the
  // failure.
  EXPECT_EQ(page->state(), HomeState::empty);
  EXPECT_EQ(page->emptyState()->title()->text(), strings->text(design::CopyKey::petsLoadFailed));

  // No reply is scripted for this retry, so the service answers with its normal list.
  page->emptyState()->button()->click();
  ASSERT_TRUE(runUntil([&] { return page->state() == HomeState::pets && !home->loading(); }));
  EXPECT_TRUE(page->staleNotice()->isHidden());

  // A refresh that fails over the shown list keeps it, marked out of date.
  service_->script(kList, local_service::Step::reply(500, "{}"));
  home->refresh();
  // Stale alone is not enough: the load must also have ended before the page is checked.
  ASSERT_TRUE(runUntil([&] { return home->stale() && !home->loading(); }));
  EXPECT_EQ(page->state(), HomeState::pets);
  EXPECT_FALSE(page->staleNotice()->isHidden());
}

// Walks the selection from 101 to 102 to 103 with the right arrow, then presses once more at the
// end.
TEST_F(RealSessionHome, ArrowsOnTheDeckMoveTheSessionsSelection) {
  openPage();
  session->begin(signIn());
  ASSERT_TRUE(runUntil([&] { return page->state() == HomeState::pets && !home->loading(); }));
  ASSERT_EQ(session->snapshot()->selected_id, std::optional<int64_t>(101));

  PetCarouselCard* centre = page->carousel()->deck()->card(101);
  // Focus is set first because the test also checks that it travels with the selection.
  centre->setFocus();
  QTest::keyClick(centre, Qt::Key_Right);
  ASSERT_TRUE(runUntil([&] { return session->snapshot()->selected_id == 102; }));
  EXPECT_EQ(window.focusWidget(), page->carousel()->deck()->card(102));
  EXPECT_TRUE(page->carousel()->strip()->tile(102)->centred());
  // Sent to whichever card has the focus now, so this step fails if the focus stayed behind on
  // 101.
  QTest::keyClick(window.focusWidget(), Qt::Key_Right);
  ASSERT_TRUE(runUntil([&] { return session->snapshot()->selected_id == 103; }));
  QTest::keyClick(window.focusWidget(), Qt::Key_Right);
  // Nothing is expected to happen, so there is no condition to wait for; settling gives a wrong
  // wrap to the first pet time to show.
  testing_support::settle();
  EXPECT_EQ(session->snapshot()->selected_id, std::optional<int64_t>(103));
}

}  // namespace
}  // namespace main_window
