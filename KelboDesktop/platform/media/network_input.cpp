/*
 * Serves FFmpeg's read and seek callbacks from one block of the movie held in memory. A read
 * outside the block fetches a new one at the current position, through the shared cache or the
 * reader's own fetcher, and waits for it while polling the interrupt check. The reply's status and
 * Content-Range then decide whether the bytes are taken and what the total size is. Seeking moves
 * the position and fetches nothing.
 */
#include "platform/media/network_input.h"

#include <QRegularExpression>

#include <algorithm>
#include <cstring>

#include "platform/media/movie_range_cache.h"
#include "platform/media/range_fetcher.h"

extern "C" {
#include <libavformat/avio.h>
#include <libavutil/error.h>
}

namespace platform::media {

namespace {

// How often a waiting read looks at its interrupt check.
constexpr auto kInterruptPoll = std::chrono::milliseconds(20);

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
  // A group that is "*", did not take part in the match or overflows 64 bits fails to convert and
  // leaves its field at -1.
  if (const qint64 first = match.captured(1).toLongLong(&ok); ok) range.first = first;
  if (const qint64 size = match.captured(2).toLongLong(&ok); ok) range.size = size;
  return range;
}

}  // namespace

// The choice of fetcher looks at source_, because the parameter has been moved from by then. It
// relies on source_ being declared before fetcher_.
NetworkReader::NetworkReader(NetworkSource source, InterruptCheck interrupted)
    : source_(std::move(source)),
      interrupted_(std::move(interrupted)),
      fetcher_(source_.cache ? nullptr : std::make_unique<RangeFetcher>()) {}

// Defined here, where RangeFetcher is a complete type; the header only declares it.
NetworkReader::~NetworkReader() = default;

void NetworkReader::setBitRate(int64_t bitsPerSecond) {
  if (bitsPerSecond <= 0) return;
  // At 8,000,000 bits per second and 3 s of read-ahead a block is 3,000,000 bytes. At 100,000 bits
  // it would be 37,500 and is raised to 65,536.
  const auto bytes =
      static_cast<int64_t>(static_cast<double>(bitsPerSecond) / 8 * source_.readAhead);
  blockBytes_ = std::clamp(bytes, kSmallestBlockBytes, kLargestBlockBytes);
}

int NetworkReader::read(uint8_t* buffer, int size) {
  if (size <= 0) return 0;
  if (size_ >= 0 && position_ >= size_) return AVERROR_EOF;
  const auto covered = [&] {
    return position_ >= blockStart_ && position_ < blockStart_ + blockSize();
  };
  if (!covered()) {
    if (!fetch()) return interrupted_ && interrupted_() ? AVERROR_EXIT : AVERROR(EIO);
    // A fetch can succeed without covering the position: a 416 reply leaves no block, and a body
    // may be empty. Both count as the end.
    if (!covered()) return AVERROR_EOF;
  }
  const int64_t available = blockStart_ + blockSize() - position_;
  // A read stops at the block's end and may return less than asked: at position 262,000 of a first
  // block of 262,144 bytes, a request for 4,096 yields 144.
  const int count = static_cast<int>(std::min<int64_t>(size, available));
  std::memcpy(buffer, block_->body.data() + (position_ - blockStart_), static_cast<size_t>(count));
  position_ += count;
  return count;
}

int64_t NetworkReader::seek(int64_t offset, int whence) {
  // FFmpeg may add this flag to any whence value, which would then match none of the cases below.
  whence &= ~AVSEEK_FORCE;
  if (whence == AVSEEK_SIZE) return size_ >= 0 ? size_ : AVERROR(ENOSYS);
  int64_t target = -1;
  if (whence == SEEK_SET) target = offset;
  if (whence == SEEK_CUR) target = position_ + offset;
  if (whence == SEEK_END && size_ >= 0) target = size_ + offset;
  if (target < 0) return AVERROR(EINVAL);
  // A target past the end is accepted; the next read reports the end. Going back inside the held
  // block costs no request.
  position_ = target;
  return target;
}

int64_t NetworkReader::blockSize() const {
  return block_ ? static_cast<int64_t>(block_->body.size()) : 0;
}

bool NetworkReader::fetch() {
  const int64_t from = position_;
  // Ranges include both ends, hence the -1. In a file of 300,000 bytes, the block at 262,144 ends
  // at 299,999 once the size is known.
  int64_t to = from + blockBytes_ - 1;
  if (size_ >= 0) to = std::min(to, size_ - 1);
  const std::shared_ptr<RangeFetch> fetch = startFetch(from, to);
  if (!fetch) return false;
  const bool arrived = await(fetch);
  // Called after an interruption as well as an arrival, since each successful fetch() on the cache
  // adds one waiter. The bytes outlive this call through the local pointer.
  if (source_.cache) source_.cache->leave(fetch);
  return arrived && take(fetch, from);
}

std::shared_ptr<RangeFetch> NetworkReader::startFetch(int64_t from, int64_t to) {
  if (source_.cache) return source_.cache->fetch(source_, from, to);
  auto fetch = std::make_shared<RangeFetch>();
  return fetcher_->start(source_, from, to, fetch) ? fetch : nullptr;
}

bool NetworkReader::await(const std::shared_ptr<RangeFetch>& fetch) {
  while (!fetch->waitFor(kInterruptPoll)) {
    if (interrupted_ && interrupted_()) {
      // A shared fetch is aborted by the last reader that gives it up.
      if (fetcher_) fetcher_->abort(fetch);
      error_ = "interrupted";
      return false;
    }
  }
  return true;
}

bool NetworkReader::take(const std::shared_ptr<RangeFetch>& fetch, int64_t from) {
  // Finished: nothing in the fetch changes any more.
  if (!fetch->error.empty()) {
    error_ = fetch->error;
    return false;
  }
  const ContentRange range = parseContentRange(fetch->contentRange);
  switch (fetch->status) {
    case 206:
      // An absent or unreadable Content-Range gives -1, which no position equals, so such a reply
      // is refused too.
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
      size_ = static_cast<int64_t>(fetch->body.size());
      break;
    case 416:
      // Asked past the end: the end.
      size_ = range.size >= 0 ? range.size : from;
      block_.reset();
      blockStart_ = from;
      return true;
    default:
      error_ = "HTTP status " + std::to_string(fetch->status);
      return false;
  }
  // The block shares the fetch's body with the cache instead of copying it.
  block_ = fetch;
  blockStart_ = from;
  return true;
}

}  // namespace platform::media
