// The one way to the service's REST API: send() turns a typed endpoint into
// one HTTPS exchange and the decoded reply, or into an APIError.
//
// The engine decides what a request looks like and what a reply means: each
// attempt has the client foundation validate the request and the context
// and supply the headers ("prepare"), and every reply is classified by it
// ("response"). The client adds admission (16 authenticated requests, 17 in
// all), the bearer token, one refresh and retry after a rejection, expiry of
// a rejected session, the request limits, and one HTTPRequestResult per
// request that got past its first "prepare".
//
// Thread contract: the client lives on the GUI thread and every member is
// called there; send() resumes its caller there. The engine calls and the
// decoding run on the utility pool, so a large reply never blocks the GUI.
// The client keeps references to the transport, the credentials, the clock,
// the pool and the engine table: they, and the client, must outlive every
// request. The client never writes a token anywhere but the request.
#pragma once

#include <QCoro/QCoroTask>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "account/api_endpoint.h"
#include "account/client_credentials.h"
#include "account/http_types.h"
#include "engine-bridge-core/engine_api.h"
#include "platform/async-core/cancellation.h"
#include "platform/async-core/clock.h"
#include "platform/async-core/executor.h"
#include "platform/async/continuation.h"
#include "platform/json/decoding.h"
#include "request-records/client_context.h"

namespace account {

// Where the client takes time, work threads and the engine from; tests put a
// virtual clock or an engine seam here. Absent members take the defaults.
struct APIClientEnvironment {
  const platform::async::Clock* uptime = nullptr;    // the system's uptime
  platform::async::Executor* pool = nullptr;         // the utility pool
  const engine_bridge::EngineApi* engine = nullptr;  // the real engine
};

class APIClient {
 public:
  // The context of the request about to be made, captured once per request.
  using ContextCapture = std::function<QCoro::Task<account::ClientContext>()>;
  // Called once per reported request, on the GUI thread, before send()
  // returns or throws; it must not throw.
  using Observer = std::function<void(const HTTPRequestResult&, const account::ClientContext&)>;
  // Awaited when a rejection actually cleared the signed-in session.
  using UnauthorizedHandler = std::function<QCoro::Task<void>(ClientCredentials::Invalidation)>;

  using Environment = APIClientEnvironment;

  static constexpr int64_t kMaxActiveAuthenticated = 16;
  static constexpr int64_t kMaxActive = 17;
  static constexpr size_t kMaxRequestBody = 262144;
  static constexpr size_t kMaxQueryItems = 64;
  static constexpr size_t kMaxQueryBytes = 8192;
  static constexpr size_t kMaxURLBytes = 8192;
  static constexpr size_t kMaxResponseBody = 2097152;

  // `origin` is the raw text of the API origin, absent when none is
  // configured (every request then fails with disabled). It must be exactly
  // "https://" and a host, with an optional port and an optional "/", and
  // nothing else; the scheme is checked as written. Throws APIError
  // invalidRequest for any other origin.
  APIClient(std::optional<std::string> origin, HTTPTransport& transport,
            ClientCredentials& credentials, ContextCapture context, Observer observe,
            UnauthorizedHandler unauthorized = {}, Environment environment = {});
  APIClient(const APIClient&) = delete;
  APIClient& operator=(const APIClient&) = delete;

  // Performs one request and returns its "data" decoded as Reply (JSON null
  // when the reply had none). Throws only APIError; a cancellation of
  // `token` gives canceled and aborts the exchange under way.
  template <typename Reply>
  QCoro::Task<Reply> send(APIEndpoint<Reply> endpoint,
                          platform::async::CancellationToken token = {}) {
    EndpointDescription description = std::move(endpoint);
    std::shared_ptr<void> reply =
        co_await perform(std::move(description), &decodeReply<Reply>, std::move(token));
    co_return std::move(*std::static_pointer_cast<Reply>(reply));
  }

  // Final: later sends fail with closed at once, requests under way fail at
  // their next check, and the transport is closed.
  void close();
  // Resumes once no request is under way (on a later turn when one was):
  // the client may then go. Used after close().
  QCoro::Task<void> idle();

  // Admitted requests that have not finished.
  int64_t active() const { return active_; }

 private:
  // Turns a reply's "data" into the endpoint's reply type, type-erased so
  // that the request's steps are compiled once. Runs on the pool; may take
  // `data` apart.
  using Decode = std::shared_ptr<void> (*)(platform::json::Json& data);
  struct Request;
  struct Classified;

  template <typename Reply>
  static std::shared_ptr<void> decodeReply(platform::json::Json& data) {
    // A reply kept as JSON is handed over whole rather than copied.
    if constexpr (std::is_same_v<Reply, platform::json::Json>) {
      return std::make_shared<Reply>(std::move(data));
    } else {
      return std::make_shared<Reply>(platform::json::decode<Reply>(data));
    }
  }

  QCoro::Task<std::shared_ptr<void>> perform(EndpointDescription endpoint, Decode decode,
                                             platform::async::CancellationToken token);
  QCoro::Task<std::shared_ptr<void>> attempts(Request& request);
  // After an "unauthorized" reply: returns once the credentials were
  // refreshed for a retry, else throws what ends the request.
  QCoro::Task<void> refreshAfterRejection(Request& request,
                                          const ClientCredentials::Snapshot& attempt);
  QCoro::Task<std::vector<std::pair<QByteArray, QByteArray>>> prepare(const Request& request);
  QCoro::Task<Classified> classify(const Request& request, HTTPResponse response);
  QCoro::Task<void> expire(const Request& request, const ClientCredentials::Snapshot& attempt);
  QCoro::Task<bool> stillCurrent(const Request& request);
  void report(const Request& request, std::string_view outcome) const;

  std::optional<QUrl> origin_;
  HTTPTransport& transport_;
  ClientCredentials& credentials_;
  ContextCapture context_;
  Observer observe_;
  UnauthorizedHandler unauthorized_;
  const platform::async::Clock& uptime_;
  platform::async::Executor& pool_;
  const engine_bridge::EngineApi& engine_;
  int64_t active_ = 0;
  bool closed_ = false;
  std::vector<platform::async::Continuation<void>> idleWaiters_;
};

}  // namespace account
