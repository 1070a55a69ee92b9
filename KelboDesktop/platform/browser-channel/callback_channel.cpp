/*
 * Carries short messages over a local socket as one text line each, answered by a single byte.
 * encodeMessage() and decodeMessage() are the two sides of the line format, and
 * callbackSocketPath() gives the socket's path. sendMessage() connects, writes one line and blocks
 * for the answer, so it needs no running event loop.
 */
#include "platform/browser-channel/callback_channel.h"

#include <QLocalSocket>
#include <QStandardPaths>

#include <algorithm>

namespace platform::browser {

namespace {

// The trailing space belongs to the prefix, so "callbackx" is not taken for a callback.
constexpr QByteArrayView kCallbackPrefix = "callback ";
constexpr QByteArrayView kReopenLine = "reopen";

}  // namespace

// Allows printable ASCII only. That keeps out the newline (0x0A), which ends a message on the
// wire. Bytes from 0x80 up fail whether char is signed or not: they are either negative or above
// 0x7E.
bool isAcceptableCallbackText(std::string_view text) {
  return !text.empty() && text.size() <= kMaxCallbackBytes &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c <= 0x7E; });
}

QByteArray encodeMessage(const CallbackMessage& message) {
  QByteArray line;
  if (message.kind == CallbackMessage::Kind::reopen) {
    line.append(kReopenLine);
  } else {
    line.append(kCallbackPrefix);
    // The text goes in unchecked, so it must satisfy isAcceptableCallbackText() for
    // decodeMessage() to give it back.
    line.append(message.text.data(), static_cast<qsizetype>(message.text.size()));
  }
  line.append('\n');
  return line;
}

// Expects the line without its newline: "reopen" matches, "reopen\n" does not. "callback abc"
// gives the text "abc", while "callback " alone leaves an empty text and is refused.
std::optional<CallbackMessage> decodeMessage(QByteArrayView line) {
  if (line == kReopenLine) return CallbackMessage{CallbackMessage::Kind::reopen, {}};
  if (!line.startsWith(kCallbackPrefix)) return std::nullopt;
  const QByteArrayView text = line.sliced(kCallbackPrefix.size());
  std::string raw(text.data(), static_cast<size_t>(text.size()));
  if (!isAcceptableCallbackText(raw)) return std::nullopt;
  return CallbackMessage{CallbackMessage::Kind::callback, std::move(raw)};
}

QString callbackSocketPath(std::string_view scheme) {
  const QString folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
  // Without a runtime folder the path is empty, which sendMessage() reports as noListener.
  if (folder.isEmpty()) return {};
  return folder + u'/' + QString::fromUtf8(scheme.data(), static_cast<qsizetype>(scheme.size())) +
         QStringLiteral("-callback.socket");
}

QString callbackSocketPath() { return callbackSocketPath(kCallbackScheme); }

// The timeout applies to each wait separately, for connecting, writing and the answer, so with 500
// ms a call can take about 1.5 s.
SendResult sendMessage(const QString& socketPath, const CallbackMessage& message,
                       std::chrono::milliseconds timeout) {
  if (socketPath.isEmpty()) return SendResult::noListener;
  QLocalSocket socket;
  socket.connectToServer(socketPath);
  const int limit = static_cast<int>(timeout.count());
  if (!socket.waitForConnected(limit)) {
    const auto error = socket.error();
    // A missing socket and one that nobody accepts on both mean that no one is listening; other
    // errors, a timeout included, count as failed.
    return error == QLocalSocket::ServerNotFoundError ||
                   error == QLocalSocket::ConnectionRefusedError
               ? SendResult::noListener
               : SendResult::failed;
  }
  socket.write(encodeMessage(message));
  if (!socket.waitForBytesWritten(limit)) return SendResult::failed;
  // The answer may already have arrived during the write. Waiting for more data would then run
  // into the timeout, so the buffer is checked first.
  if (socket.bytesAvailable() == 0 && !socket.waitForReadyRead(limit)) return SendResult::failed;
  char answer = 0;
  if (socket.read(&answer, 1) != 1) return SendResult::failed;
  switch (static_cast<Answer>(answer)) {
    case Answer::delivered:
      return SendResult::delivered;
    case Answer::noneWaiting:
      return SendResult::noneWaiting;
  }
  // Reached when the byte is neither of the known answers.
  return SendResult::failed;
}

}  // namespace platform::browser
