/*
 * Pins the text form of the channel's messages and the place of its socket, without opening a
 * connection. encodeMessage() ends a line with a newline that decodeMessage() must not be given,
 * so the round trip cuts it off in between.
 */
#include "platform/browser-channel/callback_channel.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace platform::browser {
namespace {

TEST(CallbackChannel, MessagesRoundTripExactly) {
  const CallbackMessage messages[] = {
      {CallbackMessage::Kind::callback, "kelbo-desktop://auth/callback?ticket=a%2Fb+c"},
      {CallbackMessage::Kind::callback, "KELBO-DESKTOP://Auth/x y#frag"},
      {CallbackMessage::Kind::callback, std::string(kMaxCallbackBytes, '~')},
      {CallbackMessage::Kind::reopen, ""},
  };
  // The longest callback gives 9 + 8,192 + 1 = 8,202 bytes, exactly kMaxMessageBytes, so the size
  // check below holds with nothing to spare.
  for (const CallbackMessage& message : messages) {
    const QByteArray line = encodeMessage(message);
    ASSERT_TRUE(line.endsWith('\n'));
    EXPECT_LE(line.size(), kMaxMessageBytes);
    EXPECT_EQ(decodeMessage(QByteArrayView(line).chopped(1)), message) << line.left(60).data();
  }
}

TEST(CallbackChannel, RefusesWhatIsNotAMessage) {
  // One byte over the limit: 8,193 bytes of text.
  const std::string tooLong = "callback " + std::string(kMaxCallbackBytes + 1, 'a');
  // Near misses: no text, a trailing space, another case, and bytes just outside space to tilde.
  const char* lines[] = {"",
                         "callback ",
                         "callback",
                         "reopen ",
                         "Reopen",
                         "open kelbo-desktop://auth",
                         "callback kelbo\tdesktop://auth",
                         "callback kelbo-desktop://\x7f",
                         "callback kelbo-desktop://\xc3\xa9",
                         tooLong.c_str()};
  for (const char* line : lines) {
    EXPECT_EQ(decodeMessage(QByteArrayView(line)), std::nullopt) << line;
  }
}

TEST(CallbackChannel, SocketLivesInTheRuntimeFolderUnderTheScheme) {
  const QString path = callbackSocketPath("kelbo-desktop");
  EXPECT_TRUE(path.endsWith(u"/kelbo-desktop-callback.socket")) << path.toStdString();
  EXPECT_EQ(callbackSocketPath(), path);
}

}  // namespace
}  // namespace platform::browser
