// The whole Linux flow of a browser sign-in on a private X display: the
// driver opens an https URL; the desktop (xdg-open, with handlers registered
// in the test's own home) starts the scripted browser, which fetches the
// sign-in page from a small HTTPS server of the test, follows the chosen
// account's link and opens the kelbo-desktop:// redirect; the desktop entry
// of the build tree starts the real forwarder, which delivers to the
// listener, which completes the driver.
#include <gtest/gtest.h>
#include <httplib.h>

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QWidget>

#include <thread>

#include "account/browser_authorization.h"
#include "certificates.h"
#include "engine-bridge-core/api_error.h"
#include "platform/browser-channel/callback_channel.h"
#include "platform/browser/flow_home.h"
#include "platform/browser/system_browser_session.h"
#include "testing/event_loop.h"

namespace platform::browser {
namespace {

using namespace std::chrono_literals;
using testing_support::runUntil;

const std::string kTicket = "T1cKeT-0123456789_abcdefghijklmnopqrstuvwxy";
const std::string kCallback = "kelbo-desktop://auth/callback?ticket=" + kTicket;

// The sign-in page: one link per account, each marked, each answering 302
// to the callback.
class SignInPage {
 public:
  explicit SignInPage(const std::filesystem::path& state)
      : certificates_(local_service::ensureCertificates(state)),
        server_(certificates_.leaf.c_str(), certificates_.leafKey.c_str()) {
    server_.Get("/signin/apple", [](const httplib::Request&, httplib::Response& response) {
      response.set_content(
          "<ul><li><a data-account=\"acc-0\" data-identity=\"uid-0\" "
          "href=\"/choose?state=S1&amp;account=acc-0\">Zed</a></li>"
          "<li><a data-account=\"acc-1\" data-identity=\"uid-1\" "
          "href=\"/choose?state=S1&amp;account=acc-1\">Ann</a></li></ul>",
          "text/html");
    });
    server_.Get("/choose", [](const httplib::Request& request, httplib::Response& response) {
      if (request.get_param_value("account") != "acc-1") {
        response.status = 404;
        return;
      }
      response.status = 302;
      response.set_header("Location", kCallback);
    });
    // Bound and listening from here: connections wait for the thread.
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  ~SignInPage() {
    server_.stop();
    thread_.join();
  }

  std::string url() const {
    return "https://127.0.0.1:" + std::to_string(port_) + "/signin/apple?state=S1";
  }
  std::string ca() const { return certificates_.ca.string(); }

 private:
  local_service::CertificatePaths certificates_;
  httplib::SSLServer server_;
  int port_ = 0;
  std::thread thread_;
};

class SystemBrowserFlow : public ::testing::Test {
 protected:
  SystemBrowserFlow() {
    EXPECT_TRUE(home.registered) << home.registrationError.toStdString();
    listener.emplace(callbackSocketPath());
    window.show();
    qInstallMessageHandler(&SystemBrowserFlow::keepMessage);
  }
  ~SystemBrowserFlow() override {
    qInstallMessageHandler(nullptr);
    for (const QString& message : messages) {
      EXPECT_FALSE(message.contains(QString::fromStdString(kTicket))) << message.toStdString();
    }
    messages.clear();
  }

  void writePlan(const std::string& json) {
    QFile plan(home.planPath);
    ASSERT_TRUE(plan.open(QIODevice::WriteOnly));
    plan.write(json.c_str());
  }
  std::string choosePlan(const std::string& extra = "") {
    return R"({"log": ")" + home.logPath.toStdString() + R"(", "ca": ")" + page.ca() +
           R"(", "action": "choose", "account": "acc-1")" + extra + "}";
  }

  // The desktop starts the scripted browser through xdg-open's scripts:
  // seconds on a loaded machine, before any step of the flow.
  static constexpr auto kFlowLimit = std::chrono::minutes(1);

  // The lines the scripted browser logged, once it logged `count` of them.
  QStringList browserLog(qsizetype count) {
    QStringList lines;
    runUntil(
        [&] {
          QFile log(home.logPath);
          lines = log.open(QIODevice::ReadOnly)
                      ? QString::fromUtf8(log.readAll()).split(u'\n', Qt::SkipEmptyParts)
                      : QStringList();
          return lines.size() >= count;
        },
        kFlowLimit);
    return lines;
  }

  account::SystemBrowserAuthorization driver{
      [this]() -> QWidget* { return &window; }, 600s,
      [this](const std::string& url, const std::string&,
             std::shared_ptr<const AnchorWindowProvider> anchor, SessionCompletion completion) {
        return std::make_unique<SystemBrowserSession>(url, std::move(anchor), std::move(completion),
                                                      *listener);
      }};

  struct Call {
    bool done = false;
    std::optional<std::string> url;
    std::exception_ptr error;
  };
  std::shared_ptr<Call> authorize() { return authorize(driver); }
  std::shared_ptr<Call> authorize(account::BrowserAuthorizer& browser) {
    auto call = std::make_shared<Call>();
    [](QCoro::Task<std::string> task, std::shared_ptr<Call> call) -> QCoro::Task<void> {
      try {
        call->url = co_await std::move(task);
      } catch (...) {
        call->error = std::current_exception();
      }
      call->done = true;
    }(browser.authorize(page.url(), "kelbo-desktop"), call);
    return call;
  }

  static void keepMessage(QtMsgType, const QMessageLogContext&, const QString& message) {
    messages.push_back(message);
  }

  static inline QStringList messages;
  testing_support::FlowHome home;
  SignInPage page{home.path().toStdString() + "/state"};
  std::optional<CallbackListener> listener;
  QWidget window;
};

TEST_F(SystemBrowserFlow, ChosenAccountsCallbackCompletesTheDriver) {
  writePlan(choosePlan());
  // As the application makes it: the system browser's session on the
  // process's listener, the time-out on the continuous clock.
  account::SystemBrowserAuthorization systemDriver([this]() -> QWidget* { return &window; });
  const auto call = authorize(systemDriver);
  ASSERT_TRUE(runUntil([&] { return call->done; }, kFlowLimit));
  EXPECT_EQ(call->url, kCallback);
  EXPECT_EQ(browserLog(2),
            QStringList({"open " + QString::fromStdString(page.url()), "xdg-open 0"}));
}

TEST_F(SystemBrowserFlow, ASecondDeliveryFindsNoSignInWaiting) {
  writePlan(choosePlan(R"(, "times": 2)"));
  const auto call = authorize();
  ASSERT_TRUE(runUntil([&] { return call->done; }, kFlowLimit));
  EXPECT_EQ(call->url, kCallback);
  // The forwarder's "none waiting" fails the desktop's open.
  EXPECT_EQ(browserLog(3).mid(1), QStringList({"xdg-open 0", "xdg-open 4"}));
}

TEST_F(SystemBrowserFlow, AnotherTextArrivesExactlyAsTheBrowserOpenedIt) {
  const std::string text = "kelbo-desktop://Auth/callback?ticket=a%2Fb&ticket=c#frag";
  writePlan(R"({"log": ")" + home.logPath.toStdString() + R"(", "action": "deliver", "text": ")" +
            text + R"("})");
  const auto call = authorize();
  ASSERT_TRUE(runUntil([&] { return call->done; }, kFlowLimit));
  EXPECT_EQ(call->url, text);
}

TEST_F(SystemBrowserFlow, CancelWhileTheBrowserWaitsAndTheLateCallbackFindsNoOne) {
  writePlan(choosePlan(R"(, "delay_ms": 300)"));
  const auto call = authorize();
  ASSERT_EQ(browserLog(1).size(), 1);
  driver.cancel();
  ASSERT_TRUE(runUntil([&] { return call->done; }, kFlowLimit));
  EXPECT_FALSE(call->url);
  EXPECT_EQ(browserLog(2).value(1), "xdg-open 4");
}

TEST_F(SystemBrowserFlow, IgnoredPageLeavesTheSignInWaiting) {
  writePlan(R"({"log": ")" + home.logPath.toStdString() + R"(", "action": "ignore"})");
  const auto call = authorize();
  ASSERT_EQ(browserLog(1).size(), 1);
  testing_support::settle();
  EXPECT_FALSE(call->done);
  driver.cancel();
  ASSERT_TRUE(runUntil([&] { return call->done; }, kFlowLimit));
}

}  // namespace
}  // namespace platform::browser
