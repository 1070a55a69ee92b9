// The companion preparation planner behind the C interface.
#include "desktop-app/companion/call.h"
#include "desktop-ffi/bytes.h"
#include "kelbo.h"

extern "C" KelboBytes kelbo_companion_call(const uint8_t* request, size_t len) {
  return desktop_ffi::stateless_call(request, len, desktop_app::companion::kInputLimit,
                                     desktop_app::companion::call);
}
