/*
 * Checks link finding and URL handling on literal strings, with no network or files. The first
 * test looks up markers in a small page; the second parses a base URL, resolves hrefs against it
 * and then goes through inputs that must be refused.
 */
#include "page.h"

#include <gtest/gtest.h>

namespace scripted_browser {
namespace {

// The second link differs from the first in its single quotes, its attribute order and its
// absolute href. The `abbr` carries a marker but is no link.
constexpr std::string_view kPage = R"(<html><body><ul>
<li><a class="x" href="/elsewhere">Help</a></li>
<li><a data-account="acc-1" data-identity="uid-1" href="/signin/apple/choose?state=S&amp;account=acc-1">Ann</a></li>
<li><a href='https://127.0.0.1:9/c?x=1#top' data-identity='uid-2' data-account='acc-2'>Bo</a></li>
<li><abbr data-account="acc-3">not a link</abbr></li>
</ul></body></html>)";

TEST(ScriptedBrowserPage, FindsTheLinkByItsMarker) {
  struct Case {
    Marker marker;
    const char* value;
    std::optional<std::string> href;
  };
  // The last three must find nothing: a marker on another tag, a mere prefix of an account, and an
  // account looked up as an identity.
  const Case cases[] = {
      {Marker::account, "acc-1", "/signin/apple/choose?state=S&account=acc-1"},
      {Marker::identity, "uid-1", "/signin/apple/choose?state=S&account=acc-1"},
      {Marker::account, "acc-2", "https://127.0.0.1:9/c?x=1#top"},
      {Marker::identity, "uid-2", "https://127.0.0.1:9/c?x=1#top"},
      {Marker::account, "acc-3", std::nullopt},
      {Marker::account, "acc", std::nullopt},
      {Marker::identity, "acc-1", std::nullopt},
  };
  for (const Case& c : cases) {
    const auto link = findLink(kPage, c.marker, c.value);
    EXPECT_EQ(link ? std::optional(link->href) : std::nullopt, c.href) << c.value;
  }
}

TEST(ScriptedBrowserPage, ResolvesLinksOnThePagesOrigin) {
  // Covers brackets, an explicit port and a dropped fragment in one URL.
  const auto base = parseHttpsURL("https://[::1]:8443/signin/google?state=S#x");
  ASSERT_TRUE(base);
  EXPECT_EQ(base->host, "::1");
  EXPECT_EQ(base->port, 8443);
  EXPECT_EQ(base->target, "/signin/google?state=S");

  // An absolute path keeps the base's host and port, and its own fragment is dropped too.
  const auto relative = resolve(*base, "/choose?a=1#f");
  ASSERT_TRUE(relative);
  EXPECT_EQ(std::tuple(relative->host, relative->port, relative->target),
            std::tuple(std::string("::1"), 8443, std::string("/choose?a=1")));
  // An absolute URL takes nothing from the base: the port is 443 again, not 8443.
  const auto absolute = resolve(*base, "https://localhost/x");
  ASSERT_TRUE(absolute);
  EXPECT_EQ(std::tuple(absolute->host, absolute->port, absolute->target),
            std::tuple(std::string("localhost"), 443, std::string("/x")));

  for (const char* refused : {"//evil.example/x", "choose", "http://127.0.0.1/x", "javascript:x"}) {
    EXPECT_FALSE(resolve(*base, refused)) << refused;
  }
  // In order: wrong scheme, no host, user info, port zero, a port that is no number, and an
  // unclosed bracket.
  for (const char* refused : {"http://127.0.0.1/", "https://", "https://u@127.0.0.1/",
                              "https://127.0.0.1:0/", "https://127.0.0.1:x/", "https://[::1/"}) {
    EXPECT_FALSE(parseHttpsURL(refused)) << refused;
  }
}

}  // namespace
}  // namespace scripted_browser
