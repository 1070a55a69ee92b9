// What a pet's clip audio gate needs of the application's audio session:
// the volume an audible pet plays at, registration with a volume callback,
// and the claim to be the one audible pet. Outputs are named by a UUID.
// GUI thread only.
#pragma once

#include <QUuid>

#include <functional>

namespace presentation {

class CompanionSoundCoordinator {
 public:
  virtual ~CompanionSoundCoordinator() = default;

  virtual float outputVolume() const = 0;
  // Registers (or replaces) the output's callback and calls it at once with
  // the volume in force.
  virtual void connect(const QUuid& output, std::function<void(float)> changed) = 0;
  virtual void disconnect(const QUuid& output) = 0;
  // True when the output is now the audible one.
  virtual bool claim(const QUuid& output) = 0;
  virtual void release(const QUuid& output) = 0;
};

}  // namespace presentation
