// The client foundation call with any bytes: an envelope every time, the same
// bytes for the same input, and no prepared header that could split a
// request (only visible ASCII without spaces in names and values).
#include <cstddef>
#include <cstdint>

#include "client-foundation/call.h"
#include "kelbo.h"
#include "oracle.h"

namespace {

bool header_safe(std::string_view text) {
  if (text.empty()) return false;
  for (unsigned char c : text) {
    if (c < 0x21 || c > 0x7e) return false;
  }
  return true;
}

void check_headers(const kelbo_fuzz::json::Value& value) {
  const kelbo_fuzz::json::Value* headers = value.find("headers");
  if (headers == nullptr) return;
  for (const auto& [name, text] : headers->members()) {
    KELBO_FUZZ_CHECK(header_safe(name) && text.is_string() && header_safe(text.text()), name);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto reply = kelbo_fuzz::stateless_call(kelbo_foundation_call, kelbo_fuzz::as_text(data, size),
                                          client_foundation::kMaxInput);
  if (!reply) return 0;
  if (const auto* value = reply->find("value"); value != nullptr && value->is_object()) {
    check_headers(*value);
  }
  return 0;
}
