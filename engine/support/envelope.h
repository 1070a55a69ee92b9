// The reply of the engine's stateless calls: {"value":…,"version":1} on
// success, {"error":code,"version":1} on failure, compact, keys in ascending
// byte order (the writer of the value keeps its own keys sorted).
#pragma once

#include <string>
#include <string_view>

#include "support/json.h"

namespace support::envelope {

inline std::string error(std::string_view code) {
  json::Writer out;
  out.begin_object().key("error").string(code).key("version").integer(1).end_object();
  return out.take();
}

// `write_value(json::Writer&)` writes the one value of the reply.
template <class F>
std::string value(F&& write_value) {
  json::Writer out;
  out.begin_object().key("value");
  write_value(out);
  out.key("version").integer(1).end_object();
  return out.take();
}

}  // namespace support::envelope
