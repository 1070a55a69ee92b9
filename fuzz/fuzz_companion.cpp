// The companion planner call with any bytes: an envelope every time, the same
// bytes for the same input, and a written session that reads back to the
// same bytes: sent again with an event of an older generation, which the
// planner ignores, it gives the same answer.
#include <cstddef>
#include <cstdint>
#include <string>

#include "desktop-app/companion/call.h"
#include "kelbo.h"
#include "oracle.h"

namespace {

namespace json = kelbo_fuzz::json;

void check_session_reads_back(const json::Value& value) {
  const json::Value& session = *value.find("state");
  const json::Value* generation = session.find("generation");
  KELBO_FUZZ_CHECK(generation != nullptr, json::write(session));
  auto number = json::read_u64(*generation);
  KELBO_FUZZ_CHECK(number.ok(), json::write(session));
  // A session at generation 0 has no older generation to ignore.
  if (*number == 0) return;
  const std::string request = R"({"state":)" + json::write(session) + R"(,"generation":)" +
                              std::to_string(*number - 1) + R"(,"event":{"kind":"revoke"}})";
  auto again = kelbo_fuzz::stateless_call(kelbo_companion_call, request,
                                          desktop_app::companion::kInputLimit);
  KELBO_FUZZ_CHECK(again.has_value(), request);
  const json::Value* answer = again->find("value");
  KELBO_FUZZ_CHECK(answer != nullptr && json::write(*answer) == json::write(value),
                   json::write(*again));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto reply = kelbo_fuzz::stateless_call(kelbo_companion_call, kelbo_fuzz::as_text(data, size),
                                          desktop_app::companion::kInputLimit);
  if (!reply) return 0;
  const json::Value* value = reply->find("value");
  if (value == nullptr) return 0;
  if (const json::Value* state = value->find("state"); state != nullptr) {
    check_session_reads_back(*value);
  }
  return 0;
}
