// The per-pet sink of playback instrumentation. The hooks are called by the
// renderers, the playback and the pet's host with event names and values,
// and record nothing; only the two strings are kept, and nothing reads them
// back. GUI thread.
#pragma once

#include <any>
#include <map>
#include <optional>
#include <string>

namespace presentation {

class RunMetrics {
 public:
  // The location is accepted and not kept.
  explicit RunMetrics(const std::optional<std::string>& output = std::nullopt) {
    static_cast<void>(output);
  }

  std::string state;
  std::string currentClip;
  const int callbacks = 0;
  const int consumed = 0;

  void event(const std::string&, const std::map<std::string, std::any>& = {}) {}
  void tick() {}
  void consumedFrame() {}
  void displayed(double) {}
  void queueSize(int) {}
  void timing(const std::string&, double) {}
  void interruptClock() {}
  void write() {}
  void submit() {}
};

}  // namespace presentation
