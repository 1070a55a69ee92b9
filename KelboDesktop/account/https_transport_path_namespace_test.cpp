// Runs inside a network namespace of its own (run-in-network-namespace.sh).
// The local service sits behind a TLS front that speaks HTTP/2 (nghttpx) in
// a second namespace, at the far end of a veth; a cut takes the default
// route away and makes the far end silent (see far_end_test_support.h).
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "account/https_transport.h"
#include "build_paths.h"
#include "engine-bridge-core/api_error.h"
#include "local_service.h"
#include "platform/network/far_end_test_support.h"
#include "platform/network/tls_configuration.h"
#include "platform/path-monitor/path_monitor.h"
#include "testing/event_loop.h"
#include "testing/machine_pace.h"

namespace account {
namespace {

using local_service::Gate;
using local_service::Service;
using local_service::Step;
using platform::async::CancellationToken;
using namespace platform::network::test_support;
using testing_support::atThisPace;
using testing_support::runUntil;
using namespace std::chrono_literals;

// What one execute() ended with: "200, 5 bytes" or the error's text.
struct Outcome {
  bool done = false;
  std::string text;
};

std::shared_ptr<Outcome> start(HTTPTransport& transport, const std::string& path,
                               CancellationToken token = {}) {
  auto outcome = std::make_shared<Outcome>();
  const HTTPRequest request{QUrl(QStringLiteral("https://%1:%2%3")
                                     .arg(QLatin1String(kFrontHost))
                                     .arg(kFrontPort)
                                     .arg(QString::fromStdString(path))),
                            "GET",
                            {},
                            {}};
  [](HTTPTransport& transport, HTTPRequest request, CancellationToken token,
     std::shared_ptr<Outcome> outcome) -> QCoro::Task<void> {
    try {
      const HTTPResponse response = co_await transport.execute(std::move(request), token);
      outcome->text =
          std::to_string(response.status) + ", " + std::to_string(response.body.size()) + " bytes";
    } catch (const engine_bridge::APIError& error) {
      outcome->text = error.what();
    } catch (const std::exception& error) {
      outcome->text = error.what();
    }
    outcome->done = true;
  }(transport, request, std::move(token), outcome);
  return outcome;
}

class TransportAcrossACutLink : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!proxyInstalled()) GTEST_SKIP() << "nghttpx is missing";
    ASSERT_TRUE(far_.made()) << "no second network namespace";
    ASSERT_TRUE(folder_.isValid());
    linkTo(far_);
    ASSERT_TRUE(path_.waitFor(true));

    far_.runInside([&] {
      local_service::Options options;
      options.world = KELBO_LOCAL_SERVICE_WORLD;
      options.state = folder() / "service";
      options.logLine = [](const std::string&) {};
      service_ = Service::start(std::move(options));
    });
    ASSERT_TRUE(service_);
    makeFrontCertificate(folder());
    trusted_ = platform::network::tlsConfiguration(folder() / "front.pem");
  }

  // Starts the front offering only `protocol` (an ALPN name).
  void startFront(const QString& protocol) {
    front_.start(far_.enter(), frontArguments(folder(), protocol) +
                                   toLocalService(service_->port(), service_->caPath()));
  }

  // Starts watching the path, then waits until the front answers (it may
  // still be starting); the service answers 404 on this path.
  static void watchAndWaitForTheFront(URLSessionTransport& transport) {
    transport.watchNetworkPath();
    ASSERT_TRUE(runUntil([&] {
      const auto before = start(transport, "/t/before");
      return runUntil([&] { return before->done; }) && before->text.rfind("404", 0) == 0;
    }));
  }

  // A load of /t/held, which the service holds until `gate` is released.
  std::shared_ptr<Outcome> startHeld(HTTPTransport& transport, const std::shared_ptr<Gate>& gate,
                                     CancellationToken token = {}) {
    Step held = Step::reply(200, "held");
    held.gate = gate;
    service_->script("/t/held", held);
    auto load = start(transport, "/t/held", std::move(token));
    EXPECT_TRUE(runUntil([&] { return gate->waitUntilHeld(0ms); }));
    return load;
  }

  size_t requestsTo(const std::string& path) const {
    const auto requests = service_->requests();
    return static_cast<size_t>(
        std::count_if(requests.begin(), requests.end(),
                      [&](const auto& request) { return request.path == path; }));
  }

  std::filesystem::path folder() const { return folder_.path().toStdString(); }

  FarNamespace far_;
  QTemporaryDir folder_;
  ReachabilityReports path_;
  platform::network::PathMonitor monitor_{"kelbo.test.path",
                                          [this](bool usable) { path_.add(usable); }};
  std::unique_ptr<Service> service_;
  QSslConfiguration trusted_;
  Proxy front_;
};

// A caller gives up its load when the link goes (its request cancelled on a
// connection that can no longer send) and another load is sent while the
// link is down. After a few seconds the connection's next retransmission
// is seconds away; once the link is back, the next load must not wait for
// it. Over HTTP/2 every load to the front shares one connection.
TEST_F(TransportAcrossACutLink, TheFirstLoadAfterTheLinkReturnsArrivesAtOnce) {
  for (const QString& protocol : {QStringLiteral("h2"), QStringLiteral("http/1.1")}) {
    SCOPED_TRACE(protocol.toStdString());
    startFront(protocol);
    URLSessionTransport transport(trusted_, URLSessionTransport::kMaxResponseLimit, 2s);
    watchAndWaitForTheFront(transport);
    auto gate = std::make_shared<Gate>();
    CancellationToken caller;
    const auto given = startHeld(transport, gate, caller);

    const auto cut = std::chrono::steady_clock::now();
    cutLinkSilently(far_);
    // Given up at once: on a busy machine the path's report may come after
    // the transport's time-out.
    caller.cancel();
    ASSERT_TRUE(runUntil([&] { return given->done; }));
    EXPECT_EQ(given->text, "canceled");
    ASSERT_TRUE(path_.waitFor(false));
    const auto whileDown = start(transport, "/t/while-down");
    ASSERT_TRUE(runUntil([&] { return whileDown->done; }));
    EXPECT_EQ(whileDown->text, "timeout");
    runUntil([] { return false; }, std::chrono::duration_cast<std::chrono::milliseconds>(
                                       cut + 4s - std::chrono::steady_clock::now()));

    restoreLink(far_);
    ASSERT_TRUE(path_.waitFor(true));
    const size_t arrivedBefore = requestsTo("/t/after");
    const auto aSecond = atThisPace(1s);
    const auto back = std::chrono::steady_clock::now();
    service_->script("/t/after", Step::reply(200, "after"));
    const auto after = start(transport, "/t/after");
    ASSERT_TRUE(runUntil([&] { return after->done; }));
    const auto took = std::chrono::steady_clock::now() - back;
    EXPECT_EQ(after->text, "200, 5 bytes");
    EXPECT_LT(took, aSecond) << std::chrono::duration_cast<std::chrono::milliseconds>(took).count()
                             << " ms after the link returned, a second being " << aSecond.count()
                             << " ms here";
    EXPECT_EQ(requestsTo("/t/after"), arrivedBefore + 1);
    gate->release();
  }
}

// A path that goes and returns while a load waits for its answer, which
// the service already has: the load keeps its connection and gets the
// answer, while the loads after it open a connection of their own.
TEST_F(TransportAcrossACutLink, ALoadInFlightAcrossAShortCutEndsWithItsAnswer) {
  startFront(QStringLiteral("h2"));
  URLSessionTransport transport(trusted_);
  watchAndWaitForTheFront(transport);
  auto gate = std::make_shared<Gate>();
  const auto inFlight = startHeld(transport, gate);

  cutLinkSilently(far_);
  ASSERT_TRUE(path_.waitFor(false));
  restoreLink(far_);
  ASSERT_TRUE(path_.waitFor(true));
  const auto after = start(transport, "/t/after");
  ASSERT_TRUE(runUntil([&] { return after->done; }));
  EXPECT_EQ(after->text.substr(0, 3), "404");
  EXPECT_FALSE(inFlight->done);
  gate->release();
  ASSERT_TRUE(runUntil([&] { return inFlight->done; }));
  EXPECT_EQ(inFlight->text, "200, 4 bytes");
}

}  // namespace
}  // namespace account