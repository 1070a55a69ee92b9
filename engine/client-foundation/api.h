// The REST side of the client foundation: preparing a request (method, path,
// route and the seven headers every request carries), classifying a reply
// into the outcome the REST client acts on, and the report of one finished
// request that travels in the "http_request_result" analytics event. All
// functions are pure and may run on any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "client-foundation/code.h"
#include "client-foundation/context.h"
#include "support/json.h"

namespace client_foundation::api {

enum class Method : uint8_t { Get, Post, Put, Patch, Delete };
std::string_view name(Method method);

struct Request {
  Method method = Method::Get;
  std::string path;
  std::string route;
  bool authenticated = false;

  // The object of the four keys or the array of their four values.
  static support::json::Result<Request> read(const support::json::Value& value);
};

// The path rule: 1 to 512 bytes, a leading "/", no "//", no piece "." or
// "..", only [A-Za-z0-9/._-] after the leading slash, and "{" "}" as well in
// route form. No query string and no percent-escapes.
bool valid_path(std::string_view text, bool route_form);

// Checks the context, then the path, then the route, and answers the prepared
// request: method, path, route, "authenticated" and the headers.
Answer<support::json::Value> prepare(const context::ClientContext& context, const Request& request);

// Replies larger than this (2 MiB, counted in bytes of the body's UTF-8 text)
// are not read when the status is 2xx.
inline constexpr size_t kMaxReplyBody = 2097152;

// Classifies a reply: "success" (with "data" copied unchanged), "unauthorized",
// "business_error", "http_error", "response_too_large" or "invalid_response".
// Never fails.
support::json::Value response(uint16_t status, std::string_view body);

// How a reported request ended.
enum class Outcome : uint8_t {
  Success,
  BusinessError,
  HttpError,
  Timeout,
  NetworkError,
  RequestSetupError,
  Canceled
};

struct RequestResult {
  Outcome result_type = Outcome::Success;
  std::string request_path;
  Method request_method = Method::Get;
  uint64_t duration_ms = 0;
  std::optional<uint16_t> http_status;
  std::optional<std::string> business_error_code;

  // The object of the six keys (the last two optional) or the array of all
  // six values, null standing for none.
  static support::json::Result<RequestResult> read(const support::json::Value& value);

  // A route-form path, a status in 100 to 599 when given, and a business code
  // that is the decimal text of a signed 64-bit integer when given.
  bool validate() const;

  // All six keys; null where there is no status or business code.
  support::json::Value write() const;
};

}  // namespace client_foundation::api
