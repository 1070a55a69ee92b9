/*
 * Decides whether a desktop API request may be answered, then answers it. The caller must run
 * refusal() first and call answer() only when it returned nothing. answer() offers a request with
 * a valid bearer to the pets and works handlers, and if neither takes it, looks the path up in the
 * table of sign-in endpoints. Those endpoints read their bodies through readFields and leave all
 * session state to the shared Sessions object. Each outcome, good or bad, becomes a Reply whose
 * body is the same JSON envelope.
 */
#include "desktop_api.h"
#include "world.h"

#include <array>
#include <functional>
#include <set>

namespace local_service {

namespace {

// Paths that must come without an authorization header; refusal() demands a valid bearer on every
// other path. They match the keys of endpoints(), so a new endpoint meant for signed-out clients
// has to be added in both places.
const std::set<std::string> kSignInPaths = {
    "/api/v1/desktop/auth/login/start", "/api/v1/desktop/auth/login",
    "/api/v1/desktop/auth/refresh", "/api/v1/desktop/auth/logout"};
// Compared exactly as sent, so "zh-cn" passes and "zh-CN" is refused.
const std::set<std::string> kLocales = {"en", "zh-cn", "zh-tr", "ja", "ko",
                                        "es", "pt",    "id",    "th", "vi"};
const std::set<std::string> kChannels = {"development", "test", "production"};
const std::set<std::string> kPlatforms = {"macos", "windows"};

// Printable ASCII without space, quote or backslash, 1 to `max` bytes.
bool safeText(const std::string& text, size_t max) {
  if (text.empty() || text.size() > max) return false;
  // Bytes above 0x7e fail whether char is signed or not: as negative values they miss the lower
  // bound, as positive ones the upper. UTF-8 text beyond ASCII is therefore refused.
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return c >= 0x21 && c <= 0x7e && c != '"' && c != '\\'; });
}

struct HeaderRule {
  const char* name;
  std::function<bool(const std::string&)> valid;
};

// The order decides which header a refusal names: a request lacking both accept and x-zone-id is
// told about accept. Names are in lower case because ApiRequest stores them so.
const std::array<HeaderRule, 7>& headerRules() {
  static const std::array<HeaderRule, 7> rules = {{
      {"accept", [](const auto& v) { return v == "application/json"; }},
      {"content-type", [](const auto& v) { return v == "application/json"; }},
      {"x-app-version", [](const auto& v) { return safeText(v, 32); }},
      {"x-device-id", [](const auto& v) { return safeText(v, 64); }},
      {"x-locale", [](const auto& v) { return kLocales.contains(v); }},
      {"x-platform", [](const auto& v) { return kPlatforms.contains(v); }},
      {"x-zone-id", [](const auto& v) { return safeText(v, 64); }},
  }};
  return rules;
}

Reply refuse(int status, const std::string& message) {
  return Reply{status, {}, errorEnvelope(status, message)};
}

Reply unauthorized(const std::string& message) {
  auto reply = refuse(401, message);
  reply.headers.emplace_back("WWW-Authenticate", "Bearer");
  return reply;
}

Reply businessError(int64_t code, const std::string& message) {
  return Reply{200, {}, errorEnvelope(code, message)};
}

// Reads a body object of exactly the given string keys.
struct Fields {
  std::map<std::string, std::string> values;
  // Set when the body broke a rule. `values` may then be incomplete, so callers test this before
  // they read a field.
  std::optional<Reply> refusal;
  // at() throws for a key that was not read, so a handler may index only the names it passed to
  // readFields.
  const std::string& operator[](const std::string& key) const { return values.at(key); }
};

// Checks the keys that are present first and looks for missing ones afterwards, stopping at the
// first problem. For the key set {"refresh_token"}, the body {"refresh_token": 5} gives
// "refresh_token must be a string" and {} gives "missing key refresh_token". The body must already
// be known to be an object.
Fields readFields(const nlohmann::json& body, const std::set<std::string>& keys) {
  Fields fields;
  for (const auto& [key, value] : body.items()) {
    if (!keys.contains(key)) {
      fields.refusal = refuse(400, "unknown key " + key);
      return fields;
    }
    if (!value.is_string()) {
      fields.refusal = refuse(400, key + " must be a string");
      return fields;
    }
    fields.values[key] = value.get<std::string>();
  }
  for (const auto& key : keys) {
    if (!fields.values.contains(key)) {
      fields.refusal = refuse(400, "missing key " + key);
      return fields;
    }
  }
  return fields;
}

// Gives the text after "Bearer ", matched with its exact case. A repeated authorization header
// counts as no token, so two tokens never compete.
std::optional<std::string> bearerToken(const ApiRequest& request) {
  if (request.headers.count("authorization") != 1) return std::nullopt;
  const auto& value = request.headers.find("authorization")->second;
  const std::string prefix = "Bearer ";
  if (value.compare(0, prefix.size(), prefix) != 0) return std::nullopt;
  return value.substr(prefix.size());
}

}  // namespace

std::string successEnvelope(const nlohmann::json& data) {
  return nlohmann::json{{"code", 0}, {"message", "ok"}, {"data", data}}.dump();
}

std::string errorEnvelope(int64_t code, const std::string& message) {
  return nlohmann::json{{"code", code}, {"message", message}, {"data", nullptr}}.dump();
}

// Sessions is kept by reference and must outlive this object.
DesktopApi::DesktopApi(Sessions& sessions, SignInHosts hosts, const World& world)
    : sessions_(sessions), hosts_(std::move(hosts)), desktop_(world), works_(world) {}

// Checks run from the method through the headers and the bearer to the body, and the first failure
// is the answer. A request with an expired token and a broken body thus gets 401, not 400.
std::optional<Reply> DesktopApi::refusal(const ApiRequest& request) const {
  if (request.method != "POST") {
    auto reply = refuse(405, "only POST");
    reply.headers.emplace_back("Allow", "POST");
    return reply;
  }
  for (const auto& rule : headerRules()) {
    // The headers are a multimap, so a repeated one shows up as a count above 1; it is refused
    // rather than letting one of the values win.
    auto count = request.headers.count(rule.name);
    if (count == 0) return refuse(400, std::string("missing header ") + rule.name);
    if (count > 1) return refuse(400, std::string("repeated header ") + rule.name);
    if (!rule.valid(request.headers.find(rule.name)->second)) {
      return refuse(400, std::string("invalid header ") + rule.name);
    }
  }
  if (request.headers.contains("cookie")) return refuse(400, "unexpected header cookie");
  if (kSignInPaths.contains(request.path)) {
    if (request.headers.contains("authorization")) {
      return refuse(400, "unexpected header authorization");
    }
  } else {
    auto token = bearerToken(request);
    if (!token) return unauthorized("missing bearer token");
    if (!sessions_.authorize(*token)) return unauthorized("invalid or expired token");
  }
  // With exceptions turned off, malformed or empty text parses to a discarded value, which is not
  // an object, so one test covers bad JSON and wrong types alike.
  auto body = nlohmann::json::parse(request.body, nullptr, false);
  if (!body.is_object()) return refuse(400, "body must be a JSON object");
  return std::nullopt;
}

const std::map<std::string, DesktopApi::Endpoint>& DesktopApi::endpoints() {
  static const std::map<std::string, Endpoint> table = {
      {"/api/v1/desktop/auth/login/start", &DesktopApi::start},
      {"/api/v1/desktop/auth/login", &DesktopApi::login},
      {"/api/v1/desktop/auth/refresh", &DesktopApi::refresh},
      {"/api/v1/desktop/auth/logout", &DesktopApi::logout},
  };
  return table;
}

// Expects a request that refusal() let through, which is why the body is parsed again here without
// a check.
Reply DesktopApi::answer(const ApiRequest& request, const std::string& origin,
                         uint16_t port) const {
  auto body = nlohmann::json::parse(request.body, nullptr, false);
  // The account's own endpoints; the checks let only a valid bearer by.
  if (auto token = bearerToken(request)) {
    if (auto account = sessions_.authorize(*token)) {
      // Both handlers return no value for a path that is not theirs, which passes the request on
      // to the next step.
      if (auto reply = desktop_.answer(request.path, *account, body, origin)) return *reply;
      if (auto reply = works_.answer(request.path, *account, body, origin)) return *reply;
    }
  }
  auto endpoint = endpoints().find(request.path);
  if (endpoint == endpoints().end()) return refuse(404, "no such endpoint");
  // The body is moved only here, after the handlers above have had their look at it.
  Call call{std::move(body), origin, port};
  return (this->*endpoint->second)(call);
}

Reply DesktopApi::start(const Call& call) const {
  auto fields = readFields(
      call.body, {"provider", "channel", "device_id", "platform", "app_version", "code_challenge"});
  if (fields.refusal) return *fields.refusal;
  if (!kSignInProviders.contains(fields["provider"])) return refuse(400, "invalid provider");
  if (!kChannels.contains(fields["channel"])) return refuse(400, "invalid channel");
  if (!safeText(fields["device_id"], 64)) return refuse(400, "invalid device_id");
  if (!kPlatforms.contains(fields["platform"])) return refuse(400, "invalid platform");
  if (!safeText(fields["app_version"], 32)) return refuse(400, "invalid app_version");
  const auto& challenge = fields["code_challenge"];
  // The length is that of 32 bytes in unpadded URL-safe base64: 256 bits at 6 bits a character
  // need 43 characters. A padded value ending in "=" fails both the length and the alphabet test.
  if (challenge.size() != 43 ||
      challenge.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                  "0123456789-_") != std::string::npos) {
    return refuse(400, "invalid code_challenge");
  }
  const auto& provider = fields["provider"];
  // Begun only after every field has passed, so a refused request leaves no pending sign-in
  // behind. The state returned ties the sign-in page's URL to this start.
  auto state =
      sessions_.begin(SignInStart{provider, fields["channel"], fields["device_id"], challenge});
  // Every accepted provider other than "apple" gets the google host, so adding one to
  // kSignInProviders needs a branch here as well.
  const auto& host = provider == "apple" ? hosts_.apple : hosts_.google;
  return success({{"authorization_url", "https://" + host + ":" + std::to_string(call.port) +
                                            "/signin/" + provider + "?state=" + state},
                  {"callback_scheme", "kelbo-desktop"}});
}

// Trades a ticket for credentials. The device and channel are passed along with the ticket because
// a ticket issued to another pair is refused.
Reply DesktopApi::login(const Call& call) const {
  auto fields = readFields(call.body, {"ticket", "code_verifier", "device_id", "channel"});
  if (fields.refusal) return *fields.refusal;
  auto result = sessions_.login(fields["ticket"], fields["code_verifier"], fields["device_id"],
                                fields["channel"]);
  if (const auto* grant = std::get_if<Grant>(&result)) {
    return success({{"credentials", grant->credentials(call.origin)}});
  }
  // Only a missing account has a code of its own, 64002. The other refusals share 64003 and differ
  // in the message alone.
  switch (std::get<LoginRefusal>(result)) {
    case LoginRefusal::noAccount:
      return businessError(64002, "no account for this identity");
    case LoginRefusal::wrongClient:
      return businessError(64003, "ticket issued to another device or channel");
    case LoginRefusal::wrongVerifier:
      return businessError(64003, "code verifier does not match the challenge");
    case LoginRefusal::unknownTicket:
      // Leaves the switch for the return below it, which also gives the function a result on every
      // path.
      break;
  }
  return businessError(64003, "unknown, used or expired ticket");
}

Reply DesktopApi::refresh(const Call& call) const {
  auto fields = readFields(call.body, {"refresh_token"});
  if (fields.refusal) return *fields.refusal;
  auto grant = sessions_.refresh(fields["refresh_token"]);
  // Unlike a refused ticket, a refused refresh token is an HTTP 401 with the WWW-Authenticate
  // header, not a business error under HTTP 200.
  if (!grant) return unauthorized("refresh token used, revoked or expired");
  return success({{"credentials", grant->credentials(call.origin)}});
}

Reply DesktopApi::logout(const Call& call) const {
  auto fields = readFields(call.body, {"logout_token"});
  if (fields.refusal) return *fields.refusal;
  // The reply does not say whether the token matched a session; a well-formed body gets the same
  // empty success.
  sessions_.logout(fields["logout_token"]);
  return success(nlohmann::json::object());
}

Reply success(const nlohmann::json& data) { return Reply{200, {}, successEnvelope(data)}; }

Reply badRequest(const std::string& message) { return Reply{400, {}, errorEnvelope(400, message)}; }

}  // namespace local_service
