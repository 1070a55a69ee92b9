/*
 * Cuts and restores a network link by running `ip` commands. takeAway adds a routing rule that
 * makes TCP to the service's port unreachable and then sets the link down; giveBack undoes the two
 * in the same order. away_ ties them together: it is set once the rule exists, and giveBack and
 * the destructor do nothing without it. Failures come back as text, empty on success.
 */
#include "testing/journey/fault_network.h"

#include <QProcess>
#include <QProcessEnvironment>

#include <utility>

namespace journey {
namespace {

// Before the local table's rule, which the namespace's set-up moved to 1000.
constexpr const char* kRulePreference = "100";
constexpr int kCommandTimeoutMs = 10000;

// Runs `ip` with `arguments`; an empty text on success, else the failure.
QString runIp(const QStringList& arguments) {
  QProcess ip;
  ip.setProcessChannelMode(QProcess::MergedChannels);
  ip.start("ip", arguments);
  // False for a command that could not start as well as for one that timed out; errorString tells
  // which.
  if (!ip.waitForFinished(kCommandTimeoutMs)) {
    return QString("ip %1: %2").arg(arguments.join(' '), ip.errorString());
  }
  if (ip.exitStatus() != QProcess::NormalExit || ip.exitCode() != 0) {
    return QString("ip %1: %2")
        .arg(arguments.join(' '), QString::fromLocal8Bit(ip.readAll()).trimmed());
  }
  return {};
}

}  // namespace

std::optional<FaultNetwork> FaultNetwork::fromEnvironment(uint16_t servicePort, QString& why) {
  const QString farEnd = QProcessEnvironment::systemEnvironment().value("KELBO_JOURNEY_UPLINK");
  if (farEnd.isEmpty()) {
    why = "the test does not run in a private network (KELBO_JOURNEY_UPLINK is unset)";
    return std::nullopt;
  }
  if (const QString failure = runIp({"link", "show", "dev", farEnd}); !failure.isEmpty()) {
    why = failure;
    return std::nullopt;
  }
  return FaultNetwork(farEnd, servicePort);
}

FaultNetwork::FaultNetwork(QString farEnd, uint16_t servicePort)
    : farEnd_(std::move(farEnd)), servicePort_(servicePort) {}

// The source's away_ is cleared, or its destructor would give the network back while the new owner
// still keeps it away.
FaultNetwork::FaultNetwork(FaultNetwork&& other) noexcept
    : farEnd_(std::move(other.farEnd_)),
      servicePort_(other.servicePort_),
      away_(std::exchange(other.away_, false)) {}

FaultNetwork::~FaultNetwork() {
  if (away_) giveBack();
}

QStringList FaultNetwork::unreachableRule() const {
  return {"pref",       kRulePreference, "ipproto", "tcp", "dport", QString::number(servicePort_),
          "unreachable"};
}

QString FaultNetwork::takeAway() {
  if (QString failure = runIp(QStringList{"rule", "add"} + unreachableRule()); !failure.isEmpty()) {
    return failure;
  }
  // Set before the link command: if that fails, giveBack must still delete the rule.
  away_ = true;
  return runIp({"link", "set", "dev", farEnd_, "down"});
}

QString FaultNetwork::giveBack() {
  if (!away_) return {};
  away_ = false;
  // The port first: the program asks the service as soon as it sees the
  // link come back.
  QString failure = runIp(QStringList{"rule", "del"} + unreachableRule());
  // Tried even when the rule could not be deleted; the first failure is the one returned.
  const QString link = runIp({"link", "set", "dev", farEnd_, "up"});
  if (failure.isEmpty()) failure = link;
  return failure;
}

}  // namespace journey
