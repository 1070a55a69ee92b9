// The desktop reducer call with any bytes: an envelope every time, the same
// bytes for the same input, and a written state that reads back to the same
// bytes: sent again with an event the reducer ignores (another generation),
// it comes back unchanged.
#include <cstddef>
#include <cstdint>
#include <string>

#include "desktop-app/call.h"
#include "kelbo.h"
#include "oracle.h"

namespace {

namespace json = kelbo_fuzz::json;

void check_state_reads_back(const json::Value& state) {
  const json::Value* generation = state.find("generation");
  KELBO_FUZZ_CHECK(generation != nullptr, json::write(state));
  auto number = json::read_u64(*generation);
  KELBO_FUZZ_CHECK(number.ok(), json::write(state));
  const std::string written = json::write(state);
  const std::string request = R"({"state":)" + written + R"(,"generation":)" +
                              std::to_string(*number ^ 1) + R"(,"event":{"kind":"stop"}})";
  auto again =
      kelbo_fuzz::stateless_call(kelbo_desktop_app_call, request, desktop_app::kInputLimit);
  KELBO_FUZZ_CHECK(again.has_value(), request);
  const json::Value* value = again->find("value");
  KELBO_FUZZ_CHECK(value != nullptr && value->find("state") != nullptr, json::write(*again));
  KELBO_FUZZ_CHECK(json::write(*value->find("state")) == written, json::write(*again));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto reply = kelbo_fuzz::stateless_call(kelbo_desktop_app_call, kelbo_fuzz::as_text(data, size),
                                          desktop_app::kInputLimit);
  if (!reply) return 0;
  const json::Value* value = reply->find("value");
  if (value == nullptr) return 0;
  const json::Value* state = value->find("state");
  KELBO_FUZZ_CHECK(state != nullptr && state->is_object(), json::write(*reply));
  check_state_reads_back(*state);
  return 0;
}
