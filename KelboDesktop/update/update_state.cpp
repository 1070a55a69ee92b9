/*
 * Decides whether the update entry is shown and whether a release's URL shares the feed's origin.
 * For the latter, permits has readURL split both texts and compares the parts as written. QUrl
 * only judges whether a text is a URL; the splitting is done by hand, because a parsed URL would
 * lose the spelling.
 */
#include "update/update_state.h"

#include <QUrl>

namespace update {

// A failed update that still has its release keeps the entry, so the user can come back to it.
bool UpdateState::showsEntry() const {
  return release.has_value() && phase != UpdatePhase::disabled && phase != UpdatePhase::idle &&
         phase != UpdatePhase::current;
}

UpdateProvider::~UpdateProvider() = default;

namespace {

// The parts of a URL as its text writes them. An empty host or port counts
// as absent.
struct WrittenURL {
  QString scheme;
  std::optional<QString> host;
  std::optional<int> port;
  bool user = false;
  bool password = false;
  bool fragment = false;
  bool query = false;
};

bool isSchemeCharacter(QChar c, bool first) {
  const bool letter = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
  if (first) return letter;
  return letter || (c >= u'0' && c <= u'9') || c == u'+' || c == u'-' || c == u'.';
}

QString writtenScheme(const QString& text) {
  // Covers both a missing colon, -1, and one at the very start, 0.
  const qsizetype colon = text.indexOf(u':');
  if (colon <= 0) return {};
  for (qsizetype i = 0; i < colon; ++i) {
    // A colon further along does not make a scheme: in "a/b:c" the slash ends the search with
    // none.
    if (!isSchemeCharacter(text[i], i == 0)) return {};
  }
  return text.first(colon);
}

// Splits "host[:port]" of an authority; false when the port is not a number.
bool readHostAndPort(QStringView hostPort, WrittenURL& url) {
  // Colons inside brackets belong to the host: "[::1]:8080" gives hostEnd 5, host "[::1]" and rest
  // ":8080".
  qsizetype hostEnd =
      hostPort.startsWith(u'[') ? hostPort.indexOf(u']') + 1 : hostPort.indexOf(u':');
  if (hostEnd <= 0) hostEnd = hostPort.size();
  if (hostEnd > 0) url.host = hostPort.first(hostEnd).toString();
  const QStringView rest = hostPort.sliced(hostEnd);
  if (rest.isEmpty()) return true;
  if (!rest.startsWith(u':')) return false;
  const QStringView digits = rest.sliced(1);
  if (digits.isEmpty()) return true;
  bool number = false;
  const uint port = digits.toUInt(&number);
  if (!number || port > 65535) return false;
  url.port = static_cast<int>(port);
  return true;
}

// None when the text is no URL at all.
std::optional<WrittenURL> readURL(const QString& text) {
  if (!QUrl(text, QUrl::StrictMode).isValid()) return std::nullopt;
  WrittenURL url;
  url.scheme = writtenScheme(text);
  QStringView rest = QStringView(text).sliced(url.scheme.isEmpty() ? 0 : url.scheme.size() + 1);
  // The fragment is cut off before the query is looked for, since a question mark after the hash
  // belongs to the fragment.
  if (const qsizetype hash = rest.indexOf(u'#'); hash >= 0) {
    url.fragment = true;
    rest = rest.first(hash);
  }
  if (const qsizetype question = rest.indexOf(u'?'); question >= 0) {
    url.query = true;
    rest = rest.first(question);
  }
  if (!rest.startsWith(u"//")) return url;
  QStringView authority = rest.sliced(2);
  if (const qsizetype slash = authority.indexOf(u'/'); slash >= 0)
    authority = authority.first(slash);
  // The last @ ends the user part, so what precedes it is never taken for the host.
  if (const qsizetype at = authority.lastIndexOf(u'@'); at >= 0) {
    url.user = true;
    url.password = authority.first(at).contains(u':');
    authority = authority.sliced(at + 1);
  }
  if (!readHostAndPort(authority, url)) return std::nullopt;
  return url;
}

}  // namespace

bool UpdateOriginPolicy::permits(const QString& text) const {
  const std::optional<WrittenURL> url = readURL(text);
  if (!url || url->scheme != u"https") return false;
  const std::optional<WrittenURL> feed = readURL(feed_);
  if (!feed) return false;
  if (url->host != feed->host) return false;
  // Both are optionals, so two absent ports match, while "host" and "host:443" do not.
  if (url->port != feed->port) return false;
  return !url->user && !url->password && !url->fragment && !url->query;
}

}  // namespace update
