/*
 * Fetches byte ranges of a movie over HTTP on a dedicated network thread and hands each result to
 * threads that block for it. A start posts the request to that thread, where the reply's signals
 * append the body to the shared fetch under its mutex. When the reply finishes, its status and any
 * error are stored, then the settled callback runs, and only then are waiters woken.
 */
#include "platform/media/range_fetcher.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>

#include "platform/media/network_input.h"
#include "platform/network/network_thread.h"
#include "platform/network/request_policy.h"

namespace platform::media {

namespace {

constexpr auto kRedirects = QNetworkRequest::NoLessSafeRedirectPolicy;

// What the reply holds now; an aborted or closed reply has nothing left.
QByteArray readRemaining(QNetworkReply& reply) {
  return reply.isOpen() ? reply.readAll() : QByteArray();
}

}  // namespace

bool RangeFetch::waitFor(std::chrono::milliseconds interval) {
  // The predicate is checked before sleeping, so a fetch that has already finished returns true at
  // once.
  std::unique_lock lock(mutex);
  return done.wait_for(lock, interval, [&] { return finished; });
}

bool RangeFetch::succeeded() {
  std::lock_guard lock(mutex);
  return finished && error.empty();
}

RangeFetcher::RangeFetcher()
    : thread_(std::make_unique<network::NetworkThread>(QStringLiteral("kelbo-media-net"))) {
  thread_->post([this] {
    // Created inside the posted task because a QObject belongs to the thread that makes it; the
    // destructor deletes it there too.
    manager_ = new QNetworkAccessManager(&thread_->context());
    network::applyManagerPolicy(*manager_, kRedirects);
  });
}

RangeFetcher::~RangeFetcher() {
  thread_->close([this] {
    delete manager_;
    manager_ = nullptr;
  });
  thread_->wait();
}

bool RangeFetcher::start(const NetworkSource& source, int64_t from, int64_t to,
                         const std::shared_ptr<RangeFetch>& fetch, Settled settled) {
  // The source's fields are copied, since the caller's source may be gone when the task runs.
  return thread_->post([this, url = source.url, tls = source.tls, idle = source.idleTimeout, fetch,
                        from, to, settled = std::move(settled)] {
    QNetworkRequest request(url);
    network::applyRequestPolicy(request, kRedirects, tls);
    // Both ends are inclusive: from 0 to 1023 asks for 1024 bytes.
    request.setRawHeader(
        "Range", QByteArray("bytes=") + QByteArray::number(from) + '-' + QByteArray::number(to));
    request.setTransferTimeout(static_cast<int>(idle.count()));
    QNetworkReply* reply = manager_->get(request);
    fetch->reply = reply;
    QObject::connect(reply, &QNetworkReply::readyRead, reply, [reply, fetch] {
      const QByteArray data = readRemaining(*reply);
      std::lock_guard lock(fetch->mutex);
      fetch->body.append(data.constData(), static_cast<size_t>(data.size()));
      if (static_cast<int64_t>(fetch->body.size()) <= kLargestWholeFile) return;
      fetch->error = "the server sent more than was asked for";
      reply->abort();
    });
    QObject::connect(reply, &QNetworkReply::finished, reply, [reply, fetch, settled] {
      const QByteArray rest = readRemaining(*reply);
      {
        std::lock_guard lock(fetch->mutex);
        fetch->body.append(rest.constData(), static_cast<size_t>(rest.size()));
        fetch->status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        fetch->contentRange = reply->rawHeader("Content-Range");
        if (fetch->error.empty() && reply->error() != QNetworkReply::NoError &&
            !network::isHTTPStatusError(reply->error())) {
          fetch->error = reply->errorString().toStdString();
        }
      }
      // The mutex is free here, so the callback may lock it, but succeeded() still returns false
      // because finished is not yet set.
      if (settled) settled(fetch);
      {
        std::lock_guard lock(fetch->mutex);
        fetch->finished = true;
      }
      fetch->done.notify_all();
      // Deletion is deferred because this handler runs inside the reply's own signal.
      reply->deleteLater();
    });
  });
}

void RangeFetcher::abort(const std::shared_ptr<RangeFetch>& fetch) {
  thread_->post([fetch] {
    if (fetch->reply) fetch->reply->abort();
  });
}

}  // namespace platform::media
