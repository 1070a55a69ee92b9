// What every fuzz target checks of the engine's answers, whatever the input:
// replies and messages are valid UTF-8 JSON of their documented shape. A
// failed check prints what was wrong and aborts, which libFuzzer and the
// corpus replay both report as a crash. Any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "kelbo.h"
#include "support/json.h"

namespace kelbo_fuzz {

namespace json = support::json;

// Prints `what` and `detail` (cut short) and aborts.
[[noreturn]] void fail(std::string_view what, std::string_view detail = {});

#define KELBO_FUZZ_CHECK(cond, detail)                                 \
  do {                                                                 \
    if (!(cond)) ::kelbo_fuzz::fail("check failed: " #cond, (detail)); \
  } while (0)

// A byte result of the C interface, handed back to the engine when it goes.
class Reply {
 public:
  explicit Reply(KelboBytes bytes) : bytes_(bytes) {}
  Reply(const Reply&) = delete;
  Reply& operator=(const Reply&) = delete;
  ~Reply() { kelbo_bytes_free(bytes_.ptr, bytes_.len); }

  // (NULL, 0): the engine gave no result.
  bool none() const { return bytes_.ptr == nullptr; }
  std::string_view text() const { return {reinterpret_cast<const char*>(bytes_.ptr), bytes_.len}; }

 private:
  KelboBytes bytes_;
};

std::string_view as_text(const uint8_t* data, size_t size);
const uint8_t* as_bytes(std::string_view text);

// The reply parsed, after checking that it is valid UTF-8 JSON.
json::Value parse_reply(std::string_view reply);

// Compact (no whitespace outside strings) with the keys of every object in
// ascending byte order, a repeated key allowed.
void check_canonical(std::string_view reply, const json::Value& parsed);

// {"value":…,"version":1} or {"error":"snake_case","version":1}, canonical;
// the value, or null for an error.
const json::Value* check_envelope(std::string_view reply, const json::Value& parsed);

// A stateless service of the C interface, called twice with `input`: (NULL, 0)
// exactly when the size is outside 1 to `limit`, otherwise the same envelope
// both times. The parsed reply, or none for a refused size.
using StatelessCall = KelboBytes (*)(const uint8_t*, size_t);
std::optional<json::Value> stateless_call(StatelessCall call, std::string_view input, size_t limit);

// {"value":…} with the value canonical, or {"error":"text"}.
void check_library_reply(std::string_view reply);

// One runtime Message: a JSON object opening with "generation" (equal to
// `generation`), "catalog" and "type" strings; the message parsed.
json::Value check_message(std::string_view message, uint64_t generation);

}  // namespace kelbo_fuzz
