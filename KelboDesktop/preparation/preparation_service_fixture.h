// A test fixture base of preparation sessions as the application makes
// them, against the in-process local HTTPS service's default world: one
// signed-in content client, one repository over the real content library
// in a temporary root, one downloader, the real planner behind the engine
// seam and a watched virtual clock, shared by the sessions of `factory`.
// A derived fixture lets its sessions go before calling TearDown(), which
// waits for the repository to be free and closes it. Test's main thread.
#pragma once

#include <gtest/gtest.h>

#include <QSslCertificate>
#include <QSslConfiguration>
#include <QTemporaryDir>

#include <cstdint>
#include <filesystem>
#include <memory>

#include "account/api_client.h"
#include "account/api_client_fixture.h"
#include "account/https_transport.h"
#include "content/companion_content_api.h"
#include "content/companion_file_downloader.h"
#include "content/companion_resource_repository.h"
#include "engine-bridge-core/test_engine.h"
#include "engine-bridge/content_library.h"
#include "preparation/preparation_session_factory.h"
#include "preparation/preparation_test_support.h"
#include "testing/event_loop.h"
#include "testing/local_service_test.h"

namespace preparation::test_support {

class PreparationServiceTest : public testing_support::LocalServiceTest<16> {
 protected:
  // The account the content client is signed in to.
  static constexpr int64_t kAccount = 1001;
  // The pet's state endpoint.
  static constexpr const char* kStatePath = "/api/v1/desktop/companion/state/get";

  void SetUp() override {
    engine_bridge::test_engine::reset();
    LocalServiceTest::SetUp();
    credentials.token = service_->mintSession(kAccount).accessToken;
    client = std::make_unique<account::APIClient>(
        service_->origin(), transport, credentials,
        account::fixture::fixedContext(account::fixture::signedInContext()), reports.observer());
    api = std::make_shared<content::CompanionContentAPI>(*client);
    factory = std::make_unique<PreparationSessionFactory>(PreparationSessionFactory::Shared{
        api, repository, &clock, app_base::AppConfiguration::Channel::production,
        &engine_bridge::test_engine::api()});
  }

  void TearDown() override {
    factory.reset();
    testing_support::settle();
    ASSERT_TRUE(testing_support::runUntil([&] { return repository.use_count() == 1; }));
    testing_support::finish(repository->close());
    engine_bridge::test_engine::makeRemovable(scratchPath());
  }

  std::filesystem::path scratchPath() const { return scratch.path().toStdString(); }

  // Trusts the service's own authority.
  static QSslConfiguration tls() {
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setCaCertificates(
        QSslCertificate::fromPath(QString::fromStdString(service_->caPath().string())));
    return configuration;
  }

  QTemporaryDir scratch;
  const std::filesystem::path root = scratchPath() / "root";
  engine_bridge::ContentLibrary library{root, engine_bridge::test_engine::api()};
  content::CompanionFileDownloader downloader{tls(), {}};
  std::shared_ptr<content::CompanionResourceRepository> repository =
      std::make_shared<content::CompanionResourceRepository>(library, downloader);
  account::URLSessionTransport transport{tls()};
  account::fixture::HeldCredentials credentials;
  account::fixture::Reports reports;
  std::unique_ptr<account::APIClient> client;
  std::shared_ptr<content::CompanionContentAPI> api;
  WatchedClock clock;
  std::unique_ptr<PreparationSessionFactory> factory;
};

}  // namespace preparation::test_support
