// The values every layer under the REST client shares: one HTTP request as
// the client hands it to a transport, the transport's answer, the report of
// one REST request, and the transport interface itself. Plain values; any
// thread. The transport's implementation lives in https_transport.h.
#pragma once

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QUrl>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/async-core/cancellation.h"
#include "request-records/http_request_result.h"

namespace account {

// One request, complete: the transport adds nothing but its own policy (no
// cookies, no cache, no redirects, its time-outs and TLS configuration).
struct HTTPRequest {
  QUrl url;
  // The method's raw value: "GET", "POST", ...
  QByteArray method = "GET";
  // Header fields in order; a name appears at most once.
  std::vector<std::pair<QByteArray, QByteArray>> headers;
  // Absent means no body at all, which differs from an empty body.
  std::optional<QByteArray> body;
};

// The result of one exchange: every HTTP status is a response, never an
// error. `status` is 0 only for an answer that was not HTTP.
struct HTTPResponse {
  int64_t status = 0;
  QByteArray body;
};

// The exchange the REST client goes through.
class HTTPTransport {
 public:
  virtual ~HTTPTransport() = default;

  // Performs one exchange. Throws APIError (closed, busy, canceled, timeout,
  // network, responseTooLarge, invalidResponse), or CancellationError when
  // `token` was cancelled before the load began; a cancellation during the
  // load gives APIError canceled. Call on a thread with a Qt event loop; the
  // caller resumes on that thread.
  virtual QCoro::Task<HTTPResponse> execute(HTTPRequest request,
                                            platform::async::CancellationToken token) = 0;
  // Closes the transport for good: loads in flight fail, later ones fail
  // with closed. Any thread; a second call does nothing.
  virtual void close() = 0;
};

}  // namespace account
