#include "presentation/media_recovery_log.h"

#include <syslog.h>
#include <systemd/sd-journal.h>

#include <mutex>

namespace presentation {

namespace {

struct LogState {
  std::mutex mutex;
  std::string identifier = "app.kelbo.desktop";
  MediaRecoveryLog::Sink sink;
};

LogState& state() {
  static LogState log;
  return log;
}

}  // namespace

void MediaRecoveryLog::record(const std::string& stage, long attempt) {
  const std::string line = "stage=" + stage + " attempt=" + std::to_string(attempt);
  MediaRecoveryLog::Sink sink;
  std::string identifier;
  {
    std::lock_guard lock(state().mutex);
    sink = state().sink;
    identifier = state().identifier;
  }
  const int sent = sd_journal_send("MESSAGE=%s", line.c_str(), "PRIORITY=%d", LOG_NOTICE,
                                   "SYSLOG_IDENTIFIER=%s", identifier.c_str(), "SUBSYSTEM=%s",
                                   identifier.c_str(), "CATEGORY=companion-recovery", nullptr);
  if (sent < 0) {
    // openlog would keep a pointer to the identifier; it goes in the text.
    syslog(LOG_USER | LOG_NOTICE, "%s companion-recovery: %s", identifier.c_str(), line.c_str());
  }
  if (sink) sink(line);
}

void MediaRecoveryLog::setIdentifier(const std::string& identifier) {
  std::lock_guard lock(state().mutex);
  state().identifier = identifier;
}

void MediaRecoveryLog::setSink(Sink sink) {
  std::lock_guard lock(state().mutex);
  state().sink = std::move(sink);
}

}  // namespace presentation
