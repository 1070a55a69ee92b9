// Byte-range requests of movies read over HTTPS, run on a network thread
// of the fetcher's own through one network manager with the program's
// request policy. A fetch's outcome is shared by whoever waits for it: the
// reader that asked and, through a range cache, readers that ask for the
// same bytes later. Nothing is read from a reply once it was aborted.
#pragma once

#include <QByteArray>
#include <QPointer>
#include <QSslConfiguration>
#include <QUrl>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

class QNetworkAccessManager;
class QNetworkReply;

namespace platform::network {
class NetworkThread;
}

namespace platform::media {

struct NetworkSource;

// One range request's outcome. `reply` is touched on the fetcher's thread
// only, the rest under `mutex`; once `finished`, nothing changes.
struct RangeFetch {
  std::mutex mutex;
  std::condition_variable done;
  bool finished = false;
  int status = 0;
  QByteArray contentRange;
  std::string body;
  std::string error;
  QPointer<QNetworkReply> reply;

  // Waits up to `interval` for the end; true when it came.
  bool waitFor(std::chrono::milliseconds interval);
  // Whether the request succeeded as an HTTP exchange (any status).
  bool succeeded();
};

class RangeFetcher {
 public:
  // Runs `settled` on the fetcher's thread once a fetch's reply is in and
  // before its waiters are woken (a cache decides there whether to keep it).
  using Settled = std::function<void(const std::shared_ptr<RangeFetch>&)>;

  RangeFetcher();
  ~RangeFetcher();
  RangeFetcher(const RangeFetcher&) = delete;
  RangeFetcher& operator=(const RangeFetcher&) = delete;

  // Requests bytes [from, to] of the source into `fetch`. False when the
  // fetcher no longer runs.
  bool start(const NetworkSource& source, int64_t from, int64_t to,
             const std::shared_ptr<RangeFetch>& fetch, Settled settled = nullptr);
  // Ends `fetch` with an error unless it has finished.
  void abort(const std::shared_ptr<RangeFetch>& fetch);

 private:
  std::unique_ptr<network::NetworkThread> thread_;
  // Only touched on the network thread.
  QNetworkAccessManager* manager_ = nullptr;
};

// A server that ignores byte ranges sends the whole file; more than this
// is not taken into memory.
inline constexpr int64_t kLargestWholeFile = 64 * 1024 * 1024;

}  // namespace platform::media
