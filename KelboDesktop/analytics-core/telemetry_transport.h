// What the DataFinder provider needs of a collector transport: post one
// request body, get one reply back. The reply's meaning is the encoding's
// business; the transport moves opaque bytes. Implementations say on which
// thread the completion runs; it runs exactly once per send().
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace analytics {

struct TelemetryResponse {
  // The HTTP status; 0 when there was no usable HTTP answer (a transport
  // error, a cancellation, a reply too large, a request refused locally).
  int status = 0;
  // The reply body, at most 65,536 bytes.
  std::string body;
  // The reply's Retry-After in seconds, when it was a plain number.
  std::optional<double> retryAfter;

  bool operator==(const TelemetryResponse&) const = default;
};

class TelemetryTransport {
 public:
  using Completion = std::function<void(TelemetryResponse)>;

  virtual ~TelemetryTransport() = default;
  // Posts `body` and calls `completion` once with the outcome.
  virtual void send(std::string body, Completion completion) = 0;
  // Stops the transport: a request in flight ends with status 0; the owner
  // sends nothing afterwards.
  virtual void close() = 0;
};

}  // namespace analytics
