// kelbo-desktop-callback: see callback_forwarder.h.
#include <QCoreApplication>

#include <cstdio>
#include <span>

#include "platform/browser-channel/callback_channel.h"
#include "platform/browser-channel/callback_forwarder.h"

int main(int argc, char** argv) {
  // The arguments are read before Qt sees them, exactly as given.
  const std::span<const char* const> arguments(argv + 1, static_cast<size_t>(argc - 1));
  int qtArgc = 1;
  QCoreApplication app(qtArgc, argv);
  return static_cast<int>(platform::browser::forwardCallback(
      arguments, platform::browser::callbackSocketPath(), stderr));
}
