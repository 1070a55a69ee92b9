/*
 * Runs the real infrastructure object against a local service, with the credential vault, time
 * zone and, in all tests but the last, the analytics provider replaced through its environment.
 * The fixture builds a configuration pointing at that service, and make() turns it into a fresh
 * instance, which stands for one launch. Tests then change language, account or screen and look at
 * the captured context or at the records the recording provider was handed. Because settings and
 * configuration live in the fixture, two instances made in one test share the stored installation
 * identity but not a session.
 */
#include "startup/app_infrastructure.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <future>

#include "account/credential_vault.h"
#include "analytics-core/recording_provider.h"
#include "app-base/launch_options.h"
#include "design/app_localization.h"
#include "engine-bridge-core/api_error.h"
#include "platform/async/task_handle.h"
#include "platform/json/decoding.h"
#include "platform/network/tls_configuration.h"
#include "platform/settings/settings_file.h"
#include "platform/uuid/uuid.h"
#include "testing/event_loop.h"
#include "testing/local_service_test.h"

namespace startup {
namespace {

namespace fs = std::filesystem;
using account::APIEndpoint;
using account::ClientContext;
using account::LocalAccount;
using analytics::AnalyticsEvent;
using platform::json::Json;
using Screen = AnalyticsEvent::Screen;

// The settings entry that holds the installation's identifier; one test plants a bad value here
// and reads back what replaced it.
constexpr std::string_view kInstallationKey = "infrastructure.installation-id.v1";

// A vault in memory: the secret store is not what these tests look at.
class MemoryVault final : public account::CredentialVault {
 public:
  std::optional<std::string> read() override { return text_; }
  void write(const std::optional<std::string>& text) override { text_ = text; }

 private:
  std::optional<std::string> text_;
};

analytics::testing::RecordingProvider::Options operationalOptions() {
  analytics::testing::RecordingProvider::Options options;
  options.operational = true;
  return options;
}

// Members are destroyed in reverse order of declaration, so the position of each one below matters
// as much as its type.
class AppInfrastructureTest : public testing_support::LocalServiceTest<> {
 protected:
  void SetUp() override {
    LocalServiceTest::SetUp();
    ASSERT_TRUE(home_.isValid());
    // Must be set before standardFile is asked for its path further down, so that a configuration
    // folder taken from this variable lies in the temporary home and not in the user's own.
    qputenv("XDG_CONFIG_HOME", (home_.path() + "/config").toUtf8());
    configuration_.channel = app_base::AppConfiguration::Channel::test;
    configuration_.bundleIdentifier = "app.kelbo.desktop.test";
    configuration_.version = "2.3.0";
    configuration_.buildNumber = "230";
    configuration_.services.api.origin = service_->origin();
    configuration_.services.analytics.endpoint = service_->origin() + "/v2/event/list";
    configuration_.services.analytics.appID = 7;
    defaults_ = std::make_shared<platform::settings::SettingsFile>(
        platform::settings::SettingsFile::standardFile(configuration_.bundleIdentifier));
    // The system language list is fixed to English, so the locale in a first capture does not
    // depend on the machine.
    strings_ = std::make_unique<design::AppLocalization>(
        defaults_, std::nullopt, [] { return std::vector<std::string>{"en"}; });
  }

  // Built anew from configuration_ at each call, so a test may still change the configuration
  // after SetUp, as long as it does so before make().
  app_base::LaunchOptions options() const {
    return app_base::LaunchOptions(configuration_, {}, fs::path(home_.path().toStdString()),
                                   fs::path(home_.path().toStdString()) / "data");
  }
  // Passing false leaves the provider unset, which makes the infrastructure build the program's
  // own collector provider, aimed at the local service's endpoint.
  std::unique_ptr<AppInfrastructure> make(bool recordAnalytics = true) {
    AppInfrastructure::Environment environment;
    environment.tls = platform::network::tlsConfiguration(service_->caPath());
    // Each instance gets an empty vault of its own, so no stored session passes from one launch to
    // the next.
    environment.vault = std::make_shared<MemoryVault>();
    // Reads the member at the time of the call; a test changes the zone of a running instance by
    // assigning timeZone_.
    environment.timeZone = [this] { return timeZone_; };
    if (recordAnalytics) environment.provider = recorder_;
    return std::make_unique<AppInfrastructure>(options(), *strings_, environment);
  }
  // The records the service handed on, each as its JSON object.
  std::vector<Json> records(AppInfrastructure& infrastructure) {
    // Blocks the GUI thread until the flush reports back. This works because the analytics service
    // runs its own queue; a callback that needed this thread's event loop would never arrive.
    std::promise<void> flushed;
    infrastructure.analytics().flush([&] { flushed.set_value(); });
    flushed.get_future().wait();
    std::vector<Json> all;
    for (const auto& record : recorder_->records()) all.push_back(Json::parse(record.data));
    return all;
  }

  // Last to go: the refresher's installation, waiting on the credential
  // session, finishes before the test ends, so no coroutine frame leaks.
  testing_support::SettleOnExit settleOnExit_;
  QTemporaryDir home_;
  app_base::AppConfiguration configuration_;
  std::shared_ptr<platform::settings::SettingsFile> defaults_;
  std::unique_ptr<design::AppLocalization> strings_;
  std::string timeZone_ = "Europe/Lisbon";
  // Shared with the recorder so that a test can read the order of its calls. It has to be declared
  // before recorder_, whose initializer uses it.
  std::shared_ptr<analytics::testing::CallLog> log_ =
      std::make_shared<analytics::testing::CallLog>();
  std::shared_ptr<analytics::testing::RecordingProvider> recorder_ =
      std::make_shared<analytics::testing::RecordingProvider>("recorder", log_,
                                                              operationalOptions());
};

LocalAccount signedIn(std::string id) {
  LocalAccount account;
  account.id = std::move(id);
  account.displayName = "Ada";
  return account;
}

TEST_F(AppInfrastructureTest, TheContextIsReadAnewAtEachCapture) {
  auto infrastructure = make();
  const ClientContext first = infrastructure->capture();
  EXPECT_EQ(first.app_env(), "test");
  EXPECT_EQ(first.custom_platform(), "macos");
  EXPECT_EQ(first.custom_locale(), "en");
  EXPECT_EQ(first.timezone(), "Europe/Lisbon");
  EXPECT_EQ(first.custom_app_version(), "2.3.0");
  EXPECT_EQ(first.build_number(), "230");
  EXPECT_EQ(first.auth_mode(), "anonymous");
  EXPECT_EQ(first.user_id(), std::nullopt);

  // All three inputs change after construction, so a context cached when the instance was built
  // would fail the checks below.
  strings_->select("ja");
  timeZone_ = "Asia/Tokyo";
  infrastructure->identityChanged(signedIn("42"));
  const ClientContext second = infrastructure->capture();
  EXPECT_EQ(second.custom_locale(), "ja");
  EXPECT_EQ(second.timezone(), "Asia/Tokyo");
  EXPECT_EQ(second.auth_mode(), "authenticated");
  EXPECT_EQ(second.user_id(), "42");
  // The session and device identifiers belong to the launch and the installation, so signing in
  // must leave both alone.
  EXPECT_EQ(second.session_id(), first.session_id());
  EXPECT_EQ(second.device_id(), first.device_id());

  infrastructure->identityChanged(std::nullopt);
  EXPECT_EQ(infrastructure->capture().auth_mode(), "anonymous");
}

TEST_F(AppInfrastructureTest, TheInstallationOutlivesLaunchesAndEachLaunchIsNew) {
  defaults_->setText(kInstallationKey, "not a uuid");
  // The temporary instance is destroyed at the end of this statement, so the first launch is over
  // before the second begins.
  const ClientContext first = make()->capture();
  EXPECT_TRUE(platform::UUID::isCanonicalText(first.device_id()));
  // A second SettingsFile on the same path shows that the new identifier reached the file, not
  // just the memory of defaults_.
  EXPECT_EQ(platform::settings::SettingsFile(defaults_->file()).text(kInstallationKey),
            first.device_id());

  const ClientContext second = make()->capture();
  EXPECT_EQ(second.device_id(), first.device_id());
  EXPECT_NE(second.session_id(), first.session_id());
}

TEST_F(AppInfrastructureTest, ScreensRecordChangesAndLogoutKeepsWhoSignedOut) {
  auto infrastructure = make();
  // Gives three records, home, works and home: the second home repeats its predecessor and is
  // dropped, while the last one counts because works came between.
  for (Screen screen : {Screen::home, Screen::home, Screen::works, Screen::home}) {
    infrastructure->screen(screen);
  }
  infrastructure->identityChanged(signedIn("42"));
  // Taken while account 42 is signed in but run after the sign-out, so the event can name 42 only
  // if the context was captured here.
  const auto logout = infrastructure->logoutCompletion();
  infrastructure->identityChanged(std::nullopt);
  logout();

  const auto all = records(*infrastructure);
  // Three screen views and one logout; the views came before the sign-in and so carry a null user.
  ASSERT_EQ(all.size(), 4u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(all[i].at("event_name"), "screen_view");
    EXPECT_EQ(all[i].at("context").at("user_id"), nullptr);
  }
  EXPECT_EQ(all[1].at("params").at("screen_name"), "works");
  EXPECT_EQ(all[2].at("params").at("screen_name"), "home");
  EXPECT_EQ(all[3].at("event_name"), "desktop_logout_complete");
  EXPECT_EQ(all[3].at("context").at("user_id"), "42");
  EXPECT_EQ(all[3].at("context").at("auth_mode"), "authenticated");
}

TEST_F(AppInfrastructureTest, ARequestIsRecordedWithTheContextItWasSentWith) {
  auto infrastructure = make();
  auto gate = std::make_shared<local_service::Gate>();
  local_service::Step held = local_service::Step::pass();
  // Holds the request at the service, leaving time to change the account while it is under way.
  held.gate = gate;
  service_->script("/api/v1/desktop/auth/login/start", held);

  auto request = platform::async::TaskHandle<>::start(
      [&](platform::async::CancellationToken) -> QCoro::Task<void> {
        try {
          co_await infrastructure->api().send(
              APIEndpoint<Json>(account::Method::post, "/api/v1/desktop/auth/login/start",
                                "/api/v1/desktop/auth/login/start", std::string("{}"),
                                /*authenticated=*/false));
        } catch (const engine_bridge::APIError&) {
        }
      });
  // The gate must open however the test ends, or the service never stops.
  const std::unique_ptr<void, std::function<void(void*)>> opener(
      gate.get(), [gate](void*) { gate->release(); });
  // The short wait on the gate lets the event loop turn between polls, which the request needs to
  // make progress. Stopping on a finished request too means an early failure shows at once in the
  // next assertion.
  ASSERT_TRUE(testing_support::runUntil(
      [&] { return request.isFinished() || gate->waitUntilHeld(std::chrono::milliseconds(1)); }));
  ASSERT_FALSE(request.isFinished());
  // Signing in before the gate opens is the point of the test: the result is recorded afterwards,
  // yet must carry the anonymous context of the sending.
  infrastructure->identityChanged(signedIn("42"));
  gate->release();
  ASSERT_TRUE(testing_support::runUntil([&] { return request.isFinished(); }));

  const auto all = records(*infrastructure);
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].at("event_name"), "http_request_result");
  EXPECT_EQ(all[0].at("context").at("auth_mode"), "anonymous");
}

TEST_F(AppInfrastructureTest, AnUnusableOriginFailsConstruction) {
  configuration_.services.api.origin = "http://" + service_->origin().substr(8);
  EXPECT_THROW(make(), engine_bridge::APIError);
}

TEST_F(AppInfrastructureTest, ShutdownEndsTheSessionThenClosesEverything) {
  auto infrastructure = make();
  bool completed = false;
  infrastructure->shutdown([&] { completed = true; });
  // Completion runs on the GUI thread, which has not returned to its event loop yet, so it cannot
  // have been called here.
  EXPECT_FALSE(completed);
  ASSERT_TRUE(testing_support::runUntil([&] { return completed; }));

  // Read straight from the recorder, without the flush in records(), because the analytics service
  // is already closed.
  const auto all = recorder_->records();
  ASSERT_FALSE(all.empty());
  EXPECT_NE(all.back().data.find("session_end"), std::string::npos) << all.back().data;
  EXPECT_EQ(log_->entries().back(), "recorder.close");
}

TEST_F(AppInfrastructureTest, TheCollectorProviderKeepsWhatItWasHanded) {
  auto infrastructure = make(/*recordAnalytics=*/false);
  infrastructure->track(AnalyticsEvent::sessionStart());
  bool completed = false;
  infrastructure->shutdown([&] { completed = true; });
  ASSERT_TRUE(testing_support::runUntil([&] { return completed; }));

  // Sent to the collector when the network allowed it, else kept on disk.
  const fs::path outbox = options().library() / AppInfrastructure::kOutboxFolder;
  // The existence check has to come first, since is_empty throws for a path that is not there.
  const bool stored = fs::exists(outbox) && !fs::is_empty(outbox);
  // Whether the event left before closing depends on timing, so either place is accepted; finding
  // it in neither means it was lost.
  EXPECT_TRUE(stored || !service_->collectedItems().empty());
}

}  // namespace
}  // namespace startup
