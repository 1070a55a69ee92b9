// Support for the tests, in a network namespace of their own
// (run-in-network-namespace.sh), that reach a service through a TLS front
// (nghttpx) in a second namespace at the far end of a veth. The link is cut
// the way a real one goes away: the default route goes, so that the path is
// reported gone, and the far end drops everything without a word (no reset,
// no unreachable), so that connections sending into it back off.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QProcess>
#include <QStringList>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "platform/network/namespace_test_support.h"

namespace platform::network::test_support {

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
  // Its links go before its process ends: the kernel tears a namespace
  // down some time after its last process, and until then a veth's peer
  // here stays, with its address and routes, where the next test makes its
  // own link of the same name.
  ~FarNamespace() {
    if (pid_ > 0) runInside(deleteLinks);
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

// Each end's neighbour is fixed, so that a far end without its address stays
// silent instead of failing the near end's neighbour lookup.
inline void pinNeighbours(const FarNamespace& far) {
  run("ip neigh replace " + std::string(kFrontHost) + " lladdr " + kFarMac +
      " dev veth0 nud permanent");
  run(far.enter() + "ip neigh replace 10.77.0.1 lladdr " + kNearMac + " dev veth1 nud permanent");
}

// veth0 here (10.77.0.1) and veth1 at the far end (the front's address),
// with the default route through it.
inline void linkTo(const FarNamespace& far) {
  run("ip link add veth0 address " + std::string(kNearMac) + " type veth peer name veth1 address " +
      kFarMac + " netns " + std::to_string(far.pid()));
  run("ip addr add 10.77.0.1/24 dev veth0 && ip link set veth0 up");
  run(far.enter() + "sh -c 'ip link set lo up && ip addr add " + kFrontHost +
      "/24 dev veth1 && ip link set veth1 up'");
  pinNeighbours(far);
  run("ip route add default via " + std::string(kFrontHost) + " dev veth0");
}

// The default route goes, so that the path is reported gone, and the far
// end neither takes what arrives (its address gone) nor sends anything
// back: the near end hears nothing and keeps retransmitting, more and more
// slowly, as across a link that went away.
inline void cutLinkSilently(const FarNamespace& far) {
  run("ip route del default");
  run(far.enter() + "sh -c 'ip route add blackhole 10.77.0.1/32 && ip addr del " + kFrontHost +
      "/24 dev veth1'");
}
inline void restoreLink(const FarNamespace& far) {
  run(far.enter() + "sh -c 'ip addr add " + kFrontHost +
      "/24 dev veth1 && ip route del blackhole 10.77.0.1/32'");
  run("ip route add default via " + std::string(kFrontHost) + " dev veth0");
}

inline bool proxyInstalled() { return std::system("command -v nghttpx >/dev/null") == 0; }

// An nghttpx process in the namespace that `enter` names (FarNamespace::
// enter, empty for this one), ended when started again or destroyed.
class Proxy {
 public:
  ~Proxy() { stop(); }
  void start(const std::string& enter, const QStringList& arguments) {
    stop();
    process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QStringList command =
        QString::fromStdString(enter).split(' ', Qt::SkipEmptyParts) +
        QStringList{"nghttpx", "--conf=/dev/null", "--single-process", "--log-level=WARN"} +
        arguments;
    process_.start(command.takeFirst(), command);
    ASSERT_TRUE(process_.waitForStarted());
  }
  void stop() {
    process_.kill();
    process_.waitForFinished();
  }

 private:
  QProcess process_;
};

// Makes the front's key and certificate in `folder` (front.key, front.pem),
// the certificate naming the front's address; a client trusts it alone.
inline void makeFrontCertificate(const std::filesystem::path& folder) {
  run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1"
      " -subj /CN=front -addext subjectAltName=IP:" +
      std::string(kFrontHost) + " -keyout " + (folder / "front.key").string() + " -out " +
      (folder / "front.pem").string() + " >/dev/null");
}

// The arguments of the front: TLS at its address, offering only `protocol`
// (an ALPN name), with the certificate made in `folder`.
inline QStringList frontArguments(const std::filesystem::path& folder, const QString& protocol) {
  return {QStringLiteral("--frontend=%1,%2").arg(kFrontHost).arg(kFrontPort), "--no-ocsp",
          "--npn-list=" + protocol, QString::fromStdString((folder / "front.key").string()),
          QString::fromStdString((folder / "front.pem").string())};
}

// The arguments that pass requests to the local service on this
// namespace's loopback, trusting its certificate authority.
inline QStringList toLocalService(uint16_t port, const std::filesystem::path& authority) {
  return {QStringLiteral("--backend=127.0.0.1,%1;;tls;sni=localhost").arg(port),
          "--cacert=" + QString::fromStdString(authority.string())};
}

}  // namespace platform::network::test_support
