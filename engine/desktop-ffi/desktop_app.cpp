// The desktop reducer behind the C interface.
#include "desktop-app/call.h"
#include "desktop-ffi/bytes.h"
#include "kelbo.h"

extern "C" KelboBytes kelbo_desktop_app_call(const uint8_t* request, size_t len) {
  return desktop_ffi::stateless_call(request, len, desktop_app::kInputLimit, desktop_app::call);
}
