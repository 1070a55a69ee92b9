// The application's own local failures: a message that is also the whole
// description. Thrown by start-up checks and caught where a failure becomes
// an exit status or an alert; errors of the file system and of JSON
// decoding travel as their own types beside it.
#pragma once

#include <exception>
#include <string>

namespace app_base {

class DesktopError : public std::exception {
 public:
  // The one kind of failure: something local is not as it must be.
  static DesktopError invalid(std::string message) { return DesktopError(std::move(message)); }

  const std::string& message() const noexcept { return message_; }
  const char* what() const noexcept override { return message_.c_str(); }

 private:
  explicit DesktopError(std::string message) : message_(std::move(message)) {}

  std::string message_;
};

}  // namespace app_base
