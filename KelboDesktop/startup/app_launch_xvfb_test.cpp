// The whole application on a real display, a private session bus with an
// unlocked keyring, the real engine and the local service: a launch
// restores the world account from the keyring, its pets run in windows of
// their own, and quitting saves their layout and ends the session. Under a
// real window manager (openbox, then i3 for the launch that brings the
// pets back), the main window has the keyboard focus from the start and
// keeps it while the pets' windows map.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QUuid>
#include <QWindow>

#include <algorithm>
#include <optional>
#include <string>

#include "account/secret_service_vault.h"
#include "account/session_credentials.h"
#include "build_paths.h"
#include "companions/companion_controller.h"
#include "companions/companion_layout_store.h"
#include "platform/json/decoding.h"
#include "presentation/window_test_support.h"
#include "startup/app_controller.h"
#include "startup/app_services_fixture.h"
#include "testing/event_loop.h"
#include "testing/window_manager.h"

namespace startup {
namespace {

namespace wm = testing_support::x11;
using testing_support::runUntil;
using Kind = testing_support::WindowManager::Kind;

constexpr int64_t kWorldAccount = 1001;

// Mesa's software driver stays loaded to the end, so that what it keeps for
// the life of the process is named (and suppressed) in leak reports.
const bool kMesaDriverResident = [] {
  return dlopen("/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so", RTLD_NOW | RTLD_NODELETE) != nullptr;
}();

class AppLaunchTest : public testing_support::AppServicesFixture {
 public:
  // The world account's session, where a signed-in user's is kept.
  void storeWorldAccountInKeyring() {
    auto record = platform::json::decodeText<account::SessionCredentials>(
        service_->mintSession(kWorldAccount).credentialsJson);
    record.local_session_id = QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString();
    account::SecretServiceVault(kBundleIdentifier).write(record.encode().dump());
  }

  AppController::Environment controllerEnvironment() {
    AppController::Environment environment;
    environment.services = this->environment();
    environment.services.infrastructure.vault = nullptr;  // the keyring
    environment.services.pets.instance.controller.resourceFolder =
        platform::resources::ResourceFolder::withResources(
            std::filesystem::path(KELBO_RESOURCE_DIR));
    environment.alert = [](const QString&, const QString&, const QString&) {
      ADD_FAILURE() << "start-up alert";
    };
    environment.exit = [this](int status) { exits_.push_back(status); };
    environment.listen = false;
    environment.shellTrace = [this](std::string_view operation) {
      if (operation == "showMain" && appController_ && appController_->services()) {
        accountAtShowMain_.push_back(appController_->services()->account().account().has_value());
      }
    };
    return environment;
  }

  std::vector<std::string> collectedEvents() const {
    std::vector<std::string> names;
    for (const auto& item : service_->collectedItems()) {
      const auto json = platform::json::Json::parse(item);
      for (const auto& event : json.value("events", platform::json::Json::array())) {
        names.push_back(event.value("event", std::string()));
      }
    }
    return names;
  }

  static size_t visiblePetWindows() {
    const auto windows = QGuiApplication::topLevelWindows();
    return static_cast<size_t>(std::count_if(windows.begin(), windows.end(), [](QWindow* window) {
      return window->isVisible() && window->inherits("presentation::PetView");
    }));
  }

  uint32_t mainWindow() const {
    return static_cast<uint32_t>(appController_->windowing()->mainWindow()->winId());
  }
  // The main window is the active window and has the keyboard focus.
  bool mainWindowFocused() const {
    return wm::activeWindow() == mainWindow() && wm::inputFocus() == mainWindow();
  }
  std::string focusReport() const {
    return "the focus is on " + std::to_string(wm::inputFocus()) + ", the active window " +
           std::to_string(wm::activeWindow()) + ", not the main window " +
           std::to_string(mainWindow());
  }

  // Once the window manager shows every pet window: the main window still
  // has the focus, and Ctrl+, typed there opens the settings.
  void expectTheMainWindowKeptTheFocus(const std::string& when) {
    for (QWindow* window : QGuiApplication::topLevelWindows()) {
      if (!window->isVisible() || !window->inherits("presentation::PetView")) continue;
      const auto pet = static_cast<uint32_t>(window->winId());
      EXPECT_TRUE(runUntil([&] { return wm::managed(pet); })) << when << ": a pet never shown";
    }
    presentation::testing::settleInput();
    EXPECT_TRUE(mainWindowFocused()) << when << ": " << focusReport();
    presentation::testing::xdotool({"key", "ctrl+comma"});
    EXPECT_TRUE(runUntil([&] {
      return appController_->state().route() == main_window::AppRoute::settings;
    })) << when
        << ": Ctrl+, did not reach the main window";
  }

  std::vector<int> exits_;
  std::vector<bool> accountAtShowMain_;
  std::unique_ptr<AppController> appController_;
};

TEST_F(AppLaunchTest, ARestoredAccountsPetsRunInWindowsWithoutTakingTheFocusAndKeepTheirLayout) {
  storeWorldAccountInKeyring();
  std::optional<testing_support::WindowManager> windowManager(std::in_place, Kind::openbox);
  if (!windowManager->running()) GTEST_SKIP() << windowManager->failure();
  appController_ = std::make_unique<AppController>(controllerEnvironment());
  appController_->started();
  ASSERT_NE(appController_->services(), nullptr);
  AppServices& services = *appController_->services();
  EXPECT_EQ(accountAtShowMain_, std::vector<bool>{false});
  EXPECT_TRUE(runUntil([&] { return mainWindowFocused(); })) << "at the start: " << focusReport();

  ASSERT_TRUE(runUntil(
      [&] {
        return services.account().account() && services.desktop().snapshot() &&
               !services.desktop().loading() && services.desktop().snapshot()->pets.size() >= 2;
      },
      std::chrono::seconds(30)));
  std::vector<int64_t> pets;
  for (const auto& pet : services.desktop().snapshot()->pets) pets.push_back(pet.id());
  pets.resize(2);
  for (const int64_t pet : pets) {
    services.desktop().select(pet);
    appController_->startCompanion();
    ASSERT_TRUE(runUntil(
        [&] {
          auto* instance = services.companions().instance(pet);
          return instance && instance->controller();
        },
        std::chrono::seconds(60)))
        << "pet " << pet;
  }
  ASSERT_TRUE(runUntil([&] { return visiblePetWindows() == 2; }, std::chrono::seconds(30)))
      << visiblePetWindows() << " pet windows";
  expectTheMainWindowKeptTheFocus("openbox, two pets started");
  ASSERT_TRUE(runUntil(
      [&] {
        const auto events = collectedEvents();
        return std::find(events.begin(), events.end(), "desktop_session_start") != events.end();
      },
      std::chrono::seconds(30)));

  // A size panel left open: quitting closes it first, and the pet keeps
  // the size it showed.
  auto* resized = services.companions().instance(pets[0]);
  resized->showSizePanel(services.strings());
  ASSERT_NE(resized->sizePanel(), nullptr);
  resized->sizeEditor().preview(250);

  appController_->quit();
  appController_->quit();
  ASSERT_TRUE(runUntil([&] { return !exits_.empty(); }, std::chrono::seconds(60)));
  EXPECT_EQ(exits_, std::vector<int>{0});
  EXPECT_EQ(visiblePetWindows(), 0u);

  const auto layout = companions::CompanionLayoutStore(services.defaults())
                          .load(services.account().account() ? services.account().account()->id
                                                             : std::to_string(kWorldAccount));
  ASSERT_TRUE(layout);
  for (const int64_t pet : pets) {
    EXPECT_TRUE(std::find(layout->enabled.begin(), layout->enabled.end(), pet) !=
                layout->enabled.end())
        << pet;
  }
  ASSERT_TRUE(layout->pets.count(std::to_string(pets[0])));
  EXPECT_EQ(layout->pets.at(std::to_string(pets[0])).size, 250.0);
  EXPECT_TRUE(std::filesystem::exists(services.options().library() / "accounts"));
  appController_.reset();
  testing_support::settle();

  // What the collector could not take before the end waits in the outbox;
  // the next launch sends it first, so the session's end comes last of its
  // session and before the next one's start.
  exits_.clear();
  windowManager.reset();
  windowManager.emplace(Kind::i3);
  ASSERT_TRUE(windowManager->running()) << windowManager->failure();
  appController_ = std::make_unique<AppController>(controllerEnvironment());
  appController_->started();
  EXPECT_TRUE(runUntil([&] { return mainWindowFocused(); }))
      << "i3, at the start: " << focusReport();
  const bool ended = runUntil(
      [&] {
        const auto events = collectedEvents();
        return std::count(events.begin(), events.end(), "desktop_session_end") == 1;
      },
      std::chrono::seconds(30));
  const auto events = collectedEvents();
  std::string all;
  for (const auto& event : events) all += event + " ";
  ASSERT_TRUE(ended) << all;
  const auto end = std::find(events.begin(), events.end(), "desktop_session_end");
  EXPECT_EQ(std::count(events.begin(), end, "desktop_session_start"), 1) << all;
  if (end + 1 != events.end()) {
    EXPECT_EQ(end[1], "desktop_session_start") << all;
  }
  // The pets that ran at the quit come back.
  ASSERT_TRUE(runUntil([&] { return visiblePetWindows() == 2; }, std::chrono::seconds(60)))
      << visiblePetWindows() << " pet windows";
  expectTheMainWindowKeptTheFocus("i3, two pets back");
  appController_->quit();
  ASSERT_TRUE(runUntil([&] { return !exits_.empty(); }, std::chrono::seconds(60)));
  appController_.reset();
  testing_support::settle();
}

}  // namespace
}  // namespace startup
