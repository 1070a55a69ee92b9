// What the scripted browser reads of a sign-in page: the links that carry a
// stable marker, `data-account="<id>"` and `data-identity="<uid>"`, and
// where they lead; and the parts of an https URL it fetches.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace scripted_browser {

struct Link {
  std::string account;
  std::string identity;
  // The href with its character references (&amp; and the like) resolved.
  std::string href;
};

enum class Marker { account, identity };

// The first <a> whose marker attribute equals `value`.
std::optional<Link> findLink(std::string_view html, Marker marker, std::string_view value);

struct HttpsURL {
  std::string host;  // without brackets for an IPv6 literal
  int port = 443;
  std::string target;  // path and query, "/" at least
};

// An absolute https URL; none for anything else.
std::optional<HttpsURL> parseHttpsURL(std::string_view url);
// `href` taken from a page at `base`: absolute, or absolute-path on base's origin.
std::optional<HttpsURL> resolve(const HttpsURL& base, std::string_view href);

}  // namespace scripted_browser
