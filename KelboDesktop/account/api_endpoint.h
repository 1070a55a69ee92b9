// A typed description of one REST call: the reply's "data" decodes as
// `Reply` (any type with `static Reply decode(const platform::json::Decoder&)`,
// or a type platform::json::decode knows). Every endpoint of the program is
// a POST; the four sign-in endpoints are unauthenticated and never retried,
// every other one is authenticated and retried once after a refresh.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace account {

enum class Method { get, post, put, patch, delete_ };

// "GET", "POST", "PUT", "PATCH", "DELETE".
std::string_view rawValue(Method method);
// The method whose raw value is exactly `raw`; none for any other text.
std::optional<Method> methodFromRawValue(std::string_view raw);

struct QueryItem {
  std::string name;
  // Absent writes the name alone ("?flag").
  std::optional<std::string> value;

  bool operator==(const QueryItem&) const = default;
};

struct EndpointDescription {
  Method method;
  // Put after the origin, for example "/api/v1/desktop/auth/refresh".
  std::string path;
  // The label sent to the engine and reported; every endpoint passes its path.
  std::string route;
  bool authenticated = true;
  bool retryAfterRefresh = false;
  std::vector<QueryItem> query;
  // Absent means no body, which differs from an empty one.
  std::optional<std::string> body;
};

template <typename Reply>
struct APIEndpoint : EndpointDescription {
  using ReplyType = Reply;

  APIEndpoint(Method method, std::string path, std::string route, std::optional<std::string> body,
              bool authenticated = true, bool retryAfterRefresh = false,
              std::vector<QueryItem> query = {})
      : EndpointDescription{method,         std::move(path),   std::move(route),
                            authenticated,  retryAfterRefresh, std::move(query),
                            std::move(body)} {}
};

}  // namespace account
