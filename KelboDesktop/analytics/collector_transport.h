// The collector's HTTPS transport: posts one JSON batch at a time to the
// collector endpoint and reports the outcome as a TelemetryResponse (the
// HTTP status, a reply body of at most 65,536 bytes, the Retry-After hint).
//
// It runs a QNetworkAccessManager of its own on a thread of its own (the
// "delegate queue"): send() posts there and returns, and the completion runs
// there. No cookie is sent or stored, nothing is cached, no redirect is
// followed (a 3xx is the answer), and TLS peer verification is always on.
// A request that makes no progress for the idle time-out, or takes longer
// than the whole time-out, ends with status 0.
//
// Thread contract: send() and close() may be called from any thread but
// the transport's own; the destructor closes and waits for the thread.
#pragma once

#include <QSslConfiguration>
#include <QUrl>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "analytics-core/telemetry_transport.h"

namespace analytics {

// The longest wait for the next byte, and for the whole request.
struct CollectorTimeouts {
  std::chrono::milliseconds idle = std::chrono::seconds(15);
  std::chrono::milliseconds whole = std::chrono::seconds(20);
};

class CollectorHTTPTransport final : public TelemetryTransport {
 public:
  static constexpr size_t kMaxRequestBytes = 262144;
  static constexpr size_t kMaxResponseBytes = 65536;

  using Timeouts = CollectorTimeouts;

  CollectorHTTPTransport(QUrl endpoint, QSslConfiguration tls, Timeouts timeouts = {});
  ~CollectorHTTPTransport() override;
  CollectorHTTPTransport(const CollectorHTTPTransport&) = delete;
  CollectorHTTPTransport& operator=(const CollectorHTTPTransport&) = delete;

  // A second send while one is in flight, a body over 262,144 bytes and a
  // send after close() get the empty response at once.
  void send(std::string body, Completion completion) override;
  // Cancels the request in flight (its completion gets status 0); final.
  void close() override;

  // A Retry-After value read as seconds: the whole text must be one number
  // as the C locale's strtod reads it, nothing before or after.
  static std::optional<double> retryAfterSeconds(std::string_view value);

 private:
  class Session;
  std::unique_ptr<Session> session_;
};

}  // namespace analytics
