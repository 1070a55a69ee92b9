/*
 * Checks the one argument, sends it over the channel and turns the result into an exit status,
 * with a line on the messages stream for whatever was not delivered. Nothing is sent unless the
 * argument passes, and none of the printed texts takes the argument in.
 */
#include "platform/browser-channel/callback_forwarder.h"

#include "platform/browser-channel/callback_channel.h"

namespace platform::browser {

ForwarderExit forwardCallback(std::span<const char* const> arguments, const QString& socketPath,
                              std::FILE* messages) {
  // The count is tested first, so arguments[0] is read only when it exists.
  if (arguments.size() != 1 || !isAcceptableCallbackText(arguments[0])) {
    std::fprintf(messages,
                 "usage: kelbo-desktop-callback <url>\n"
                 "The URL is one argument of 1 to %zu printable ASCII characters.\n",
                 kMaxCallbackBytes);
    return ForwarderExit::badArguments;
  }
  switch (sendMessage(socketPath, {CallbackMessage::Kind::callback, arguments[0]})) {
    case SendResult::delivered:
      return ForwarderExit::delivered;
    case SendResult::noneWaiting:
      std::fprintf(messages, "kelbo-desktop-callback: no sign-in is waiting for this callback\n");
      return ForwarderExit::noneWaiting;
    case SendResult::noListener:
      std::fprintf(messages,
                   "kelbo-desktop-callback: KELBO Desktop is not running; open it and sign in "
                   "again\n");
      return ForwarderExit::noProgram;
    // Leaves the switch for the lines after it: the same exit status as noListener, but another
    // message.
    case SendResult::failed:
      break;
  }
  std::fprintf(messages, "kelbo-desktop-callback: KELBO Desktop did not answer\n");
  return ForwarderExit::noProgram;
}

}  // namespace platform::browser
