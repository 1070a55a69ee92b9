// The client foundation behind the C interface.
#include "client-foundation/call.h"
#include "desktop-ffi/bytes.h"
#include "kelbo.h"

extern "C" KelboBytes kelbo_foundation_call(const uint8_t* request, size_t len) {
  return desktop_ffi::stateless_call(request, len, client_foundation::kMaxInput,
                                     client_foundation::call);
}
