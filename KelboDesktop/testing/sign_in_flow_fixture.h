// The base of the sign-in flow tests: the provider's fixture over a secret store
// vault named after the test, in a flow home of the suite's own (made only
// on a private X display with a real secret service, and the test skipped
// elsewhere), and the scripted browser's plan. Made and used on the test's
// main thread; build as for FlowHome.
#pragma once

#include <gtest/gtest.h>

#include <QByteArray>
#include <QFile>

#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "account/desktop_account_provider_fixture.h"
#include "account/secret_service_vault.h"
#include "platform/browser/flow_home.h"

namespace testing_support {

class SignInFlowFixture : public account::testing::ProviderFixture {
 protected:
  // Secret store items of each test go under "<vaultPrefix><test name>".
  explicit SignInFlowFixture(std::string vaultPrefix) : vaultPrefix_(std::move(vaultPrefix)) {}

  static void SetUpTestSuite() {
    ProviderFixture::SetUpTestSuite();
    if (onSessionBus() && qEnvironmentVariableIsSet("DISPLAY")) home_ = new FlowHome();
  }
  static void TearDownTestSuite() {
    delete home_;
    home_ = nullptr;
    ProviderFixture::TearDownTestSuite();
  }

  // A test that derives its own goes on only when !flowSkipped().
  void SetUp() override {
    if (!home_) GTEST_SKIP() << "needs with-session-bus.sh and run-under-xvfb.sh";
    ASSERT_TRUE(home_->registered) << home_->registrationError.toStdString();
    ProviderFixture::SetUp();
  }
  bool flowSkipped() const { return IsSkipped() || HasFatalFailure(); }

  std::shared_ptr<account::CredentialVault> makeVault() override {
    return std::make_shared<account::SecretServiceVault>(
        vaultPrefix_ + ::testing::UnitTest::GetInstance()->current_test_info()->name());
  }

  // The scripted browser's next plan, with its log and the service's
  // authority added.
  void writePlan(nlohmann::json plan) {
    plan["log"] = home_->logPath.toStdString();
    plan["ca"] = caPath().string();
    QFile file(home_->planPath);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray::fromStdString(plan.dump()));
  }

  static inline FlowHome* home_ = nullptr;

 private:
  static bool onSessionBus() {
    const char* bus = std::getenv("KELBO_SESSION_BUS");
    return bus && std::string_view(bus) == "secret-service";
  }

  std::string vaultPrefix_;
};

}  // namespace testing_support
