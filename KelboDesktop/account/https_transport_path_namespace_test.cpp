// Runs inside a network namespace of its own (run-in-network-namespace.sh).
// The local service sits behind a TLS front that speaks HTTP/2 (nghttpx) in
// a second namespace, at the far end of a veth. A cut takes the default
// route away, which the path monitor reports, and makes the far end drop
// everything without a word: no reset, no unreachable, so that the client's
// connections back off as across a real link that went away.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "account/https_transport.h"
#include "build_paths.h"
#include "engine-bridge-core/api_error.h"
#include "local_service.h"
#include "platform/network/namespace_test_support.h"
#include "platform/network/tls_configuration.h"
#include "platform/path-monitor/path_monitor.h"
#include "testing/event_loop.h"

namespace account {
namespace {

using local_service::Gate;
using local_service::Service;
using local_service::Step;
using platform::async::CancellationToken;
using platform::network::test_support::run;
using testing_support::runUntil;
using namespace std::chrono_literals;

constexpr const char* kFrontHost = "10.77.0.2";
constexpr int kFrontPort = 8443;
constexpr const char* kNearMac = "02:00:00:77:00:01";
constexpr const char* kFarMac = "02:00:00:77:00:02";

// A network namespace held by a child process until destruction.
class FarNamespace {
 public:
  FarNamespace() {
    int ready[2];
    if (pipe2(ready, O_CLOEXEC) != 0 || pipe2(hold_, O_CLOEXEC) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      ::close(hold_[1]);
      const char made = unshare(CLONE_NEWNET) == 0 ? 1 : 0;
      (void)!write(ready[1], &made, 1);
      char ignored;
      (void)!read(hold_[0], &ignored, 1);
      _exit(0);
    }
    char made = 0;
    if (pid_ < 0 || read(ready[0], &made, 1) != 1 || made != 1) pid_ = -1;
    ::close(ready[0]);
    ::close(ready[1]);
  }
  ~FarNamespace() {
    ::close(hold_[1]);
    if (pid_ > 0) waitpid(pid_, nullptr, 0);
  }
  FarNamespace(const FarNamespace&) = delete;
  FarNamespace& operator=(const FarNamespace&) = delete;

  bool made() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  // The prefix of a command run inside.
  std::string enter() const { return "nsenter -t " + std::to_string(pid_) + " -n "; }

  // Runs `work` on a thread that joined the namespace: what it binds, and
  // the threads it starts, live there.
  template <typename Work>
  void runInside(Work work) const {
    std::thread inside([&] {
      const std::string path = "/proc/" + std::to_string(pid_) + "/ns/net";
      const int namespaceFile = open(path.c_str(), O_RDONLY | O_CLOEXEC);
      ASSERT_GE(namespaceFile, 0);
      ASSERT_EQ(setns(namespaceFile, CLONE_NEWNET), 0);
      ::close(namespaceFile);
      work();
    });
    inside.join();
  }

 private:
  pid_t pid_ = -1;
  int hold_[2] = {-1, -1};
};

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
    if (std::system("command -v nghttpx >/dev/null") != 0) GTEST_SKIP() << "nghttpx is missing";
    ASSERT_TRUE(far_.made()) << "no second network namespace";
    ASSERT_TRUE(folder_.isValid());
    run("ip link add veth0 address " + std::string(kNearMac) +
        " type veth peer name veth1 address " + kFarMac + " netns " + std::to_string(far_.pid()));
    run("ip addr add 10.77.0.1/24 dev veth0 && ip link set veth0 up");
    run("ip neigh replace 10.77.0.2 lladdr " + std::string(kFarMac) + " dev veth0 nud permanent");
    run(far_.enter() + "sh -c 'ip link set lo up && ip addr add " + kFrontHost +
        "/24 dev veth1 && ip link set veth1 up && "
        "ip neigh replace 10.77.0.1 lladdr " +
        kNearMac + " dev veth1 nud permanent'");
    run("ip route add default via 10.77.0.2 dev veth0");
    ASSERT_TRUE(path_.waitFor(true));

    far_.runInside([&] {
      local_service::Options options;
      options.world = KELBO_LOCAL_SERVICE_WORLD;
      options.state = path("service");
      options.logLine = [](const std::string&) {};
      service_ = Service::start(std::move(options));
    });
    ASSERT_TRUE(service_);
    // The front's certificate names its address; the client trusts it alone.
    run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1"
        " -subj /CN=front -addext subjectAltName=IP:" +
        std::string(kFrontHost) + " -keyout " + path("front.key") + " -out " + path("front.pem") +
        " >/dev/null");
    trusted_ = platform::network::tlsConfiguration(std::filesystem::path(path("front.pem")));
  }

  void TearDown() override {
    front_.kill();
    front_.waitForFinished();
  }

  // Starts the front offering only `protocol` (an ALPN name).
  void startFront(const QString& protocol) {
    front_.kill();
    front_.waitForFinished();
    front_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    const QStringList enter = QString::fromStdString(far_.enter()).split(' ', Qt::SkipEmptyParts);
    front_.start(
        enter.first(),
        enter.mid(1) +
            QStringList{
                "nghttpx",
                "--conf=/dev/null",
                "--single-process",
                "--no-ocsp",
                QStringLiteral("--frontend=%1,%2").arg(kFrontHost).arg(kFrontPort),
                QStringLiteral("--backend=127.0.0.1,%1;;tls;sni=localhost").arg(service_->port()),
                "--cacert=" + QString::fromStdString(service_->caPath().string()),
                "--npn-list=" + protocol,
                QString::fromStdString(path("front.key")),
                QString::fromStdString(path("front.pem")),
            });
    ASSERT_TRUE(front_.waitForStarted());
  }

  // The default route goes, so that the path is reported gone, and the
  // far end neither takes what arrives (its address gone) nor sends
  // anything back: the near end hears nothing and keeps retransmitting,
  // more and more slowly, as across a link that went away.
  void cutLink() {
    run("ip route del default");
    run(far_.enter() +
        "sh -c 'ip route add blackhole 10.77.0.1/32 && ip addr del 10.77.0.2/24 dev veth1'");
  }
  void restoreLink() {
    run(far_.enter() +
        "sh -c 'ip addr add 10.77.0.2/24 dev veth1 && ip route del blackhole 10.77.0.1/32'");
    run("ip route add default via 10.77.0.2 dev veth0");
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

  std::string path(const std::string& name) const {
    return (folder_.path() + "/").toStdString() + name;
  }

  FarNamespace far_;
  QTemporaryDir folder_;
  platform::network::test_support::ReachabilityReports path_;
  platform::network::PathMonitor monitor_{"kelbo.test.path",
                                          [this](bool usable) { path_.add(usable); }};
  std::unique_ptr<Service> service_;
  QSslConfiguration trusted_;
  QProcess front_;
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
    cutLink();
    ASSERT_TRUE(path_.waitFor(false));
    caller.cancel();
    ASSERT_TRUE(runUntil([&] { return given->done; }));
    EXPECT_EQ(given->text, "canceled");
    const auto whileDown = start(transport, "/t/while-down");
    ASSERT_TRUE(runUntil([&] { return whileDown->done; }));
    EXPECT_EQ(whileDown->text, "timeout");
    runUntil([] { return false; }, std::chrono::duration_cast<std::chrono::milliseconds>(
                                       cut + 4s - std::chrono::steady_clock::now()));

    restoreLink();
    ASSERT_TRUE(path_.waitFor(true));
    const size_t arrivedBefore = requestsTo("/t/after");
    const auto back = std::chrono::steady_clock::now();
    service_->script("/t/after", Step::reply(200, "after"));
    const auto after = start(transport, "/t/after");
    ASSERT_TRUE(runUntil([&] { return after->done; }));
    const auto took = std::chrono::steady_clock::now() - back;
    EXPECT_EQ(after->text, "200, 5 bytes");
    EXPECT_LT(took, 1s) << std::chrono::duration_cast<std::chrono::milliseconds>(took).count()
                        << " ms after the link returned";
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

  cutLink();
  ASSERT_TRUE(path_.waitFor(false));
  restoreLink();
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