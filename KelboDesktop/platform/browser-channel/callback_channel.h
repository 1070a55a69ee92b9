// The local channel between the running program and the processes that
// reach it: the callback forwarder the browser starts, and a second start of
// the program. One per-user socket in the user's runtime folder (mode 0700),
// named from the callback scheme. A connection carries one message, a line
// of text, and gets one byte back:
//   "callback <text>\n"  a callback URL of at most 8,192 printable ASCII bytes
//   "reopen\n"           a second start asks the running program to show itself
// The answer is 'D' (delivered) or 'N' (nobody waited for it).
//
// sendMessage() blocks; it is for small programs and threads without an event
// loop to wait on. Any thread.
#pragma once

#include <QByteArray>
#include <QString>

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace platform::browser {

// The URL scheme of the browser sign-in callback, which the desktop entry
// of the forwarder claims and the socket is named after.
inline constexpr std::string_view kCallbackScheme = "kelbo-desktop";

inline constexpr size_t kMaxCallbackBytes = 8192;
// "callback " + the text + "\n".
inline constexpr qsizetype kMaxMessageBytes = 9 + kMaxCallbackBytes + 1;

struct CallbackMessage {
  enum class Kind { callback, reopen };
  Kind kind;
  // The callback URL's exact text; empty for a reopen request.
  std::string text;

  bool operator==(const CallbackMessage&) const = default;
};

enum class Answer : char { delivered = 'D', noneWaiting = 'N' };

// Printable ASCII (space to tilde), 1 to 8,192 bytes.
bool isAcceptableCallbackText(std::string_view text);

// The line of a message, with its newline; the text must be acceptable.
QByteArray encodeMessage(const CallbackMessage& message);
// The message of a line without its newline; none when it is not one.
std::optional<CallbackMessage> decodeMessage(QByteArrayView line);

// "<runtime folder>/<scheme>-callback.socket"; empty when the user has no
// runtime folder.
QString callbackSocketPath(std::string_view scheme);
// The path for the program's own callback scheme.
QString callbackSocketPath();

enum class SendResult { delivered, noneWaiting, noListener, failed };

SendResult sendMessage(const QString& socketPath, const CallbackMessage& message,
                       std::chrono::milliseconds timeout = std::chrono::seconds(5));

}  // namespace platform::browser
