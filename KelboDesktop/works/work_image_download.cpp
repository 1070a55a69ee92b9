/*
 * Streams one GET into a temporary file and turns the way it ended into that file or an APIError.
 * The coroutine suspends while signal handlers, sharing one Transfer, count and write the body. A
 * handler that gives up records its reason there and aborts the reply; the finished signal then
 * resumes the coroutine. The recorded reason is judged before the reply's own error, because an
 * aborted reply only says that it was cancelled.
 */
#include "works/work_image_download.h"

#include <QAuthenticator>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QTimer>

#include "engine-bridge-core/api_error.h"
#include "platform/async/continuation.h"
#include "platform/network/request_policy.h"

namespace works {
namespace {

using engine_bridge::APIError;
using platform::async::CancellationError;
using platform::async::CancellationToken;
using platform::async::Continuation;

constexpr int kMaxRedirects = 5;

// `finished` is also the starting value and means that no handler has stopped the transfer.
enum class Ending { finished, overLimit, timedOut, refusedRedirect, unwritable };

// What one transfer leaves behind; the reply (a child of its network
// manager, which may go first) and the total timer are released with it,
// which aborts a reply still running.
struct Transfer {
  std::unique_ptr<QTemporaryFile> file;
  qint64 received = 0;
  Ending ending = Ending::finished;
  QPointer<QNetworkReply> reply;
  std::unique_ptr<QTimer> total;

  ~Transfer() {
    if (!reply) return;
    // Disconnected first: abort() emits finished, which would otherwise resume the coroutine from
    // inside this destructor. deleteLater keeps the reply standing should the release happen
    // within one of its own signals.
    reply->disconnect();
    reply->abort();
    reply->deleteLater();
  }
};

QNetworkRequest requestFor(const QUrl& url, const WorkImageDownloadSettings& settings) {
  QNetworkRequest request(url);
  // Under this policy a redirect waits until redirectAllowed is emitted, which watch() does for
  // https targets only.
  platform::network::applyRequestPolicy(request, QNetworkRequest::UserVerifiedRedirectPolicy,
                                        settings.tls);
  request.setMaximumRedirectsAllowed(kMaxRedirects);
  // HTTP/1.1: an aborted request closes its own connection and stalls no
  // other one queued behind it.
  request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
  // In milliseconds. Qt ends a reply that moves no byte for this long as cancelled or timed out,
  // and checkOutcome maps both to timeout.
  request.setTransferTimeout(static_cast<int>(settings.idleTimeout.count()));
  return request;
}

// The first reason wins. It is stored before abort(), whose finished signal resumes the coroutine
// that reads it.
void stop(Transfer& transfer, Ending ending) {
  if (transfer.ending == Ending::finished) transfer.ending = ending;
  transfer.reply->abort();
}

// The handlers hold `transfer` by reference, so it must outlive the connections; its destructor
// cuts those of the reply.
void watch(Transfer& transfer, qint64 byteLimit, const Continuation<void>& done) {
  QNetworkReply* reply = transfer.reply;
  QObject::connect(reply, &QNetworkReply::redirected, reply, [&transfer, reply](const QUrl& to) {
    if (to.scheme() == QLatin1String("https")) {
      emit reply->redirectAllowed();
    } else {
      stop(transfer, Ending::refusedRedirect);
    }
  });
  QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [&transfer, byteLimit, reply] {
    const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
    // Ends an oversized reply before its body is read. One without a length, such as a chunked
    // reply, is left to the count below.
    if (length.isValid() && length.toLongLong() > byteLimit) stop(transfer, Ending::overLimit);
  });
  QObject::connect(reply, &QNetworkReply::readyRead, reply, [&transfer, byteLimit, reply] {
    const QByteArray chunk = reply->readAll();
    // Counted before it is written, so the file never holds more than byteLimit bytes; a body of
    // exactly the limit passes.
    transfer.received += chunk.size();
    if (transfer.received > byteLimit) return stop(transfer, Ending::overLimit);
    if (transfer.file->write(chunk) != chunk.size()) stop(transfer, Ending::unwritable);
  });
  // The reply is the receiver, so the connection goes with it and stop() never meets a reply its
  // manager has deleted.
  QObject::connect(transfer.total.get(), &QTimer::timeout, reply,
                   [&transfer] { stop(transfer, Ending::timedOut); });
  QObject::connect(reply, &QNetworkReply::finished, reply, [done] { done.resume(); });
}

void checkOutcome(const Transfer& transfer) {
  // Has to come first: after stop() the reply reports a cancellation, and an oversized body would
  // be thrown as a timeout.
  switch (transfer.ending) {
    case Ending::overLimit:
      throw APIError(APIError::Kind::responseTooLarge);
    case Ending::timedOut:
      throw APIError(APIError::Kind::timeout);
    case Ending::refusedRedirect:
    case Ending::unwritable:
      throw APIError(APIError::Kind::network);
    case Ending::finished:
      break;
  }
  if (!transfer.reply) throw APIError(APIError::Kind::network);
  QNetworkReply& reply = *transfer.reply;
  const QVariant status = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute);
  // Ahead of the status, since a body that stalls after its headers already has status 200.
  if (reply.error() == QNetworkReply::OperationCanceledError ||
      reply.error() == QNetworkReply::TimeoutError) {
    throw APIError(APIError::Kind::timeout);
  }
  if (!status.isValid()) throw APIError(APIError::Kind::network);
  // Ahead of the general error, because Qt also sets one for statuses such as 404, and the status
  // would be lost as a plain network failure.
  if (status.toInt() != 200) throw APIError(APIError::Kind::invalidResponse, status.toInt());
  if (reply.error() != QNetworkReply::NoError) throw APIError(APIError::Kind::network);
}

}  // namespace

std::unique_ptr<QNetworkAccessManager> makeWorkImageNetwork() {
  auto network = std::make_unique<QNetworkAccessManager>();
  platform::network::applyManagerPolicy(*network, QNetworkRequest::UserVerifiedRedirectPolicy);
  QObject::connect(network.get(), &QNetworkAccessManager::authenticationRequired, network.get(),
                   [](QNetworkReply* reply, QAuthenticator*) { reply->abort(); });
  return network;
}

QCoro::Task<std::unique_ptr<QTemporaryFile>> downloadWorkImage(QNetworkAccessManager& network,
                                                               QUrl url,
                                                               WorkImageDownloadSettings settings,
                                                               CancellationToken token) {
  token.throwIfCancelled();
  auto transfer = std::make_shared<Transfer>();
  transfer->file = std::make_unique<QTemporaryFile>(settings.temporaryDirectory +
                                                    QStringLiteral("/work-image-XXXXXX"));
  if (!transfer->file->open()) throw APIError(APIError::Kind::network);
  const auto start = [&network, &url, &settings, transfer](const Continuation<void>& done) {
    transfer->reply = network.get(requestFor(url, settings));
    transfer->total = std::make_unique<QTimer>();
    transfer->total->setSingleShot(true);
    // Never restarted by arriving data: a body sending one byte every 10 s passes the 15 s idle
    // limit but is stopped at 30 s.
    transfer->total->start(settings.totalTimeout);
    watch(*transfer, settings.byteLimit, done);
    return transfer;
  };
  co_await platform::async::suspend<void>(token, start);
  token.throwIfCancelled();
  transfer->total->stop();
  checkOutcome(*transfer);
  // The image is later read through the file's path, so bytes still buffered in this object must
  // reach the disk first.
  if (!transfer->file->flush()) throw APIError(APIError::Kind::network);
  co_return std::move(transfer->file);
}

}  // namespace works
