// The home page over the hostile world's pet records and pictures, served
// by the local service: names of any length, extreme numbers, thousands of
// members, bad addresses, a picture over the download cap, one declaring
// 30000 × 30000 pixels and one redirected to plain http. Nothing may crash
// and nothing may grow with the data.
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include "build_paths.h"
#include "design/controls/glass_surface.h"
#include "design/controls/https_image_loader.h"
#include "design/controls/limited_text.h"
#include "local_service.h"
#include "main-window/carousel_index_strip.h"
#include "main-window/companion_controls.h"
#include "main-window/companion_home.h"
#include "main-window/home_test_support.h"
#include "main-window/pet_details.h"
#include "main-window/pet_portrait.h"
#include "platform/json/decoding.h"
#include "platform/network/tls_configuration.h"
#include "testing/event_loop.h"

namespace main_window {
namespace {

using design::testing::TestWindow;
using namespace main_window::testing;

class HostileWorld : public ::testing::Test {
 protected:
  HostileWorld() {
    local_service::Options options;
    options.world = KELBO_LOCAL_SERVICE_HOSTILE_WORLD;
    options.state = folder.path().toStdString();
    options.logLine = [](const std::string&) {};
    service = local_service::Service::start(std::move(options));
    window.setStrings(strings.get());
    loader = new design::HttpsImageLoader(platform::network::tlsConfiguration(service->caPath()));
    design::HttpsImageLoader::install(window, loader);
  }

  // The world's pets as the application decodes them, addresses made
  // absolute as the pet list does.
  std::vector<DesktopPet> pets() const {
    QFile file(QString(KELBO_LOCAL_SERVICE_HOSTILE_WORLD) + "/world.json");
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    QString text = QString::fromUtf8(file.readAll());
    text.replace(QStringLiteral("{origin}"), QString::fromStdString(service->origin()));
    const auto world = platform::json::parse(text.toStdString());
    return platform::json::decode<std::vector<DesktopPet>>(world["accounts"][0]["pets"]);
  }

  size_t requestsOf(const std::string& path) const {
    size_t count = 0;
    for (const auto& request : service->requests()) count += request.path == path ? 1 : 0;
    return count;
  }

  QTemporaryDir folder;
  std::unique_ptr<local_service::Service> service;
  std::unique_ptr<design::AppLocalization> strings = design::testing::shippedStrings("en");
  TestWindow window;
  PlainDesktop desktop;
  PlainWorkspace workspace;
  // The window's, which owns it.
  design::HttpsImageLoader* loader = nullptr;
};

TEST_F(HostileWorld, EveryPetRendersBoundedAndNoRefusedAddressIsRequested) {
  std::string http = service->origin() + "/files/hostile/moved.png";
  http.replace(0, 5, "http");
  // Every view that shows the pet asks for its picture: each one is sent
  // to plain http.
  for (int view = 0; view < 8; ++view) {
    service->script("/files/hostile/moved.png", local_service::Step::redirect(302, http));
  }
  const std::vector<DesktopPet> hostile = pets();
  ASSERT_EQ(hostile.size(), 6u);
  desktop.state = makeSnapshot(hostile, hostile.front().character_id);
  workspace.run(1, companions::CompanionPhase::failed).remote = HomeRemotePhase::offline;

  CompanionHomeView page(workspace, desktop, &window);
  window.resize(820, 580);
  page.resize(820, 580);
  window.show();
  page.show();
  for (const DesktopPet& pet : hostile) {
    desktop.select(pet.character_id);
    dropDeleted();
    // Every picture the pet's views asked for has been answered or refused;
    // the limit only ends a load that hangs.
    ASSERT_TRUE(testing_support::runUntil([&] { return loader->runningCount() == 0; },
                                          std::chrono::minutes(1)));
    const QImage frame = page.grab().toImage();
    EXPECT_EQ(frame.size(), QSize(820, 580) * frame.devicePixelRatio());

    // Texts are capped before layout; the card keeps the window's width.
    EXPECT_LE(page.startName()->text().size(), design::kMaxShownText);
    EXPECT_LE(page.details()->familyName().size(), design::kMaxShownText);
    EXPECT_LE(page.details()->namesLine().size(), design::kMaxShownText);
    EXPECT_LE(page.details()->avatars()->avatars().size(), 4u);
    EXPECT_LE(page.selectedCard()->width(), 820);
    EXPECT_LE(page.selectedCard()->height(), 580);
    EXPECT_LE(page.carousel()->deck()->findChildren<PetCarouselCard*>().size(), 3);
  }
  // The pictures that could be fetched were, and none of them loaded; the
  // refused addresses and the http redirect's target were never asked for.
  for (const std::string path :
       {"/files/hostile/oversized.png", "/files/hostile/huge.png", "/files/hostile/moved.png"}) {
    EXPECT_GE(requestsOf(path), 1u) << path;
  }
  for (auto* portrait : page.findChildren<DesktopPetPortrait*>()) {
    EXPECT_FALSE(portrait->hasPosterImage());
  }
  for (const auto& request : service->requests()) {
    EXPECT_TRUE(request.path.rfind("/files/hostile/", 0) == 0 ||
                request.path.rfind("/api/", 0) == 0)
        << request.path;
  }
}

}  // namespace
}  // namespace main_window
