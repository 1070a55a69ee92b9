/*
 * Takes an API request from admission to a decoded reply or a single APIError. perform admits and
 * counts it, then attempts has the engine prepare the header fields, sends the request and has the
 * engine classify the reply. A rejected session goes to refreshAfterRejection, which either lets
 * the loop run once more or ends in an error. The Request object passes through these steps and
 * gathers what the error and the observer's report are made from. Engine calls run on a pool, and
 * the session is checked again after preparing and after the transfer, so a reply to an outdated
 * session is dropped.
 */
#include "account/api_client.h"

#include <QUrl>

#include <algorithm>
#include <chrono>
#include <exception>

#include "engine-bridge-core/api_error.h"
#include "engine-bridge-core/foundation_contract.h"
#include "platform/async-core/utility_pool.h"
#include "platform/async/run_on.h"

namespace account {

using engine_bridge::FoundationContract;
using platform::async::CancellationError;
using platform::async::CancellationToken;
using platform::json::Dictionary;
using platform::json::Json;
using Kind = engine_bridge::APIError::Kind;
using HeaderFields = std::vector<std::pair<QByteArray, QByteArray>>;

// One admitted request: what it was asked, and what it has learnt so far.
struct APIClient::Request {
  EndpointDescription endpoint;
  Decode decode = nullptr;
  CancellationToken token;
  platform::async::Duration admittedAt{};
  // The credentials' generation when the request began; a different one later ends the request as
  // staleSession.
  uint64_t generation = 0;
  // Empty until attempts has captured it.
  std::optional<account::ClientContext> context;
  // Kept from the first reply while a retry is under way, so a failure without a reply of its own
  // may still be reported with it.
  std::optional<int64_t> status;
  std::optional<std::string> businessCode;
  // Set once the engine has prepared the request. perform reports only then, which also guarantees
  // that the context report reads is filled.
  bool routeSet = false;
  // Limits the request to one refresh, and so to two sends.
  bool refreshed = false;
};

// What the foundation made of one reply.
struct APIClient::Classified {
  std::optional<std::string> outcome;
  std::optional<std::string> businessCode;
  // On "success": the decoded data, or why it could not be decoded.
  std::shared_ptr<void> reply;
  // Carried back as a value, so that attempts can record the business code before rethrowing it.
  std::exception_ptr decodingFailure;
};

namespace {

[[noreturn]] void fail(Kind kind, std::optional<int64_t> status = std::nullopt,
                       std::optional<std::string> businessCode = std::nullopt) {
  throw engine_bridge::APIError(kind, status, std::move(businessCode));
}

// The origin as written: "https://" exactly (QUrl would lower-case it), an
// authority without user information, then nothing or a lone "/".
std::optional<QUrl> checkedOrigin(const std::optional<std::string>& raw) {
  // A missing origin is allowed here; each request then ends as disabled in attempts.
  if (!raw) return std::nullopt;
  constexpr std::string_view kScheme = "https://";
  const std::string_view text = *raw;
  if (!text.starts_with(kScheme)) fail(Kind::invalidRequest);
  const std::string_view rest = text.substr(kScheme.size());
  const size_t authorityEnd = std::min(rest.find_first_of("/?#"), rest.size());
  const std::string_view authority = rest.substr(0, authorityEnd);
  const std::string_view tail = rest.substr(authorityEnd);
  if (authority.empty() || authority.find('@') != std::string_view::npos) {
    fail(Kind::invalidRequest);
  }
  if (!tail.empty() && tail != "/") fail(Kind::invalidRequest);
  QUrl url(QString::fromStdString(*raw), QUrl::StrictMode);
  if (!url.isValid() || url.host().isEmpty()) fail(Kind::invalidRequest);
  // Drops a lone "/", as requestURL sets the whole path from the endpoint.
  url.setPath(QString());
  return url;
}

// Appends `text` as a JSON string. The reply body is written straight into
// the command, so a 2 MiB reply is copied once rather than through a tree.
void appendJsonString(std::string& out, const QByteArray& text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  for (const char c : text) {
    // A plain char may be signed, and bytes from 0x80 up would then count as below 0x20 and be
    // escaped. As unsigned they are copied unchanged, which is valid because attempts has already
    // checked the body as UTF-8.
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '\r') {
      out += "\\r";
    } else if (byte < 0x20) {
      out += "\\u00";
      out += kHex[byte >> 4];
      out += kHex[byte & 0xF];
    } else {
      out += c;
    }
  }
  out += '"';
}

std::string responseCommand(int64_t status, const QByteArray& body) {
  std::string command;
  // An eighth of the body is set aside for escapes and 64 bytes for the fixed parts: 800 bytes
  // reserve 800 + 100 + 64 = 964. A body with more escapes still works, but the string has to
  // grow.
  command.reserve(static_cast<size_t>(body.size()) + body.size() / 8 + 64);
  command += R"({"body":)";
  appendJsonString(command, body);
  command += R"(,"operation":"response","status":)";
  command += std::to_string(status);
  command += '}';
  return command;
}

// The prepare reply's "headers" when every value is a string; else none.
HeaderFields headerFields(const Dictionary& prepared) {
  const auto headers = prepared.find("headers");
  if (headers == prepared.end() || !headers->second.is_object()) return {};
  HeaderFields fields;
  for (const auto& [name, value] : headers->second.items()) {
    if (!value.is_string()) return {};
    fields.emplace_back(QByteArray::fromStdString(name),
                        QByteArray::fromStdString(value.get<std::string>()));
  }
  return fields;
}

void setBearer(HeaderFields& fields, const std::string& token) {
  // Removes the field in any letter case, so that the one added below is the only Authorization
  // sent.
  std::erase_if(fields, [](const auto& field) {
    return field.first.compare("Authorization", Qt::CaseInsensitive) == 0;
  });
  fields.emplace_back("Authorization", QByteArray::fromStdString("Bearer " + token));
}

// Every byte but the unreserved ones is escaped, so "&", "=", "+" and "#"
// inside a name or value stay data.
QString encodedQuery(const std::vector<QueryItem>& items) {
  QByteArray query;
  for (const QueryItem& item : items) {
    if (!query.isEmpty()) query += '&';
    query += QByteArray::fromStdString(item.name).toPercentEncoding();
    // An absent value gives the bare name, an empty one "name=". The items q = "a b" and x without
    // a value become "q=a%20b&x".
    if (item.value) query += '=' + QByteArray::fromStdString(*item.value).toPercentEncoding();
  }
  return QString::fromLatin1(query);
}

void checkLimits(const EndpointDescription& endpoint) {
  if (endpoint.body && endpoint.body->size() > APIClient::kMaxRequestBody) {
    fail(Kind::invalidRequest);
  }
  if (endpoint.method == Method::get && endpoint.body) fail(Kind::invalidRequest);
  if (endpoint.query.size() > APIClient::kMaxQueryItems) fail(Kind::invalidRequest);
  // Counts raw bytes, without separators or escapes: id = "42" and a bare "flag" make 2 + 2 + 4 =
  // 8. Growth through escaping is caught by the URL limit in requestURL.
  size_t queryBytes = 0;
  for (const QueryItem& item : endpoint.query) {
    queryBytes += item.name.size() + (item.value ? item.value->size() : 0);
  }
  if (queryBytes > APIClient::kMaxQueryBytes) fail(Kind::invalidRequest);
}

QUrl requestURL(const QUrl& origin, const EndpointDescription& endpoint) {
  QUrl url = origin;
  // Strict parsing does not mend a malformed path but leaves the URL invalid, and the check below
  // refuses it. The length is taken after encoding, where one byte may fill three characters.
  url.setPath(QString::fromStdString(endpoint.path), QUrl::StrictMode);
  if (!endpoint.query.empty()) url.setQuery(encodedQuery(endpoint.query), QUrl::StrictMode);
  if (!url.isValid() || static_cast<size_t>(url.toEncoded().size()) > APIClient::kMaxURLBytes) {
    fail(Kind::invalidRequest);
  }
  return url;
}

// The request as it goes to the transport, once the limits hold: the
// engine's header fields, then the bearer on an authenticated endpoint.
HTTPRequest httpRequest(const QUrl& origin, const EndpointDescription& endpoint,
                        HeaderFields headers, const std::optional<std::string>& token) {
  checkLimits(endpoint);
  HTTPRequest http;
  http.url = requestURL(origin, endpoint);
  http.method = QByteArray::fromStdString(std::string(rawValue(endpoint.method)));
  http.headers = std::move(headers);
  // The token can be read without a check because attempts has already refused an authenticated
  // request that has none.
  if (endpoint.authenticated) setBearer(http.headers, *token);
  if (endpoint.body) http.body = QByteArray::fromStdString(*endpoint.body);
  return http;
}

// The type of a held exception can only be learnt by throwing it again. The pointer must not be
// null.
bool isKind(const std::exception_ptr& error, Kind kind) {
  try {
    std::rethrow_exception(error);
  } catch (const engine_bridge::APIError& apiError) {
    return apiError.kind() == kind;
  } catch (...) {
    return false;
  }
}

// The error a request ends with: an APIError as it is, a cancellation as
// canceled, anything else (a decoding or JSON error) as invalidResponse.
engine_bridge::APIError normalised(const std::exception_ptr& error, std::optional<int64_t> status) {
  try {
    std::rethrow_exception(error);
  } catch (const engine_bridge::APIError& apiError) {
    return apiError;
  } catch (const CancellationError&) {
    return engine_bridge::APIError(Kind::canceled);
  } catch (...) {
    return engine_bridge::APIError(Kind::invalidResponse, status);
  }
}

// Chooses the outcome name given to the observer; it does not change the error the caller gets.
std::string_view failureOutcome(Kind kind, const std::optional<int64_t>& status,
                                const std::optional<std::string>& businessCode) {
  switch (kind) {
    case Kind::staleSession:
    case Kind::canceled:
    case Kind::closed:
      return "canceled";
    case Kind::timeout:
      return "timeout";
    case Kind::network:
      return "network_error";
    case Kind::http:
    case Kind::invalidResponse:
    case Kind::responseTooLarge:
      return "http_error";
    case Kind::business:
      return "business_error";
    case Kind::unauthenticated:
      // Without a status no reply was taken in, as when the token is missing, so the request
      // failed in its setup. With a status the reply decides: a 401 with a business code is a
      // business_error, one without is an http_error.
      if (!status) return "request_setup_error";
      return businessCode ? "business_error" : "http_error";
    case Kind::disabled:
    case Kind::invalidRequest:
    case Kind::busy:
      return "request_setup_error";
  }
  return "request_setup_error";
}

}  // namespace

// A malformed origin throws from here, so no client comes into being. The transport and the
// credentials are taken by reference and must outlive the client. Parts of the environment that
// are not set fall back to the shared ones.
APIClient::APIClient(std::optional<std::string> origin, HTTPTransport& transport,
                     ClientCredentials& credentials, ContextCapture context, Observer observe,
                     UnauthorizedHandler unauthorized, Environment environment)
    : origin_(checkedOrigin(origin)),
      transport_(transport),
      credentials_(credentials),
      context_(std::move(context)),
      observe_(std::move(observe)),
      unauthorized_(std::move(unauthorized)),
      uptime_(environment.uptime ? *environment.uptime : platform::async::UptimeClock::shared()),
      pool_(environment.pool ? *environment.pool : platform::async::utilityPool()),
      engine_(environment.engine ? *environment.engine : engine_bridge::realEngine()) {}

void APIClient::close() {
  // Set before the transport closes, so that a request woken by the closing already finds the
  // client closed.
  closed_ = true;
  transport_.close();
}

QCoro::Task<void> APIClient::idle() {
  // With nothing active there would be no later completion to wake the waiter, so it returns at
  // once.
  if (active_ == 0) co_return;
  auto wait = [this](const platform::async::Continuation<void>& continuation) {
    idleWaiters_.push_back(continuation);
  };
  co_await platform::async::suspend<void>(std::move(wait));
}

QCoro::Task<std::shared_ptr<void>> APIClient::perform(EndpointDescription endpoint, Decode decode,
                                                      CancellationToken token) {
  // Nothing suspends between these checks and the increment, so no other request can slip in
  // between on the same thread. Both limits are compared with the same count, which includes
  // requests of either sort.
  if (closed_) fail(Kind::closed);
  const int64_t limit = endpoint.authenticated ? kMaxActiveAuthenticated : kMaxActive;
  if (active_ >= limit) fail(Kind::busy);
  ++active_;
  Request request;
  request.endpoint = std::move(endpoint);
  request.decode = decode;
  request.token = std::move(token);
  request.admittedAt = uptime_.now();

  std::shared_ptr<void> reply;
  // The failure is held rather than passed on, so that the report, the count and the waiters are
  // dealt with on success and failure alike.
  std::exception_ptr failure;
  try {
    reply = co_await attempts(request);
  } catch (...) {
    failure = std::current_exception();
  }
  std::optional<engine_bridge::APIError> error;
  if (failure) error = normalised(failure, request.status);
  if (request.routeSet) {
    report(request,
           error ? failureOutcome(error->kind(), request.status, request.businessCode) : "success");
  }
  if (--active_ == 0) {
    // The list is emptied before anyone is resumed, because a resumed waiter may call idle again
    // and add to it.
    for (const auto& waiter : std::exchange(idleWaiters_, {})) waiter.resume();
  }
  if (error) throw *error;
  co_return reply;
}

QCoro::Task<std::shared_ptr<void>> APIClient::attempts(Request& request) {
  // Fixes the session this request belongs to. The context is captured once as well, so a retry
  // and the report use the same one.
  request.generation = (co_await credentials_.snapshot()).generation;
  request.context = co_await context_();
  const EndpointDescription& endpoint = request.endpoint;
  for (;;) {
    // Taken anew in each pass, so that the second one sends the refreshed token. A changed
    // generation means another session, whose token must not be used for this request.
    const ClientCredentials::Snapshot attempt = co_await credentials_.snapshot();
    if (attempt.generation != request.generation) fail(Kind::staleSession);
    if (request.token.isCancelled()) fail(Kind::canceled);
    HeaderFields headers = co_await prepare(request);
    request.routeSet = true;
    // Checked after preparing, so that a disabled client still reports the request, as
    // request_setup_error.
    if (!origin_) fail(Kind::disabled);
    // The session may have ended or the client closed while the pool was working.
    if (!co_await stillCurrent(request)) fail(Kind::staleSession);
    if (endpoint.authenticated && !attempt.token) fail(Kind::unauthenticated);

    HTTPRequest http = httpRequest(*origin_, endpoint, std::move(headers), attempt.token);
    HTTPResponse response = co_await transport_.execute(std::move(http), request.token);
    // A reply that arrives despite a cancellation or a change of session is dropped before its
    // status is recorded.
    if (request.token.isCancelled()) fail(Kind::canceled);
    if (!co_await stillCurrent(request)) fail(Kind::staleSession);
    request.status = response.status;
    if (static_cast<size_t>(response.body.size()) > kMaxResponseBody) {
      fail(Kind::responseTooLarge, request.status);
    }
    // The body is copied into a JSON command with its higher bytes unchanged, so it has to be
    // valid UTF-8 first.
    if (!QByteArrayView(response.body).isValidUtf8()) fail(Kind::invalidResponse, request.status);

    Classified classified = co_await classify(request, std::move(response));
    request.businessCode = classified.businessCode;
    // A missing outcome becomes an empty string, matches no case below and ends as
    // invalidResponse.
    const std::string outcome = classified.outcome.value_or("");
    if (outcome == "success") {
      if (classified.decodingFailure) std::rethrow_exception(classified.decodingFailure);
      co_return classified.reply;
    }
    if (outcome == "unauthorized") {
      co_await refreshAfterRejection(request, attempt);
      continue;
    }
    if (outcome == "business_error") fail(Kind::business, request.status, request.businessCode);
    if (outcome == "http_error") fail(Kind::http, request.status, request.businessCode);
    fail(Kind::invalidResponse, request.status);
  }
}

// A normal return means "try again"; each other way out throws.
QCoro::Task<void> APIClient::refreshAfterRejection(Request& request,
                                                   const ClientCredentials::Snapshot& attempt) {
  const EndpointDescription& endpoint = request.endpoint;
  if (!endpoint.authenticated) fail(Kind::unauthenticated, request.status, request.businessCode);
  if (!endpoint.retryAfterRefresh || request.refreshed) {
    // A second rejection after a refresh, or an endpoint that may not be retried, gives up the
    // credentials of this attempt.
    co_await expire(request, attempt);
    fail(Kind::unauthenticated, request.status, request.businessCode);
  }
  // C++ forbids co_await inside a catch handler, so the failure is carried out of it before expire
  // is awaited.
  std::exception_ptr refreshFailure;
  try {
    co_await credentials_.refresh(attempt);
  } catch (...) {
    refreshFailure = std::current_exception();
  }
  if (!refreshFailure) {
    request.refreshed = true;
    co_return;
  }
  // Only a refresh refused as unauthenticated expires the credentials. After a network failure,
  // for example, they stay and the request ends with that error.
  if (isKind(refreshFailure, Kind::unauthenticated)) co_await expire(request, attempt);
  std::rethrow_exception(refreshFailure);
}

QCoro::Task<HeaderFields> APIClient::prepare(const Request& request) {
  const EndpointDescription& endpoint = request.endpoint;
  // The work runs on the pool, so it takes copies of the values it needs and does not touch the
  // Request from there.
  auto work = [context = *request.context, method = std::string(rawValue(endpoint.method)),
               path = endpoint.path, route = endpoint.route, authenticated = endpoint.authenticated,
               &engine = engine_] {
    const Dictionary command{
        {"operation", "prepare"},
        {"context", FoundationContract::object(context)},
        {"request", Json{{"method", method},
                         {"path", path},
                         {"route", route},
                         {"authenticated", authenticated}}},
    };
    return headerFields(FoundationContract::call(command, engine));
  };
  co_return co_await platform::async::runOn(pool_, std::move(work));
}

QCoro::Task<APIClient::Classified> APIClient::classify(const Request& request,
                                                       HTTPResponse response) {
  auto work = [status = response.status, body = std::move(response.body), decode = request.decode,
               &engine = engine_]() mutable {
    std::string command = responseCommand(status, body);
    // Released as soon as it is copied into the command, so a large body is not held twice during
    // the engine call. The command is dropped after the call for the same reason.
    body = QByteArray();
    Dictionary value = FoundationContract::call(command, engine);
    command = std::string();
    Classified classified;
    if (const auto outcome = value.find("outcome");
        outcome != value.end() && outcome->second.is_string()) {
      classified.outcome = outcome->second.get<std::string>();
    }
    if (const auto code = value.find("business_error_code");
        code != value.end() && code->second.is_string()) {
      classified.businessCode = code->second.get<std::string>();
    }
    if (classified.outcome == "success") {
      // A success without data is decoded as null, and the decoder decides whether that is
      // acceptable.
      Json data = nullptr;
      if (const auto found = value.find("data"); found != value.end()) {
        data = std::move(found->second);
      }
      try {
        classified.reply = decode(data);
      } catch (...) {
        classified.decodingFailure = std::current_exception();
      }
    }
    return classified;
  };
  co_return co_await platform::async::runOn(pool_, std::move(work));
}

QCoro::Task<void> APIClient::expire(const Request& request,
                                    const ClientCredentials::Snapshot& attempt) {
  // The version names the very credentials that were rejected. The handler runs only when the
  // credentials report an invalidation, so a call that invalidates nothing stays silent.
  const std::optional<ClientCredentials::Invalidation> invalidation =
      co_await credentials_.expire(request.generation, attempt.version);
  if (invalidation && unauthorized_) co_await unauthorized_(*invalidation);
}

QCoro::Task<bool> APIClient::stillCurrent(const Request& request) {
  const bool matches = co_await credentials_.matches(request.generation);
  // closed_ is read after the wait, so a close that happens during it still counts.
  co_return matches && !closed_;
}

void APIClient::report(const Request& request, std::string_view outcome) const {
  const auto elapsed =
      std::chrono::duration_cast<std::chrono::milliseconds>(uptime_.now() - request.admittedAt);
  HTTPRequestResult result;
  result.outcome = std::string(outcome);
  result.route = request.endpoint.route;
  result.method = std::string(rawValue(request.endpoint.method));
  // A negative time is raised to 0 first, since the unsigned conversion would turn it into a huge
  // number.
  result.durationMS = static_cast<uint64_t>(std::max<int64_t>(elapsed.count(), 0));
  result.status = request.status;
  result.businessCode = request.businessCode;
  if (observe_) observe_(result, *request.context);
}

}  // namespace account
