/*
 * Builds one text line from a stage, an attempt number and fields, sends it to the journal, or to
 * syslog if that call fails, and then hands it to the sink if one is set. The public entry points
 * all end in write(), differing in priority and fields. The identifier and the sink are
 * process-wide and guarded by one mutex.
 */
#include "presentation/media_recovery_log.h"

#include <syslog.h>
#include <systemd/sd-journal.h>

#include <mutex>

#include "platform/media/decoder_log.h"

namespace presentation {

namespace {

struct LogState {
  std::mutex mutex;
  std::string identifier = "app.kelbo.desktop";
  MediaRecoveryLog::Sink sink;
};

// Built on first use, which the language makes thread-safe, so logging works even during static
// initialisation.
LogState& state() {
  static LogState log;
  return log;
}

// A value as one line: an error's text may hold line breaks or other
// control characters, which would split or garble the line.
std::string oneLine(const std::string& value) {
  std::string line;
  line.reserve(value.size());
  for (const char c : value) {
    // Without the cast, UTF-8 bytes from 0x80 up would be negative where char is signed, and would
    // turn into spaces.
    const bool control = static_cast<unsigned char>(c) < 0x20 || c == 0x7f;
    line.push_back(control ? ' ' : c);
  }
  return line;
}

}  // namespace

void MediaRecoveryLog::record(const std::string& stage, long attempt, const Fields& fields) {
  write(LOG_NOTICE, stage, attempt, fields);
}

void MediaRecoveryLog::failure(const std::string& stage, long attempt, const Fields& fields) {
  write(LOG_WARNING, stage, attempt, fields);
}

void MediaRecoveryLog::write(int priority, const std::string& stage, long attempt,
                             const Fields& fields) {
  std::string line = "stage=" + stage + " attempt=" + std::to_string(attempt);
  for (const auto& [key, value] : fields) line += " " + key + "=" + oneLine(value);
  // Copied out so the lock is not held while logging: a sink may itself log or call setSink()
  // without deadlock, but may run on several threads at once.
  MediaRecoveryLog::Sink sink;
  std::string identifier;
  {
    std::lock_guard lock(state().mutex);
    sink = state().sink;
    identifier = state().identifier;
  }
  // The line goes through %s, so a percent sign in an error's text is not read as a format.
  const int sent = sd_journal_send("MESSAGE=%s", line.c_str(), "PRIORITY=%d", priority,
                                   "SYSLOG_IDENTIFIER=%s", identifier.c_str(), "SUBSYSTEM=%s",
                                   identifier.c_str(), "CATEGORY=companion-recovery", nullptr);
  if (sent < 0) {
    // openlog would keep a pointer to the identifier; it goes in the text.
    syslog(LOG_USER | priority, "%s companion-recovery: %s", identifier.c_str(), line.c_str());
  }
  if (sink) sink(line);
}

void MediaRecoveryLog::takeDecoderMessages() {
  platform::media::routeDecoderLog([](const platform::media::DecoderMessage& message) {
    Fields fields;
    if (!message.subject.empty()) fields.emplace_back("pet", message.subject);
    if (!message.file.empty()) fields.emplace_back("file", message.file);
    fields.emplace_back("error", message.text);
    failure("decoder_message", 0, fields);
  });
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
