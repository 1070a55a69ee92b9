// The HTTPS transport of the REST client: one HTTP exchange per execute(),
// the reply body collected up to a byte limit, redirects refused, and every
// failure turned into an APIError. It knows nothing of credentials or
// endpoints: the request it gets is complete.
//
// The loads run on a QNetworkAccessManager of the transport's own, on a
// thread of its own that the first execute() or connectAhead() starts;
// close() or the destructor stops that thread. No cookie is sent or
// stored, nothing is cached, no credential is kept, and the one TLS
// configuration given at construction is set on every request with peer
// verification on. Every HTTP status (a redirect, a 401 with a challenge,
// a 5xx) is a response.
//
// Qt 6.4 cannot cap the connections per host at 4; the transport keeps Qt's
// own limit (6 per host over HTTP/1.1, one multiplexed connection over
// HTTP/2). At most 16 loads are in flight.
//
// Thread contract: execute() may be called on any thread that runs a Qt
// event loop, by many callers at once, and resumes its caller on that
// thread; close() may be called from any thread except the transport's own.
#pragma once

#include <QSslConfiguration>
#include <QUrl>

#include <chrono>
#include <cstdint>
#include <memory>

#include "account/http_types.h"

namespace account {

// The transport's shared state, private to its implementation.
struct TransportState;

class URLSessionTransport : public HTTPTransport {
 public:
  // The largest reply body ever accepted, in bytes.
  static constexpr int64_t kMaxResponseLimit = 2097152;
  // Loads in flight before execute() answers busy.
  static constexpr size_t kMaxPendingLoads = 16;

  // `responseLimit` is clamped to [1, kMaxResponseLimit]. `idleTimeout` is
  // the longest wait for the next sign of progress (the connection, the
  // headers, body bytes), `resourceTimeout` the longest a whole load may
  // take; either one ends the load with timeout.
  explicit URLSessionTransport(
      QSslConfiguration tls, int64_t responseLimit = kMaxResponseLimit,
      std::chrono::milliseconds idleTimeout = std::chrono::seconds(10),
      std::chrono::milliseconds resourceTimeout = std::chrono::seconds(20));
  // Closes the transport and waits for its thread.
  ~URLSessionTransport() override;

  URLSessionTransport(const URLSessionTransport&) = delete;
  URLSessionTransport& operator=(const URLSessionTransport&) = delete;

  // Throws APIError closed, busy (16 loads in flight), canceled (`token`
  // cancelled during the load, or close()), timeout, network (no
  // connection, a TLS failure, a connection lost or a body cut short),
  // responseTooLarge (announced or received) or invalidResponse (an answer
  // without an HTTP status); CancellationError when `token` was cancelled
  // before the call.
  QCoro::Task<HTTPResponse> execute(HTTPRequest request,
                                    platform::async::CancellationToken token) override;
  // Final: loads in flight fail with canceled, later ones with closed.
  void close() override;

  // Opens a connection to `origin` on the transport's thread, with its TLS
  // configuration, for the loads to come: the first load to that origin
  // then finds it open and skips its connection and handshake. Nothing for
  // an origin that is not https, or once closed; a failure shows only in
  // the load that then opens a connection of its own. Any thread.
  void connectAhead(const QUrl& origin);

  // Watches the network path (see platform::network::PathMonitor) until
  // close(). Whenever the path turns usable or unusable, loads that start
  // later open connections of their own: one opened before may have sent
  // into the path while it was gone and sit in a retransmission back-off
  // long after it returned, holding every load queued on it. Loads in
  // flight keep their connection and end as they would. Nothing once closed
  // or when already watching. Any thread; throws std::system_error when the
  // path cannot be watched.
  void watchNetworkPath();

  int64_t responseLimit() const;

 protected:
  // Called by execute() once its load is registered and before the load is
  // started or any cancellation is applied to it; on the caller's thread,
  // under no lock. Tests override it to cancel in that window.
  virtual void loadRegistered() {}

 private:
  std::shared_ptr<TransportState> state_;
};

}  // namespace account
