// A movie read over HTTPS for FFmpeg's demuxer: byte ranges fetched on
// demand through a network manager with the program's request policy and
// TLS trust (FFmpeg's own https is never used: it does not check
// certificates by default). Seeking works, so files whose index sits at
// their end play too. At most one block is fetched ahead of the demuxer,
// and once the stream's bit rate is known a block holds about `readAhead`
// seconds of it.
//
// A reader belongs to the decode thread that made it: read() and seek()
// block that thread (never the GUI thread) until the bytes arrive, an
// error ends the exchange or the interrupt check answers true. Its network
// manager lives on a thread of the reader's own, stopped when it goes.
#pragma once

#include <QSslConfiguration>
#include <QUrl>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/media/ffmpeg_input.h"

class QNetworkAccessManager;

namespace platform::network {
class NetworkThread;
}

namespace platform::media {

struct NetworkSource {
  QUrl url;
  QSslConfiguration tls;
  // Without a byte received for this long, a fetch fails.
  std::chrono::milliseconds idleTimeout = std::chrono::seconds(15);
  // Seconds of the stream one block holds once its bit rate is known.
  double readAhead = 3;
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
  // Range requests sent so far.
  int fetches() const { return fetches_; }

 private:
  struct Exchange;
  // Fetches the block at `position_`; false on failure or interruption.
  bool fetch();
  bool await(const std::shared_ptr<Exchange>& exchange);
  // Takes the finished exchange's bytes as the block at `from`.
  bool take(Exchange& exchange, int64_t from);

  const NetworkSource source_;
  const InterruptCheck interrupted_;
  std::unique_ptr<network::NetworkThread> thread_;
  // Only touched on the network thread.
  QNetworkAccessManager* manager_ = nullptr;

  int64_t position_ = 0;
  // Total size; -1 until a reply names it.
  int64_t size_ = -1;
  int64_t blockBytes_ = kFirstBlockBytes;
  // The block held: its bytes and where they start in the file.
  std::string block_;
  int64_t blockStart_ = 0;
  std::string error_;
  int fetches_ = 0;
};

}  // namespace platform::media
