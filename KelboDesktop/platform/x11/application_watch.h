// The one watch of a kind for the running application, made by `make` on
// first use. The application owns it, so it goes with it; a later
// application gets one of its own. GUI thread only.
#pragma once

#include <QPointer>

namespace platform::x11 {

template <class Watch, class Make>
Watch& applicationWatch(Make make) {
  static QPointer<Watch> watch;
  if (!watch) watch = make();
  return *watch;
}

}  // namespace platform::x11
