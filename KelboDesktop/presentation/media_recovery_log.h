// The recovery stages of a pet's media flow, one line each,
// "stage=<name> attempt=<n>", written to the system journal under the
// application's identifier with the category "companion-recovery" (to
// syslog where there is no journal), and to a sink a test can set. Any
// thread.
#pragma once

#include <functional>
#include <string>

namespace presentation {

class MediaRecoveryLog {
 public:
  using Sink = std::function<void(const std::string& line)>;

  static void record(const std::string& stage, long attempt = 0);
  // The identifier the journal entries carry (the application's own).
  static void setIdentifier(const std::string& identifier);
  // Also hands every line to `sink`; an empty sink removes it.
  static void setSink(Sink sink);
};

}  // namespace presentation
