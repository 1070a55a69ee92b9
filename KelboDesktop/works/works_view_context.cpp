/*
 * Resolves the context's optional parts at each call: a loader, clock or probe that was set is
 * used, otherwise the default that the program shares.
 */
#include "works/works_view_context.h"

#include <QAccessible>

#include "platform/async/system_clocks.h"
#include "works/work_image_loader.h"

namespace works {

WorkImageLoader& WorksViewContext::imageLoader() const {
  return loader ? *loader : WorkImageLoader::shared();
}

platform::async::AlarmClock& WorksViewContext::clock() const {
  return entranceClock ? *entranceClock : platform::async::continuousClock();
}

bool WorksViewContext::screenReaderRuns() const {
  return screenReader ? screenReader() : QAccessible::isActive();
}

}  // namespace works
