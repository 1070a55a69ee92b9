// The callback forwarder `kelbo-desktop-callback <url>`, which the desktop
// starts when the browser opens a callback URL: it hands the URL's exact
// text to the running program over the callback channel and ends. It never
// starts the program. Exit status:
//   0  delivered to a sign-in that waited for it
//   1  no program listens, or it did not answer (a message says which)
//   2  not exactly one argument of 1 to 8,192 printable ASCII bytes
//   3  the program runs, but no sign-in waited
// Messages never contain the URL.
#pragma once

#include <QString>

#include <cstdio>
#include <span>

namespace platform::browser {

enum class ForwarderExit : int { delivered = 0, noProgram = 1, badArguments = 2, noneWaiting = 3 };

// `arguments` are the program's arguments after its name.
ForwarderExit forwardCallback(std::span<const char* const> arguments, const QString& socketPath,
                              std::FILE* messages);

}  // namespace platform::browser
