/*
 * Finds a marked link in a page's HTML and splits https URLs into host, port and request target,
 * using plain text scans instead of an HTML or URL parser. findLink() cuts out one tag at a time
 * and has attribute() read its values, which are decoded before they are compared or returned. The
 * href it yields is meant for resolve(), which turns it into a URL to fetch with the page's own
 * URL as the base. Failure is reported as an empty optional, and no state is kept between calls.
 */
#include "page.h"

#include <cctype>
#include <charconv>

namespace scripted_browser {

namespace {

// Makes a single pass from left to right and does not look again at what it has written, so
// `&amp;lt;` becomes `&lt;` and not `<`. References outside the table are copied as they stand.
std::string decodeReferences(std::string_view text) {
  static constexpr std::pair<std::string_view, char> kReferences[] = {
      {"&amp;", '&'}, {"&quot;", '"'}, {"&#39;", '\''}, {"&lt;", '<'}, {"&gt;", '>'}};
  std::string out;
  for (size_t i = 0; i < text.size();) {
    bool replaced = false;
    for (const auto& [reference, character] : kReferences) {
      if (text.substr(i).starts_with(reference)) {
        out.push_back(character);
        i += reference.size();
        replaced = true;
        break;
      }
    }
    if (!replaced) out.push_back(text[i++]);
  }
  return out;
}

// The value of `name="..."` (or single quotes) inside one tag's text.
std::optional<std::string> attribute(std::string_view tag, std::string_view name) {
  for (size_t at = tag.find(name); at != std::string_view::npos; at = tag.find(name, at + 1)) {
    // The name must follow white space, so that looking for `href` does not match the end of
    // `data-href`.
    const bool startsWord = at > 0 && std::isspace(static_cast<unsigned char>(tag[at - 1]));
    const size_t equals = at + name.size();
    // The `=` has to follow the name directly; the second test also guarantees that there is a
    // character to read as the quote.
    if (!startsWord || equals + 1 >= tag.size() || tag[equals] != '=') continue;
    const char quote = tag[equals + 1];
    if (quote != '"' && quote != '\'') continue;
    const size_t end = tag.find(quote, equals + 2);
    if (end == std::string_view::npos) return std::nullopt;
    return decodeReferences(tag.substr(equals + 2, end - equals - 2));
  }
  return std::nullopt;
}

}  // namespace

std::optional<Link> findLink(std::string_view html, Marker marker, std::string_view value) {
  for (size_t at = html.find("<a"); at != std::string_view::npos; at = html.find("<a", at + 2)) {
    // White space must follow `<a`, which keeps out tags such as `<abbr>`.
    if (at + 2 >= html.size() || !std::isspace(static_cast<unsigned char>(html[at + 2]))) continue;
    const size_t end = html.find('>', at);
    // With no `>` from here to the end, no later tag can be complete either.
    if (end == std::string_view::npos) return std::nullopt;
    const std::string_view tag = html.substr(at, end - at);
    Link link{attribute(tag, "data-account").value_or(""),
              attribute(tag, "data-identity").value_or(""), attribute(tag, "href").value_or("")};
    const std::string& markerValue = marker == Marker::account ? link.account : link.identity;
    // A matching link without an href is passed over and the search goes on.
    if (!link.href.empty() && markerValue == value) return link;
  }
  return std::nullopt;
}

std::optional<HttpsURL> parseHttpsURL(std::string_view url) {
  constexpr std::string_view kScheme = "https://";
  if (!url.starts_with(kScheme)) return std::nullopt;
  url.remove_prefix(kScheme.size());
  const size_t authorityEnd = url.find_first_of("/?#");
  std::string_view authority = url.substr(0, authorityEnd);
  HttpsURL parsed;
  parsed.target =
      authorityEnd == std::string_view::npos ? "/" : std::string(url.substr(authorityEnd));
  if (parsed.target.starts_with('?')) parsed.target.insert(0, "/");
  // The fragment is for the browser alone and is not part of an HTTP request.
  if (const size_t fragment = parsed.target.find('#'); fragment != std::string::npos) {
    parsed.target.resize(fragment);
  }
  if (authority.empty() || authority.find('@') != std::string_view::npos) return std::nullopt;
  std::string_view port;
  // An IPv6 literal has colons of its own, so the port is looked for only after the bracket:
  // `[::1]:8443` gives host `::1` and port 8443.
  if (authority.starts_with('[')) {
    const size_t close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    parsed.host = authority.substr(1, close - 1);
    const std::string_view rest = authority.substr(close + 1);
    if (!rest.empty() && !rest.starts_with(':')) return std::nullopt;
    if (!rest.empty()) port = rest.substr(1);
  } else {
    const size_t colon = authority.find(':');
    parsed.host = authority.substr(0, colon);
    if (colon != std::string_view::npos) port = authority.substr(colon + 1);
  }
  if (parsed.host.empty()) return std::nullopt;
  if (!port.empty()) {
    const auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), parsed.port);
    // The number must use up the whole text, so `80x` is refused, as are 0, -1 and 65536.
    if (error != std::errc() || end != port.data() + port.size() || parsed.port <= 0 ||
        parsed.port > 65535) {
      return std::nullopt;
    }
  }
  return parsed;
}

std::optional<HttpsURL> resolve(const HttpsURL& base, std::string_view href) {
  if (href.starts_with("https://")) return parseHttpsURL(href);
  // `//host/x` names another host despite its leading slash, so it is refused along with relative
  // paths and other schemes.
  if (!href.starts_with('/') || href.starts_with("//")) return std::nullopt;
  HttpsURL resolved = base;
  resolved.target = std::string(href.substr(0, href.find('#')));
  return resolved;
}

}  // namespace scripted_browser
