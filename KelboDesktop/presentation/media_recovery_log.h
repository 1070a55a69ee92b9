// The recovery stages and failures of a pet's media flow, one line each,
// "stage=<name> attempt=<n>" followed by the line's fields as
// " <key>=<value>" in the order given (each value made one line of
// printable text; a field that may hold spaces, the error's text, comes
// last), written to the system journal under the application's identifier
// with the category "companion-recovery" (to syslog where there is no
// journal), and to a sink a test can set. Any thread.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace presentation {

class MediaRecoveryLog {
 public:
  using Sink = std::function<void(const std::string& line)>;
  using Fields = std::vector<std::pair<std::string, std::string>>;

  // A stage, at notice priority.
  static void record(const std::string& stage, long attempt = 0, const Fields& fields = {});
  // A failure, at warning priority.
  static void failure(const std::string& stage, long attempt, const Fields& fields);
  // The identifier the journal entries carry (the application's own).
  static void setIdentifier(const std::string& identifier);
  // Also hands every line to `sink`; an empty sink removes it.
  static void setSink(Sink sink);
  // From now on FFmpeg's messages are lines of this log, stage
  // "decoder_message" with the pet and the file they are about, a few per
  // file (platform/media/decoder_log.h), and no longer go to standard error.
  static void takeDecoderMessages();

 private:
  static void write(int priority, const std::string& stage, long attempt, const Fields& fields);
};

}  // namespace presentation
