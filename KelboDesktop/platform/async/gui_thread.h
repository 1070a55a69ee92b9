// Posting to the GUI thread, where the application's objects live and its
// coroutines run. Callable from any thread while the QApplication exists.
#pragma once

#include <functional>

namespace platform::async {

// Runs `work` on the GUI thread on a later turn of its event loop, in the
// order of posting. Work posted when no event loop will run any more (after
// the loop ended) is destroyed unrun with the application.
void postToGuiThread(std::function<void()> work);

bool isGuiThread();

}  // namespace platform::async
