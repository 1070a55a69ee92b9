/*
 * Answers the browser's GET requests below kPrefix, either with an HTML page or with a redirect
 * that carries a ticket. answer checks the method, the provider in the path and the state in the
 * query, then hands over to page, which lists the subjects, or to choose, which has a ticket
 * issued and sends the browser to kCallback. The links that page writes hold the very fields
 * choose reads back: the state and one of account or identity. Starts and tickets live in
 * Sessions, so a start must be open there before either step works.
 */
#include "sign_in_page.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <optional>
#include <stdexcept>

namespace local_service {

namespace {

const char* kCallback = "kelbo-desktop://auth/callback?ticket=";

bool canSignIn(const std::vector<std::string>& providers, const std::string& provider) {
  return std::find(providers.begin(), providers.end(), provider) != providers.end();
}

// Escapes both kinds of quote as well, so that the result fits a quoted attribute and not just
// text; link needs that. The text is read once, so the & of an entity just written is not escaped
// again.
std::string escapeHTML(const std::string& text) {
  std::string out;
  for (const char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string percentEncode(const std::string& text) {
  static const char* kHex = "0123456789ABCDEF";
  std::string out;
  // Read as unsigned: std::isalnum is undefined for negative values, and c >> 4 must stay within 0
  // to 15 to index kHex. The byte 0xC3 gives %C3.
  for (const unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
  return out;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// A plus sign reads as a space, as in form encoding. percentEncode writes a space as %20 and a
// plus as %2B, so its output comes back unchanged.
std::optional<std::string> percentDecode(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i] == '+' ? ' ' : text[i];
      continue;
    }
    // Both digits must exist before they are read: in "a%4" the escape is at 1 and the size is 3,
    // so 1 + 2 >= 3 refuses it.
    if (i + 2 >= text.size() || hexValue(text[i + 1]) < 0 || hexValue(text[i + 2]) < 0) {
      return std::nullopt;
    }
    // For %3D this is 3 * 16 + 13 = 61, the equals sign.
    out += static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
    i += 2;
  }
  return out;
}

// The query's fields by name; a name given twice or a bad escape gives none.
std::optional<std::map<std::string, std::string>> fields(const std::string& query) {
  std::map<std::string, std::string> result;
  if (query.empty()) return result;
  for (size_t start = 0;;) {
    // Without a further & find gives npos, which std::min turns into the end of the query; that
    // ends the loop below.
    const size_t end = std::min(query.find('&', start), query.size());
    const std::string item = query.substr(start, end - start);
    const size_t equals = item.find('=');
    const auto name = percentDecode(item.substr(0, equals));
    const auto value =
        percentDecode(equals == std::string::npos ? std::string() : item.substr(equals + 1));
    // Names are compared decoded, so "a" and "%61" count as the same name given twice. A trailing
    // & adds a field with an empty name, which choose refuses by its count.
    if (!name || !value || !result.emplace(*name, *value).second) return std::nullopt;
    if (end == query.size()) return result;
    start = end + 1;
  }
}

// The title is escaped here but body goes in as it is, so callers must escape any text they put
// into it.
Reply htmlPage(int status, const std::string& title, const std::string& body) {
  return Reply{status,
               {{"Content-Type", "text/html; charset=utf-8"}, {"Cache-Control", "no-store"}},
               "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>" + escapeHTML(title) +
                   "</title></head>\n<body>\n<h1>" + escapeHTML(title) + "</h1>\n" + body +
                   "</body></html>\n"};
}

Reply errorPage(int status, const std::string& why) {
  return htmlPage(
      status, "Sign-in unavailable",
      "<p>" + escapeHTML(why) + "</p>\n<p>Start the sign-in again from the program.</p>\n");
}

// The values are percent-encoded for the query first, and the whole address is then escaped for
// the attribute, which also covers its & separators. provider and marker go in unescaped and must
// be plain words.
std::string link(const std::string& provider, const std::string& state, const char* marker,
                 const std::string& subject, const std::string& label) {
  const std::string href = std::string(SignInPage::kPrefix) + provider +
                           "/choose?state=" + percentEncode(state) + "&" + marker + "=" +
                           percentEncode(subject);
  return "<li><a data-" + std::string(marker) + "=\"" + escapeHTML(subject) + "\" href=\"" +
         escapeHTML(href) + "\">" + escapeHTML(label) + "</a></li>\n";
}

}  // namespace

SignInPage::SignInPage(const World& world, Sessions& sessions)
    : world_(world), sessions_(sessions) {}

bool SignInPage::handles(const std::string& path) { return path.starts_with(kPrefix); }

Reply SignInPage::answer(const std::string& method, const std::string& path,
                         const std::string& query) const {
  if (method != "GET") return errorPage(405, "This page is only read.");
  // handles must have accepted the path, because substr throws for one shorter than the prefix.
  // "/signin/google/choose" leaves "google/choose", then "google".
  std::string rest = path.substr(std::string(kPrefix).size());
  const bool choosing = rest.ends_with("/choose");
  if (choosing) rest.resize(rest.size() - std::string("/choose").size());
  if (rest != "apple" && rest != "google") return errorPage(404, "No such sign-in page.");
  const auto given = fields(query);
  if (!given || !given->contains("state")) return errorPage(400, "The sign-in link is malformed.");
  const std::string& state = given->at("state");
  // An empty optional never equals a string, so an unknown or expired start and one of another
  // provider get the same answer.
  if (sessions_.providerOf(state) != rest) {
    return errorPage(400, "This sign-in is unknown or has expired.");
  }
  return choosing ? choose(rest, state, query) : page(rest, state);
}

Reply SignInPage::page(const std::string& provider, const std::string& state) const {
  std::string accounts;
  for (const auto& account : world_.accounts) {
    if (!canSignIn(account.providers, provider)) continue;
    accounts += link(provider, state, "account", std::to_string(account.id),
                     account.name + (account.uid ? " (@" + *account.uid + ")" : ""));
  }
  std::string identities;
  for (const auto& identity : world_.identities) {
    if (!canSignIn(identity.providers, provider)) continue;
    identities += link(provider, state, "identity", identity.uid, identity.uid);
  }
  return htmlPage(200, "Sign in with " + provider,
                  "<h2>Accounts</h2>\n<ul>\n" + accounts +
                      "</ul>\n<h2>Identities without an account</h2>\n<ul>\n" + identities +
                      "</ul>\n");
}

Reply SignInPage::choose(const std::string& provider, const std::string& state,
                         const std::string& query) const {
  // answer has already parsed this query and refused a malformed one, so there is a value to
  // dereference.
  const auto chosen = *fields(query);
  const bool byAccount = chosen.contains("account");
  // The two sides are equal when both or neither are given. The count of two allows the state and
  // the choice, and no further field.
  if (byAccount == chosen.contains("identity") || chosen.size() != 2) {
    return errorPage(400, "Choose one account or one identity.");
  }
  std::string ticket;
  try {
    if (byAccount) {
      const std::string& id = chosen.at("account");
      // Eighteen digits fit in 64 bits, so std::stoll cannot throw std::out_of_range, which the
      // handler below would not catch. The empty check is needed because all_of holds for an empty
      // string.
      if (id.empty() || id.size() > 18 ||
          !std::all_of(id.begin(), id.end(), [](unsigned char c) { return std::isdigit(c); })) {
        return errorPage(400, "No such account.");
      }
      ticket = sessions_.issueTicket(state, std::stoll(id));
    } else {
      ticket = sessions_.issueTicketForIdentity(state, chosen.at("identity"));
    }
  } catch (const std::invalid_argument&) {
    // This also covers a start that expired between the check in answer and the issuing of the
    // ticket.
    return errorPage(400, "That choice cannot sign in with " + provider + ".");
  }
  return Reply{302,
               {{"Location", kCallback + ticket},
                {"Cache-Control", "no-store"},
                {"Content-Type", "text/html; charset=utf-8"}},
               ""};
}

}  // namespace local_service
