/*
 * Checks a request, runs the service under a guard and copies its reply into a malloc buffer that
 * the host owns until it calls kelbo_bytes_free.
 */
#include "desktop-ffi/bytes.h"

#include <cstdlib>
#include <cstring>

#include "support/fault_guard.h"

namespace desktop_ffi {

namespace {
// Stands for an empty result; kelbo_bytes_free never touches it.
uint8_t empty_result = 0;
}  // namespace

KelboBytes shape(std::string_view reply) {
  if (reply.empty()) return {&empty_result, 0};
  auto* buffer = static_cast<uint8_t*>(std::malloc(reply.size()));
  if (buffer == nullptr) return {nullptr, 0};
  std::memcpy(buffer, reply.data(), reply.size());
  return {buffer, reply.size()};
}

KelboBytes stateless_call(const uint8_t* input, size_t len, size_t limit,
                          std::string (*service)(std::string_view)) {
  if (input == nullptr || len == 0 || len > limit) return {nullptr, 0};
  const std::string_view request(reinterpret_cast<const char*>(input), len);
  return support::guard([&] { return shape(service(request)); }, KelboBytes{nullptr, 0});
}

}  // namespace desktop_ffi

extern "C" void kelbo_bytes_free(uint8_t* ptr, size_t len) {
  // Length 0 also marks the placeholder, a static byte that must not reach std::free, so the host
  // has to return the length it was given.
  if (ptr == nullptr || len == 0) return;
  std::free(ptr);
}
