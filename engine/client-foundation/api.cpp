/*
 * Turns request descriptions and raw replies into JSON values that the caller acts on. An outgoing
 * request is read from JSON by position or key, then prepare checks the context and both paths
 * before it builds the headers. A reply is sorted first by status and then by its body, where an
 * integer "code" decides between success and failure. A finished request is reported through
 * RequestResult, whose read step checks the shape, validate the values, and write produces the
 * stored form. The name tables serve reading and writing alike, so their order must match the
 * enumerations.
 */
#include "client-foundation/api.h"

#include <array>
#include <charconv>
#include <vector>

#include "client-foundation/reading.h"

namespace client_foundation::api {

namespace json = support::json;

namespace {

// Indexed by the numeric value of Method, both when reading a choice and in name(). Reordering one
// side without the other would silently send the wrong method.
constexpr std::array<std::string_view, 5> kMethods = {"GET", "POST", "PUT", "PATCH", "DELETE"};
// In the order of Outcome, because write() uses the enumerator as the index.
constexpr std::array<std::string_view, 7> kOutcomes = {
    "success",       "business_error",      "http_error", "timeout",
    "network_error", "request_setup_error", "canceled"};

// The position of a key is its field number in Request::read and its place in the array form, so
// reordering changes the accepted input.
constexpr std::array<std::string_view, 4> kRequestKeys = {"method", "path", "route",
                                                          "authenticated"};
constexpr std::array<std::string_view, 6> kResultKeys = {"result_type",    "request_path",
                                                         "request_method", "duration_ms",
                                                         "http_status",    "business_error_code"};

constexpr size_t kMaxPath = 512;
constexpr size_t kMaxBusinessCode = 32;
// A reply body nests at most as deep as the command that carried it.
constexpr uint32_t kBodyDepth = 127;

json::Value text(std::string_view s) { return json::Value::string(std::string(s)); }

// Explicit ASCII ranges keep the result independent of the locale. The bytes of "é" fall outside
// them, and so do "%", "?" and ":".
bool path_byte(char c, bool route_form) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '/' ||
         c == '.' || c == '_' || c == '-' || (route_form && (c == '{' || c == '}'));
}

// Compares whole pieces between slashes, so "..d" and "..." pass. For "/a/.." the pieces are "",
// "a" and "..", and the last one answers true.
bool dot_piece(std::string_view path) {
  size_t start = 0;
  // The bound includes path.size() so that a piece after a final slash is visited as well. After
  // the last piece, start becomes size + 1 and the loop ends.
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    std::string_view piece = path.substr(start, end - start);
    if (piece == "." || piece == "..") return true;
    start = end + 1;
  }
  return false;
}

// The one member named `key`; nullptr when there is none or more than one,
// since a repeated member leaves no single value to act on.
json::Value* single_member(json::Value& object, std::string_view key) {
  json::Value* found = nullptr;
  for (json::Member& member : object.members()) {
    if (member.first != key) continue;
    if (found != nullptr) return nullptr;
    // Points into the object itself, which lets classify_2xx move the value out; the pointer must
    // not outlive the object.
    found = &member.second;
  }
  return found;
}

// The body's integer "code": a top-level object with one "code" member that
// is an integer token within the signed 64-bit range.
std::optional<int64_t> integer_code(json::Value& body) {
  if (!body.is_object()) return std::nullopt;
  const json::Value* code = single_member(body, "code");
  if (code == nullptr) return std::nullopt;
  auto value = json::read_i64(*code);
  if (!value.ok()) return std::nullopt;
  return *value;
}

json::Value outcome(std::string_view name) {
  return json::Value::object({{"outcome", text(name)}});
}

// Unlike the overload above, this one always writes "business_error_code", with null when there is
// no code.
json::Value outcome(std::string_view name, std::optional<int64_t> code) {
  return json::Value::object({
      {"business_error_code", code ? text(std::to_string(*code)) : json::Value()},
      {"outcome", text(name)},
  });
}

// The status has already decided the outcome, so an unreadable body costs only the business code.
// There is no size limit on this path.
json::Value http_error(std::string_view body) {
  auto parsed = json::parse(body, kBodyDepth);
  if (!parsed.ok()) return outcome("http_error", std::nullopt);
  const std::optional<int64_t> code = integer_code(*parsed);
  // Code 0 means success in a body, so under a failing status it is reported as null: {"code":0}
  // with 503 carries no business code.
  return outcome("http_error", code == 0 ? std::nullopt : code);
}

json::Value classify_2xx(std::string_view body) {
  // The size is tested before parsing, so an oversized body is not parsed, and one that is also
  // malformed counts as too large.
  if (body.size() > kMaxReplyBody) return outcome("response_too_large");
  auto parsed = json::parse(body, kBodyDepth);
  if (!parsed.ok()) return outcome("invalid_response");
  std::optional<int64_t> code = integer_code(*parsed);
  // Tests whether a code is present, not whether it is zero; code 0 goes on to the data check.
  if (!code) return outcome("invalid_response");
  // Must precede the general test below, which would otherwise turn 401 into a business error.
  if (*code == 401) return outcome("unauthorized", code);
  if (*code != 0) return outcome("business_error", code);
  json::Value* data = single_member(*parsed, "data");
  // A missing or repeated "data" ends here, whereas "data":null is a found member and counts as
  // success.
  if (data == nullptr) return outcome("invalid_response");
  // Built member by member: an initializer list would copy the whole body.
  std::vector<json::Member> members;
  members.reserve(2);
  members.emplace_back("data", std::move(*data));
  members.emplace_back("outcome", text("success"));
  return json::Value::object(std::move(members));
}

// An optional sign, then digits (leading zeros allowed) whose value fits in a
// signed 64-bit integer.
bool decimal_i64(std::string_view s) {
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    // The sign is stripped because from_chars reads no sign into an unsigned number.
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return false;
  // from_chars stops at the first non-digit, so a second sign as in "+-1" or a tail as in "12a" is
  // refused here.
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  uint64_t magnitude = 0;
  auto [end, error] = std::from_chars(s.data(), s.data() + s.size(), magnitude);
  if (error != std::errc() || end != s.data() + s.size()) return false;
  // The negative side reaches one further: "-9223372036854775808" passes, while the same digits
  // without the sign exceed the limit by one.
  const uint64_t limit = negative ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
  return magnitude <= limit;
}

}  // namespace

std::string_view name(Method method) { return kMethods[static_cast<size_t>(method)]; }

// Checks the shape alone; whether the path and route are allowed is decided in prepare.
json::Result<Request> Request::read(const json::Value& value) {
  KELBO_ASSIGN_OR_RETURN(reading::Fields f, reading::Fields::open(value, "Request", kRequestKeys));
  Request r;
  KELBO_ASSIGN_OR_RETURN(r.method, reading::choice<Method>(f, 0, kMethods));
  KELBO_ASSIGN_OR_RETURN(r.path, reading::field(f, 1, json::read_string));
  KELBO_ASSIGN_OR_RETURN(r.route, reading::field(f, 2, json::read_string));
  KELBO_ASSIGN_OR_RETURN(r.authenticated, reading::field(f, 3, json::read_bool));
  return r;
}

bool valid_path(std::string_view text, bool route_form) {
  // Must come first, since front() and substr(1) below need at least one byte.
  if (text.empty() || text.size() > kMaxPath) return false;
  if (text.front() != '/') return false;
  if (text.find("//") != std::string_view::npos) return false;
  if (dot_piece(text)) return false;
  for (char c : text.substr(1)) {
    if (!path_byte(c, route_form)) return false;
  }
  return true;
}

Answer<json::Value> prepare(const context::ClientContext& context, const Request& request) {
  KELBO_TRY(context.validate());
  // The path is the literal address and may not contain braces; the route may. Both failures
  // answer the same code.
  if (!valid_path(request.path, false) || !valid_path(request.route, true)) {
    return support::fail(Code("invalid_request_path"));
  }
  const bool windows = context.custom_platform == context::Platform::Windows;
  json::Value headers = json::Value::object({
      {"Accept", text("application/json")},
      {"Content-Type", text("application/json")},
      {"x-app-version", text(context.custom_app_version)},
      {"x-device-id", text(context.device_id)},
      {"x-locale", text(context.custom_locale)},
      {"x-platform", text(windows ? "windows" : "macos")},
      {"x-zone-id", text(context.timezone)},
  });
  return json::Value::object({
      {"authenticated", json::Value::boolean(request.authenticated)},
      {"headers", std::move(headers)},
      {"method", text(name(request.method))},
      {"path", text(request.path)},
      {"route", text(request.route)},
  });
}

json::Value response(uint16_t status, std::string_view body) {
  // Decided without looking at the body, so this outcome has no business code, unlike a 2xx reply
  // whose body says 401.
  if (status == 401) return outcome("unauthorized");
  if (status < 200 || status > 299) return http_error(body);
  return classify_2xx(body);
}

json::Result<RequestResult> RequestResult::read(const json::Value& value) {
  KELBO_ASSIGN_OR_RETURN(reading::Fields f,
                         reading::Fields::open(value, "RequestResult", kResultKeys));
  RequestResult r;
  KELBO_ASSIGN_OR_RETURN(r.result_type, reading::choice<Outcome>(f, 0, kOutcomes));
  KELBO_ASSIGN_OR_RETURN(r.request_path, reading::field(f, 1, json::read_string));
  KELBO_ASSIGN_OR_RETURN(r.request_method, reading::choice<Method>(f, 2, kMethods));
  KELBO_ASSIGN_OR_RETURN(r.duration_ms, reading::field(f, 3, json::read_u64));
  // Missing and null both leave the status empty. The read limits it to 16 bits; 600 passes here
  // and is refused by validate().
  if (const json::Value* status = f.optional(4)) {
    KELBO_ASSIGN_OR_RETURN(r.http_status, json::read_u16(*status));
  }
  KELBO_ASSIGN_OR_RETURN(r.business_error_code, reading::optional_text(f, 5));
  return r;
}

// The fields are judged separately: a "network_error" with status 503 is valid.
bool RequestResult::validate() const {
  if (!valid_path(request_path, true)) return false;
  if (http_status && (*http_status < 100 || *http_status > 599)) return false;
  if (!business_error_code) return true;
  // The length limit applies to the text, so 31 zeros and a "1" pass at 32 bytes and one more zero
  // fails.
  return context::safe_value(*business_error_code, kMaxBusinessCode) &&
         decimal_i64(*business_error_code);
}

json::Value RequestResult::write() const {
  return json::Value::object({
      {"business_error_code", business_error_code ? text(*business_error_code) : json::Value()},
      {"duration_ms", json::Value::unsigned_integer(duration_ms)},
      {"http_status", http_status ? json::Value::unsigned_integer(*http_status) : json::Value()},
      {"request_method", text(name(request_method))},
      {"request_path", text(request_path)},
      {"result_type", text(kOutcomes[static_cast<size_t>(result_type)])},
  });
}

}  // namespace client_foundation::api
