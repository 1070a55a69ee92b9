/*
 * Posts batches with Qt's network classes on a dedicated thread and turns each outcome into one
 * completion call. CollectorHTTPTransport only forwards to Session, which hands the work to its
 * NetworkThread: begin() starts a reply, the handlers from watch() fill response_, and the reply's
 * finished signal leads to complete(). The overall time-out, an oversized reply and shutdown abort
 * the reply, so they end by the same path. The request state has no lock, because it is touched on
 * that one thread only.
 */
#include "analytics/collector_transport.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>

#include <locale.h>
#include <cctype>
#include <clocale>
#include <cstdlib>

#include "platform/network/network_thread.h"
#include "platform/network/request_policy.h"

namespace analytics {

std::optional<double> CollectorHTTPTransport::retryAfterSeconds(std::string_view value) {
  if (value.empty()) return std::nullopt;
  // Created once and kept for the life of the process. It fixes the decimal point as a dot,
  // whatever locale the application has set.
  static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", nullptr);
  const std::string text(value);
  char* end = nullptr;
  double seconds = strtod_l(text.c_str(), &end, cLocale);
  // strtod skips leading blanks itself; the value must begin with the number.
  if (end != text.c_str() + text.size() || std::isspace(static_cast<unsigned char>(text[0]))) {
    // "1.5" passes; "120 " stops before the blank, and an HTTP date stops at its first letter, so
    // both give none.
    return std::nullopt;
  }
  return seconds;
}

// The network manager on its thread, and the one request in flight.
class CollectorHTTPTransport::Session {
 public:
  Session(QUrl endpoint, QSslConfiguration tls, Timeouts timeouts)
      : endpoint_(std::move(endpoint)), tls_(std::move(tls)), timeouts_(timeouts) {
    // Overrides whatever verify mode the caller's configuration carries.
    tls_.setPeerVerifyMode(QSslSocket::VerifyPeer);
  }
  ~Session() { stop(); }

  void send(std::string body, Completion completion) {
    // Shared, because the lambda is gone once post() has refused it, and the completion must still
    // be callable here. In that case it runs on the caller's thread.
    auto shared = std::make_shared<Completion>(std::move(completion));
    bool posted = network_.post([this, body = std::move(body), shared]() mutable {
      begin(std::move(body), std::move(*shared));
    });
    if (!posted) (*shared)(TelemetryResponse{});
  }

  // Cancels the request in flight and refuses every later send.
  void close() {
    network_.close([this] { shutDown(); });
  }

  // Runs twice on destruction, from the transport's destructor and from Session's own, so closing
  // and waiting have to bear repetition.
  void stop() {
    close();
    network_.wait();
  }

 private:
  QNetworkAccessManager& manager() {
    // Made on first use rather than in the constructor, because a QObject belongs to the thread
    // that creates it and must share its parent's.
    if (!manager_) {
      manager_ = new QNetworkAccessManager(&network_.context());
      platform::network::applyManagerPolicy(*manager_, QNetworkRequest::ManualRedirectPolicy);
    }
    return *manager_;
  }

  QNetworkRequest request() const {
    QNetworkRequest result(endpoint_);
    result.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    result.setRawHeader("User-Agent", "KELBO-Desktop-Analytics/1");
    platform::network::applyRequestPolicy(result, QNetworkRequest::ManualRedirectPolicy, tls_);
    // Qt restarts this limit whenever bytes move, so a slow but steady reply is stopped only by
    // the timer in watch().
    result.setTransferTimeout(static_cast<int>(timeouts_.idle.count()));
    return result;
  }

  void begin(std::string body, Completion completion) {
    // Refuses through the new completion alone and leaves the running request's state untouched. A
    // body of exactly 262,144 bytes still passes.
    if (completion_ || body.size() > kMaxRequestBytes) {
      completion(TelemetryResponse{});
      return;
    }
    completion_ = std::move(completion);
    response_ = TelemetryResponse{};
    failed_ = false;
    QNetworkReply* reply = manager().post(request(), QByteArray::fromStdString(body));
    watch(reply);
  }

  void watch(QNetworkReply* reply) {
    // As a child of the reply, the timer goes when the reply does.
    auto* whole = new QTimer(reply);
    whole->setSingleShot(true);
    QObject::connect(whole, &QTimer::timeout, reply, [this, reply] { fail(reply); });
    whole->start(timeouts_.whole);
    QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [this, reply] {
      QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
      if (!status.isValid()) return;
      response_.status = status.toInt();
      response_.retryAfter = retryAfterSeconds(reply->rawHeader("Retry-After").toStdString());
      QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
      // Gives up on an announced length before the body arrives; readyRead still counts, since a
      // reply may announce none.
      if (length.isValid() && length.toLongLong() > static_cast<qint64>(kMaxResponseBytes)) {
        fail(reply);
      }
    });
    QObject::connect(reply, &QNetworkReply::readyRead, reply, [this, reply] {
      if (!reply->isOpen() || failed_) return;
      QByteArray bytes = reply->readAll();
      // Checked before appending, so the stored body stays within the limit: 60,000 bytes held and
      // 6,000 more make 66,000, and the request fails.
      if (response_.body.size() + bytes.size() > kMaxResponseBytes) return fail(reply);
      response_.body.append(bytes.constData(), bytes.size());
    });
    QObject::connect(reply, &QNetworkReply::finished, reply, [this, reply] {
      // Qt reports statuses such as 404 or 503 as errors although the server did answer; those
      // keep their status.
      bool answered = reply->error() == QNetworkReply::NoError ||
                      platform::network::isHTTPStatusError(reply->error());
      if (failed_ || !answered) response_.status = 0;
      // Deletion is deferred because this runs inside the reply's own signal.
      reply->deleteLater();
      complete();
    });
  }

  void fail(QNetworkReply* reply) {
    // Set before abort(), which can emit finished, and so run complete(), before it returns.
    failed_ = true;
    response_.status = 0;
    reply->abort();
  }

  void complete() {
    // Emptying completion_ first marks the transport idle and keeps a second pass from calling it
    // again.
    if (auto completion = std::exchange(completion_, nullptr)) completion(std::move(response_));
    response_ = TelemetryResponse{};
  }

  void shutDown() {
    // Replies are children of the manager, which is a child of the context, so the recursive
    // search finds them. They are aborted before the manager is deleted so that their completions
    // still run.
    for (QNetworkReply* reply : network_.context().findChildren<QNetworkReply*>()) {
      if (reply->isRunning()) {
        failed_ = true;
        reply->abort();
      }
    }
    // A completion not yet called (no reply had started) still gets its one
    // call.
    if (completion_) {
      response_.status = 0;
      complete();
    }
    delete manager_;
    manager_ = nullptr;
  }

  const QUrl endpoint_;
  QSslConfiguration tls_;
  const Timeouts timeouts_;
  // Touched on the transport's thread only.
  QNetworkAccessManager* manager_ = nullptr;
  // Non-empty exactly while a request is in flight; begin() relies on this to refuse a second one.
  Completion completion_;
  TelemetryResponse response_;
  bool failed_ = false;
  // Declared last, so it is destroyed first, while the members its jobs use still exist.
  platform::network::NetworkThread network_{QStringLiteral("kelbo.collector")};
};

CollectorHTTPTransport::CollectorHTTPTransport(QUrl endpoint, QSslConfiguration tls,
                                               Timeouts timeouts)
    : session_(std::make_unique<Session>(std::move(endpoint), std::move(tls), timeouts)) {}

CollectorHTTPTransport::~CollectorHTTPTransport() { session_->stop(); }

void CollectorHTTPTransport::send(std::string body, Completion completion) {
  session_->send(std::move(body), std::move(completion));
}

void CollectorHTTPTransport::close() { session_->close(); }

}  // namespace analytics
