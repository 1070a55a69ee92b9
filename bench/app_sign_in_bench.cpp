// Sign-in to three pets playing, against the same flow with the pets'
// content already installed by an earlier sign-in.
//
// The program is composed in this process, as the application's tests do,
// on this display (Xvfb when there is none), beside the local service on
// its default world. The browser is the one part stood in for: it answers
// each sign-in at once with the ticket the service's sign-in page hands
// out when the user picks the world account, so that the figure is the
// program's own work. Each run launches a fresh program signed out (fresh
// configuration and credentials), signs in, starts the account's first
// three pets as the user does from the home page, and stops the clock
// when all three have put a frame on the screen. A run without cache has a
// fresh data folder; a cached run shares the one an earlier run filled.
// The report names the steps on the way (app_pet_steps.h): each one's
// median time from the sign-in, when all three pets have reached it.
#include <QApplication>
#include <QTimer>
#include <QUrl>
#include <QUrlQuery>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "account/browser_authorization.h"
#include "app_composition.h"
#include "app_failure.h"
#include "app_home_folders.h"
#include "app_pet_steps.h"
#include "build_paths.h"
#include "local_service.h"
#include "median_time.h"
#include "platform/browser/browser_session.h"
#include "private_display.h"
#include "step_times.h"
#include "testing/event_loop.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testing_support::runUntil;

constexpr int kRuns = 5;
constexpr auto kFlowTimeout = 300s;

using app_bench::fail;

// The browser a sign-in opens, as if the user picked the world account on
// the sign-in page at once.
class PickingBrowser final : public platform::browser::BrowserSession {
 public:
  PickingBrowser(local_service::Service& service, std::string url, std::string scheme,
                 platform::browser::SessionCompletion completion)
      : service_(service),
        url_(std::move(url)),
        scheme_(std::move(scheme)),
        completion_(std::move(completion)) {}

  static account::SystemBrowserAuthorization::SessionFactory factory(
      local_service::Service& service) {
    return [&service](const std::string& url, const std::string& scheme,
                      std::shared_ptr<const platform::browser::AnchorWindowProvider>,
                      platform::browser::SessionCompletion completion) {
      return std::make_unique<PickingBrowser>(service, url, scheme, std::move(completion));
    };
  }

  bool start() override {
    const std::string state =
        QUrlQuery(QUrl(QString::fromStdString(url_))).queryItemValue("state").toStdString();
    const std::string callback = scheme_ + "://auth/callback?ticket=" +
                                 service_.issueTicket(state, app_bench::kWorldAccount);
    QTimer::singleShot(0, qApp,
                       [completion = completion_, callback] { completion(callback, nullptr); });
    return true;
  }
  void cancel() override {}

 private:
  local_service::Service& service_;
  const std::string url_;
  const std::string scheme_;
  const platform::browser::SessionCompletion completion_;
};

class Flow {
 public:
  explicit Flow(local_service::Service& service) : service_(service) {}

  // Milliseconds from the sign-in to three pets playing, for a launch in
  // `home`; `steps` gets the times of the steps on the way.
  double signInToThreePets(const app_bench::HomeFolders& home, app_bench::StepTimes& steps) {
    for (const auto& [name, value] : home.variables()) {
      qputenv(name.c_str(), QByteArray::fromStdString(value));
    }
    auto environment =
        app_bench::composition({service_.origin(), service_.caPath()}, KELBO_RESOURCE_DIR,
                               std::make_shared<account::VolatileCredentialVault>());
    environment.services.browserSessions = PickingBrowser::factory(service_);
    environment.listen = false;
    std::optional<int> exit;
    environment.exit = [&exit](int status) { exit = status; };
    auto appController = std::make_unique<startup::AppController>(std::move(environment));
    if (!runUntil([&] { return appController->services(); }, kFlowTimeout)) fail("no launch");
    startup::AppServices& services = *appController->services();
    if (!runUntil([&] { return !services.account().restoring(); }, kFlowTimeout)) {
      fail("the launch never finished restoring");
    }

    const auto start = Clock::now();
    std::vector<int64_t> pets;
    app_bench::PetSteps seen(
        [&](const std::string& name) { steps.add(name, inSeconds(Clock::now() - start) * 1000); });
    appController->signIn(account::LoginProvider::google);
    const auto reached = [&](const std::function<bool()>& done) {
      return runUntil(
          [&] {
            seen.look(services, pets);
            return done();
          },
          kFlowTimeout);
    };
    if (!reached([&] { return app_bench::signedIn(services); })) fail("the sign-in never finished");
    pets = app_bench::firstPets(services, 3);
    if (pets.size() != 3) fail("the account has fewer than three pets");
    app_bench::startPets(*appController, pets);
    if (!reached([&] { return app_bench::playingPets(services, pets) == 3; })) {
      fail("the pets never played");
    }
    const double milliseconds = inSeconds(Clock::now() - start) * 1000;

    appController->quit();
    if (!runUntil([&] { return exit.has_value(); }, kFlowTimeout) || *exit != 0) {
      fail("the program did not end cleanly");
    }
    appController.reset();
    testing_support::settle();
    return milliseconds;
  }

 private:
  local_service::Service& service_;
};

}  // namespace

int main(int argc, char** argv) {
  ensureDesktopSession(argv, "KELBO_APP_SIGN_IN_BENCH_DISPLAY");
  return app_bench::reportingFailure([&] {
    // Until the first launch, the process's own folders are the service's.
    const app_bench::HomeFolders serviceFolder;
    for (const auto& [name, value] : serviceFolder.variables()) {
      qputenv(name.c_str(), QByteArray::fromStdString(value));
    }
    startup::setPetSurfaceFormat();
    QApplication application(argc, argv);
    local_service::Options options;
    options.world = KELBO_LOCAL_SERVICE_WORLD;
    options.state = serviceFolder.root() / "service";
    options.logLine = [](const std::string&) {};
    const auto service = local_service::Service::start(std::move(options));
    Flow flow(*service);

    // The earlier sign-in that fills the cache, and warms this process and
    // the driver for both flows alike.
    const app_bench::HomeFolders cache;
    app_bench::StepTimes warming, freshSteps, cachedSteps;
    flow.signInToThreePets(cache, warming);

    // Each flow's requests show what the cache saved.
    const auto requestsOf = [&](const app_bench::HomeFolders& home, double& milliseconds,
                                app_bench::StepTimes& steps) {
      const size_t before = service->requests().size();
      milliseconds = flow.signInToThreePets(home, steps);
      return service->requests().size() - before;
    };
    std::vector<double> fresh(kRuns), cached(kRuns);
    for (int run = 0; run < kRuns; ++run) {
      size_t freshRequests = 0;
      {
        const app_bench::HomeFolders home;
        freshRequests = requestsOf(home, fresh[run], freshSteps);
      }
      const app_bench::HomeFolders home(cache.data());
      const size_t cachedRequests = requestsOf(home, cached[run], cachedSteps);
      std::printf(
          "run %d: %.0f ms (%zu requests) without the content, %.0f ms (%zu requests) "
          "with it cached\n",
          run + 1, fresh[run], freshRequests, cached[run], cachedRequests);
    }
    freshSteps.print("the steps of a sign-in that downloads the content", "three pets playing",
                     medianOf(fresh));
    cachedSteps.print("the steps of a sign-in with the content cached", "three pets playing",
                      medianOf(cached));
    printMedians("sign-in to three pets playing",
                 {"app_sign_in_to_three_pets", "content downloaded on the way", fresh},
                 {"app_sign_in_to_three_cached_pets", "content already cached", cached});
    return 0;
  });
}
