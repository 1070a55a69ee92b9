// The network of the journey's private network namespace (made by
// fault_private_network.sh around the test program), taken away from the
// program and given back as a user's machine loses its network: the
// carrier of its one link goes, so the program's path monitor sees no
// usable path, and the service's port becomes unreachable, so connections
// the program still opens fail with "No route to host" at once.
//
// Owned by one step on the test's main thread; the destructor gives the
// network back if the step ended while it was away. The commands act on
// the namespace the test process, and with it the program, runs in.
#pragma once

#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

namespace journey {

class FaultNetwork {
 public:
  // The network of the private namespace, or nothing (with the reason in
  // `why`) when the test does not run in one.
  static std::optional<FaultNetwork> fromEnvironment(uint16_t servicePort, QString& why);

  FaultNetwork(FaultNetwork&& other) noexcept;
  FaultNetwork& operator=(FaultNetwork&&) = delete;
  ~FaultNetwork();

  // Takes the network away; an empty text when done, else what failed.
  QString takeAway();
  // Gives it back (a no-op when it is there); an empty text when done.
  QString giveBack();

 private:
  FaultNetwork(QString farEnd, uint16_t servicePort);
  QStringList unreachableRule() const;

  QString farEnd_;
  uint16_t servicePort_;
  bool away_ = false;
};

}  // namespace journey
