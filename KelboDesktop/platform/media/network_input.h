// A movie read over HTTPS for FFmpeg's demuxer: byte ranges fetched on
// demand through a network manager with the program's request policy and
// TLS trust (FFmpeg's own https is never used: it does not check
// certificates by default). Seeking works, so files whose index sits at
// their end play too. At most one block is fetched ahead of the demuxer,
// and once the stream's bit rate is known a block holds about `readAhead`
// seconds of it. With a range cache, ranges read before come from memory
// and readers asking at once share one request.
//
// A reader belongs to the decode thread that made it: read() and seek()
// block that thread (never the GUI thread) until the bytes arrive, an
// error ends the exchange or the interrupt check answers true. Without a
// cache its requests run on a fetcher of its own, stopped when it goes.
#pragma once

#include <QSslConfiguration>
#include <QUrl>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/media/ffmpeg_input.h"

namespace platform::media {

class MovieRangeCache;
class RangeFetcher;
struct RangeFetch;

struct NetworkSource {
  QUrl url;
  QSslConfiguration tls;
  // Without a byte received for this long, a fetch fails.
  std::chrono::milliseconds idleTimeout = std::chrono::seconds(15);
  // Seconds of the stream one block holds once its bit rate is known.
  double readAhead = 3;
  // Where ranges are kept and shared; none: every range is fetched.
  std::shared_ptr<MovieRangeCache> cache = nullptr;
};

class NetworkReader {
 public:
  static constexpr int64_t kFirstBlockBytes = 256 * 1024;
  static constexpr int64_t kSmallestBlockBytes = 64 * 1024;
  static constexpr int64_t kLargestBlockBytes = 4 * 1024 * 1024;

  NetworkReader(NetworkSource source, InterruptCheck interrupted);
  ~NetworkReader();
  NetworkReader(const NetworkReader&) = delete;
  NetworkReader& operator=(const NetworkReader&) = delete;

  // FFmpeg's read callback: bytes copied, AVERROR_EOF at the end, another
  // AVERROR on failure (error() says why, without the address).
  int read(uint8_t* buffer, int size);
  // FFmpeg's seek callback, AVSEEK_SIZE included.
  int64_t seek(int64_t offset, int whence);
  // Sizes the blocks for `bitsPerSecond` (0: unknown, the size stays).
  void setBitRate(int64_t bitsPerSecond);

  const std::string& error() const { return error_; }

 private:
  // Fetches the block at `position_`; false on failure or interruption.
  bool fetch();
  // The fetch of [from, to], from the cache or the reader's own fetcher.
  std::shared_ptr<RangeFetch> startFetch(int64_t from, int64_t to);
  // Waits for `fetch`; false, and the fetch given up, when interrupted.
  bool await(const std::shared_ptr<RangeFetch>& fetch);
  // Takes the finished fetch's bytes as the block at `from`.
  bool take(const std::shared_ptr<RangeFetch>& fetch, int64_t from);
  int64_t blockSize() const;

  const NetworkSource source_;
  const InterruptCheck interrupted_;
  std::unique_ptr<RangeFetcher> fetcher_;

  int64_t position_ = 0;
  // Total size; -1 until a reply names it.
  int64_t size_ = -1;
  int64_t blockBytes_ = kFirstBlockBytes;
  // The block held (a finished fetch's body, shared with the cache) and
  // where it starts in the file; none before the first and past the end.
  std::shared_ptr<RangeFetch> block_;
  int64_t blockStart_ = 0;
  std::string error_;
};

}  // namespace platform::media
