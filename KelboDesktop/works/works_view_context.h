// What the works page's views share besides the session: the image loader
// of their pictures, what the movie surfaces play with, the clock of the
// post page's entrance wait and the probe that tells whether a screen
// reader runs. Defaults are the program's own; tests put in a loader over
// the local service, a virtual clock and a probe of their own.
//
// A plain value handed down from the works page; GUI thread.
#pragma once

#include <functional>

#include "platform/async-core/clock.h"
#include "works/work_movie_surface.h"

namespace works {

class WorkImageLoader;

struct WorksViewContext {
  // None: the program's loader.
  WorkImageLoader* loader = nullptr;
  WorkMovieSurface::Environment movies = {};
  // None: the continuous clock, which counts a suspend.
  platform::async::AlarmClock* entranceClock = nullptr;
  // None: whether Qt's accessibility runs (a reader is attached).
  std::function<bool()> screenReader = {};

  WorkImageLoader& imageLoader() const;
  platform::async::AlarmClock& clock() const;
  bool screenReaderRuns() const;
};

}  // namespace works
