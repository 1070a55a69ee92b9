// Loads remote images over HTTPS for the views that show them (avatars,
// pet portraits, covers): one loader per window, over its own network
// manager with the program's TLS trust, no cookies and no credentials,
// following redirects only to https. Each request has a byte cap and a
// time-out of its own; the image is decoded at the size it is shown, off
// the GUI thread, under an allocation limit. Decoded images are kept in a
// cache within a byte cap. With a cache folder the replies are also kept
// there as an HTTP cache, within its own bound and by their cache headers,
// and a picture the network cannot be reached for is shown from it: what
// was seen before shows offline. Views asking for one address at once
// share one request; at most a few requests run at once, the others wait
// in order. A load ends when its ticket goes: a view drops its ticket when
// it goes or gets a new source, and the request ends with the last view
// waiting for it.
//
// The loader only fetches what it is given: views check their addresses
// first. GUI thread only, apart from the decoding it runs on the thread
// pool.
#pragma once

#include <QCache>
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QSize>
#include <QSslConfiguration>
#include <QUrl>

#include <chrono>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

class QNetworkAccessManager;
class QNetworkReply;
class QWidget;

namespace design {

struct ImageRequestOptions {
  qint64 byteCap = 2 * 1024 * 1024;
  std::chrono::milliseconds timeout = std::chrono::seconds(15);
  // Device pixels; the image is scaled to cover it. Empty: its own size.
  QSize displaySize;
};

struct ImageLoaderLimits {
  qint64 cacheBytes = 32 * 1024 * 1024;
  int concurrentRequests = 4;
  // The most a decoded image may take, in megabytes.
  int allocationLimitMB = 64;
  // Where replies are kept across launches; none keeps nothing on disk.
  std::filesystem::path diskCacheFolder;
  qint64 diskCacheBytes = 50 * 1024 * 1024;
};

class HttpsImageLoader : public QObject {
  Q_OBJECT

 public:
  using Completion = std::function<void(std::optional<QImage>)>;

  // The end of a load: dropping it cancels the load.
  class Ticket {
   public:
    ~Ticket();
    Ticket(const Ticket&) = delete;
    Ticket& operator=(const Ticket&) = delete;

   private:
    friend class HttpsImageLoader;
    Ticket(HttpsImageLoader* loader, quint64 id) : loader_(loader), id_(id) {}
    QPointer<HttpsImageLoader> loader_;
    quint64 id_;
  };

  HttpsImageLoader(QSslConfiguration tls, ImageLoaderLimits limits = {}, QObject* parent = nullptr);
  ~HttpsImageLoader() override;

  // The loader of `widget`'s window: the one installed there, or a new one
  // with the program's TLS trust.
  static HttpsImageLoader& of(QWidget& widget);
  // Makes `loader` the loader of `window` (which takes it as a child).
  static void install(QWidget& window, HttpsImageLoader* loader);

  // Starts loading `url`; `done` runs on the GUI thread with the image, or
  // none on any failure, unless the ticket went first. A cached image
  // completes at once, before load returns.
  std::unique_ptr<Ticket> load(const QUrl& url, ImageRequestOptions options, Completion done);

  // Requests handed to the network manager so far (its cache may answer
  // some), not counting a look into the cache after an unreachable network.
  int requestCount() const { return requestCount_; }
  int runningCount() const { return static_cast<int>(running_.size()); }

 private:
  struct Load;
  struct Fetch;

  void cancel(quint64 id);
  void pump();
  std::shared_ptr<Fetch> runningFetch(const QUrl& url) const;
  static void attach(Fetch& fetch, std::shared_ptr<Load> load);
  void start(std::shared_ptr<Load> load);
  void send(const std::shared_ptr<Fetch>& fetch);
  void finish(const std::shared_ptr<Fetch>& fetch, QNetworkReply* reply);
  void decode(const std::shared_ptr<Load>& load, QByteArray bytes);
  void complete(const std::shared_ptr<Load>& load, std::optional<QImage> image);

  QNetworkAccessManager* network_;
  QSslConfiguration tls_;
  ImageLoaderLimits limits_;
  QCache<QString, QImage> cache_;
  std::deque<std::shared_ptr<Load>> waiting_;
  std::vector<std::shared_ptr<Fetch>> running_;
  // Downloaded, being decoded on the pool: a ticket dropped now must still
  // stop the completion.
  std::vector<std::shared_ptr<Load>> decoding_;
  quint64 nextId_ = 1;
  int requestCount_ = 0;
};

}  // namespace design
