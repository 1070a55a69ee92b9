#include "platform/media/network_input.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QRegularExpression>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <mutex>

#include "platform/network/network_thread.h"
#include "platform/network/request_policy.h"

extern "C" {
#include <libavformat/avio.h>
#include <libavutil/error.h>
}

namespace platform::media {

namespace {

// A server that ignores byte ranges sends the whole file; more than this
// is not taken into memory.
constexpr int64_t kLargestWholeFile = 64 * 1024 * 1024;
// How often a waiting read looks at its interrupt check.
constexpr auto kInterruptPoll = std::chrono::milliseconds(20);
constexpr auto kRedirects = QNetworkRequest::NoLessSafeRedirectPolicy;

// "bytes <first>-<last>/<size>" or "bytes */<size>": first and size, -1
// where absent or "*".
struct ContentRange {
  int64_t first = -1;
  int64_t size = -1;
};

ContentRange parseContentRange(const QByteArray& header) {
  static const QRegularExpression pattern(
      QStringLiteral("^bytes\\s+(?:(\\d+)-\\d+|\\*)/(\\d+|\\*)$"));
  const auto match = pattern.match(QString::fromLatin1(header.trimmed()));
  ContentRange range;
  if (!match.hasMatch()) return range;
  bool ok = false;
  if (const qint64 first = match.captured(1).toLongLong(&ok); ok) range.first = first;
  if (const qint64 size = match.captured(2).toLongLong(&ok); ok) range.size = size;
  return range;
}

}  // namespace

// One range request, shared by the decode thread that waits for it and the
// network thread that runs it; `reply` is touched on the network thread
// only, the rest under `mutex`.
struct NetworkReader::Exchange {
  std::mutex mutex;
  std::condition_variable done;
  bool finished = false;
  int status = 0;
  QByteArray contentRange;
  std::string body;
  std::string error;
  QPointer<QNetworkReply> reply;
};

NetworkReader::NetworkReader(NetworkSource source, InterruptCheck interrupted)
    : source_(std::move(source)),
      interrupted_(std::move(interrupted)),
      thread_(std::make_unique<network::NetworkThread>(QStringLiteral("kelbo-media-net"))) {
  thread_->post([this] {
    manager_ = new QNetworkAccessManager(&thread_->context());
    network::applyManagerPolicy(*manager_, kRedirects);
  });
}

NetworkReader::~NetworkReader() {
  thread_->close([this] {
    delete manager_;
    manager_ = nullptr;
  });
  thread_->wait();
}

void NetworkReader::setBitRate(int64_t bitsPerSecond) {
  if (bitsPerSecond <= 0) return;
  const auto bytes =
      static_cast<int64_t>(static_cast<double>(bitsPerSecond) / 8 * source_.readAhead);
  blockBytes_ = std::clamp(bytes, kSmallestBlockBytes, kLargestBlockBytes);
}

int NetworkReader::read(uint8_t* buffer, int size) {
  if (size <= 0) return 0;
  if (size_ >= 0 && position_ >= size_) return AVERROR_EOF;
  const auto covered = [&] {
    return position_ >= blockStart_ &&
           position_ < blockStart_ + static_cast<int64_t>(block_.size());
  };
  if (!covered()) {
    if (!fetch()) return interrupted_ && interrupted_() ? AVERROR_EXIT : AVERROR(EIO);
    if (!covered()) return AVERROR_EOF;
  }
  const int64_t available = blockStart_ + static_cast<int64_t>(block_.size()) - position_;
  const int count = static_cast<int>(std::min<int64_t>(size, available));
  std::memcpy(buffer, block_.data() + (position_ - blockStart_), static_cast<size_t>(count));
  position_ += count;
  return count;
}

int64_t NetworkReader::seek(int64_t offset, int whence) {
  whence &= ~AVSEEK_FORCE;
  if (whence == AVSEEK_SIZE) return size_ >= 0 ? size_ : AVERROR(ENOSYS);
  int64_t target = -1;
  if (whence == SEEK_SET) target = offset;
  if (whence == SEEK_CUR) target = position_ + offset;
  if (whence == SEEK_END && size_ >= 0) target = size_ + offset;
  if (target < 0) return AVERROR(EINVAL);
  position_ = target;
  return target;
}

bool NetworkReader::fetch() {
  const int64_t from = position_;
  int64_t to = from + blockBytes_ - 1;
  if (size_ >= 0) to = std::min(to, size_ - 1);
  auto exchange = std::make_shared<Exchange>();
  ++fetches_;
  const bool posted = thread_->post([this, exchange, from, to] {
    QNetworkRequest request(source_.url);
    network::applyRequestPolicy(request, kRedirects, source_.tls);
    request.setRawHeader(
        "Range", QByteArray("bytes=") + QByteArray::number(from) + '-' + QByteArray::number(to));
    request.setTransferTimeout(static_cast<int>(source_.idleTimeout.count()));
    QNetworkReply* reply = manager_->get(request);
    exchange->reply = reply;
    QObject::connect(reply, &QNetworkReply::readyRead, reply, [reply, exchange] {
      const QByteArray data = reply->readAll();
      std::lock_guard lock(exchange->mutex);
      exchange->body.append(data.constData(), static_cast<size_t>(data.size()));
      if (static_cast<int64_t>(exchange->body.size()) <= kLargestWholeFile) return;
      exchange->error = "the server sent more than was asked for";
      reply->abort();
    });
    QObject::connect(reply, &QNetworkReply::finished, reply, [reply, exchange] {
      const QByteArray rest = reply->readAll();
      {
        std::lock_guard lock(exchange->mutex);
        exchange->body.append(rest.constData(), static_cast<size_t>(rest.size()));
        exchange->status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        exchange->contentRange = reply->rawHeader("Content-Range");
        if (exchange->error.empty() && reply->error() != QNetworkReply::NoError &&
            !network::isHTTPStatusError(reply->error())) {
          exchange->error = reply->errorString().toStdString();
        }
        exchange->finished = true;
      }
      exchange->done.notify_all();
      reply->deleteLater();
    });
  });
  if (!posted || !await(exchange)) return false;
  return take(*exchange, from);
}

bool NetworkReader::await(const std::shared_ptr<Exchange>& exchange) {
  for (;;) {
    {
      std::unique_lock lock(exchange->mutex);
      if (exchange->done.wait_for(lock, kInterruptPoll, [&] { return exchange->finished; })) {
        return true;
      }
    }
    if (interrupted_ && interrupted_()) {
      thread_->post([exchange] {
        if (exchange->reply) exchange->reply->abort();
      });
      error_ = "interrupted";
      return false;
    }
  }
}

bool NetworkReader::take(Exchange& exchange, int64_t from) {
  if (!exchange.error.empty()) {
    error_ = exchange.error;
    return false;
  }
  const ContentRange range = parseContentRange(exchange.contentRange);
  switch (exchange.status) {
    case 206:
      if (range.first != from) {
        error_ = "the server answered another byte range";
        return false;
      }
      if (range.size >= 0) size_ = range.size;
      break;
    case 200:
      // The whole file: usable only when it was asked for from its start.
      if (from != 0) {
        error_ = "the server does not serve byte ranges";
        return false;
      }
      size_ = static_cast<int64_t>(exchange.body.size());
      break;
    case 416:
      // Asked past the end: the end.
      size_ = range.size >= 0 ? range.size : from;
      block_.clear();
      blockStart_ = from;
      return true;
    default:
      error_ = "HTTP status " + std::to_string(exchange.status);
      return false;
  }
  block_ = std::move(exchange.body);
  blockStart_ = from;
  return true;
}

}  // namespace platform::media
