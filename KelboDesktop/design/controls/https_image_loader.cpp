/*
 * Turns an address into a decoded image in stages. A load is answered from the memory cache, joins
 * a running request for its address, or waits in a queue that drains as request slots free up. A
 * finished request hands its bytes to its loads, each decoded at its own size on the thread pool
 * and completed back on the GUI thread. The queue, the running requests and the pending decodes
 * are three containers used on the GUI thread only, and cancelling means finding the load in one
 * of them.
 */
#include "design/controls/https_image_loader.h"

#include <QAuthenticator>
#include <QBuffer>
#include <QImageReader>
#include <QNetworkAccessManager>
#include <QNetworkDiskCache>
#include <QNetworkReply>
#include <QThreadPool>
#include <QWidget>

#include <algorithm>

#include "platform/network/request_policy.h"
#include "platform/network/tls_configuration.h"

namespace design {
namespace {

const char* const kLoaderName = "kelbo-https-image-loader";
constexpr int kMaxRedirects = 5;

// The size is part of the key because pictures are stored scaled: one address at 16 x 16 and at 8
// x 8 makes two entries, ending in @16x16 and @8x8.
QString cacheKey(const QUrl& url, QSize size) {
  return url.toString(QUrl::FullyEncoded) + QLatin1Char('@') + QString::number(size.width()) +
         QLatin1Char('x') + QString::number(size.height());
}

std::optional<QImage> decodeImage(const QByteArray& bytes, QSize displaySize,
                                  int allocationLimitMB) {
  QBuffer buffer;
  buffer.setData(bytes);
  buffer.open(QIODevice::ReadOnly);
  QImageReader reader(&buffer);
  reader.setAllocationLimit(allocationLimitMB);
  reader.setAutoTransform(true);
  const QSize natural = reader.size();
  // A scaled read checks the limit against the scaled size only, and would
  // still decode every declared pixel: refuse by the declared size first.
  if (natural.isValid() &&
      qint64(natural.width()) * natural.height() * 4 > qint64(allocationLimitMB) * 1024 * 1024) {
    // Counted at 4 bytes a pixel, in 64 bits so the product cannot overflow an int: with 64 MB,
    // 4096 x 4096 takes exactly 67108864 bytes and passes, 4097 x 4096 is refused.
    return std::nullopt;
  }
  if (displaySize.isValid() && !displaySize.isEmpty() && natural.isValid()) {
    // Scaled to cover the display size, never up.
    QSize scaled = natural.scaled(displaySize, Qt::KeepAspectRatioByExpanding);
    // A 400 x 200 picture shown at 100 x 100 is read at 200 x 100, which just covers it; a 24 x 24
    // one would come to 100 x 100 and is read as it is.
    if (scaled.width() < natural.width()) reader.setScaledSize(scaled);
  }
  QImage image = reader.read();
  if (image.isNull()) return std::nullopt;
  return image;
}

}  // namespace

struct HttpsImageLoader::Load {
  quint64 id = 0;
  QUrl url;
  ImageRequestOptions options;
  // Emptied by cancel, which is how a load already out on the pool is kept silent.
  Completion done;
};

// One request for an address, shared by the loads that wait for it.
struct HttpsImageLoader::Fetch {
  QUrl url;
  std::vector<std::shared_ptr<Load>> loads;
  // Taken from the load that started the request; loads that join later do not change it.
  std::chrono::milliseconds timeout{0};
  qint64 byteCap = 0;
  // Held weakly: the reply is deleted through the event loop, and its signal handlers own a share
  // of the fetch.
  QPointer<QNetworkReply> reply;
  qint64 received = 0;
  QByteArray bytes;
  // Ended by the loader (too large, a redirect off https, credentials
  // asked for): an answer, not an unreachable network.
  bool refused = false;
  // Asked of the cache alone, after the network could not be reached.
  bool cacheOnly = false;
};

namespace {

// The network or the host could not be reached, or the reply stalled;
// errors of the answer itself (HTTP statuses, content) are not among them.
bool unreachable(QNetworkReply::NetworkError error) {
  // Relies on Qt numbering its network-layer errors as one block. OperationCanceledError, which
  // abort also gives, lies in it, so finish has to check refused first.
  return error >= QNetworkReply::ConnectionRefusedError &&
         error <= QNetworkReply::UnknownNetworkError;
}

}  // namespace

HttpsImageLoader::Ticket::~Ticket() {
  // The pointer is null once the loader is gone, so a ticket may outlive it.
  if (loader_) loader_->cancel(id_);
}

HttpsImageLoader::HttpsImageLoader(QSslConfiguration tls, ImageLoaderLimits limits, QObject* parent)
    : QObject(parent),
      network_(new QNetworkAccessManager(this)),
      tls_(std::move(tls)),
      limits_(limits) {
  platform::network::applyManagerPolicy(*network_, QNetworkRequest::UserVerifiedRedirectPolicy);
  if (!limits_.diskCacheFolder.empty()) {
    auto* disk = new QNetworkDiskCache(network_);
    disk->setCacheDirectory(QString::fromStdString(limits_.diskCacheFolder.string()));
    disk->setMaximumCacheSize(limits_.diskCacheBytes);
    network_->setCache(disk);
  }
  cache_.setMaxCost(std::max<qint64>(limits_.cacheBytes, 0));
  // Credentials are never offered: an authentication request fails the load.
  connect(network_, &QNetworkAccessManager::authenticationRequired, this,
          [this](QNetworkReply* reply, QAuthenticator*) {
            // The flag is set before the abort, which emits finished at once: finish would
            // otherwise take the cancelled reply for an unreachable network. The abort stays
            // outside the loop because finish erases from running_.
            for (const auto& fetch : running_) {
              if (fetch->reply == reply) fetch->refused = true;
            }
            reply->abort();
          });
}

// Pending loads end without a completion. Replies are disconnected before the abort so that finish
// does not run on a loader being destroyed.
HttpsImageLoader::~HttpsImageLoader() {
  waiting_.clear();
  for (const auto& fetch : running_) {
    fetch->loads.clear();
    if (fetch->reply) {
      fetch->reply->disconnect(this);
      fetch->reply->abort();
    }
  }
}

HttpsImageLoader& HttpsImageLoader::of(QWidget& widget) {
  QWidget* window = widget.window();
  if (auto* loader =
          window->findChild<HttpsImageLoader*>(kLoaderName, Qt::FindDirectChildrenOnly)) {
    return *loader;
  }
  auto* loader = new HttpsImageLoader(platform::network::defaultTLSConfiguration());
  install(*window, loader);
  return *loader;
}

// The loader replaced is deleted, and its pending loads never complete. Installing the same loader
// again keeps it.
void HttpsImageLoader::install(QWidget& window, HttpsImageLoader* loader) {
  if (auto* old = window.findChild<HttpsImageLoader*>(kLoaderName, Qt::FindDirectChildrenOnly)) {
    if (old != loader) delete old;
  }
  loader->setParent(&window);
  loader->setObjectName(kLoaderName);
}

std::unique_ptr<HttpsImageLoader::Ticket> HttpsImageLoader::load(const QUrl& url,
                                                                 ImageRequestOptions options,
                                                                 Completion done) {
  const quint64 id = nextId_++;
  std::unique_ptr<Ticket> ticket(new Ticket(this, id));
  if (QImage* cached = cache_.object(cacheKey(url, options.displaySize))) {
    // Runs before the caller has the ticket, so a completion must not count on holding it.
    done(*cached);
    return ticket;
  }
  auto load = std::make_shared<Load>();
  load->id = id;
  load->url = url;
  load->options = options;
  load->done = std::move(done);
  // Joining takes no slot. A finished request is no longer found here, so a load arriving while
  // its bytes are being decoded needs a new one.
  if (const auto fetch = runningFetch(url)) {
    attach(*fetch, std::move(load));
  } else {
    waiting_.push_back(std::move(load));
    pump();
  }
  return ticket;
}

void HttpsImageLoader::cancel(quint64 id) {
  const auto matches = [id](const std::shared_ptr<Load>& load) { return load->id == id; };
  waiting_.erase(std::remove_if(waiting_.begin(), waiting_.end(), matches), waiting_.end());
  const auto decoding = std::find_if(decoding_.begin(), decoding_.end(), matches);
  if (decoding != decoding_.end()) {
    (*decoding)->done = nullptr;
    // The pool job runs on and its picture still enters the cache, but complete finds no
    // completion to call.
    decoding_.erase(decoding);
    return;
  }
  for (auto it = running_.begin(); it != running_.end(); ++it) {
    // A share of its own, as the entry in running_ may be erased below while the fetch is still
    // needed.
    const std::shared_ptr<Fetch> fetch = *it;
    const auto load = std::find_if(fetch->loads.begin(), fetch->loads.end(), matches);
    if (load == fetch->loads.end()) continue;
    (*load)->done = nullptr;
    fetch->loads.erase(load);
    // The request ends with the last load waiting for it.
    if (!fetch->loads.empty()) return;
    running_.erase(it);
    if (fetch->reply) {
      // Disconnected first so the abort does not reach finish, whose deletion of the reply is
      // therefore done here.
      fetch->reply->disconnect(this);
      fetch->reply->abort();
      fetch->reply->deleteLater();
    }
    pump();
    return;
  }
}

void HttpsImageLoader::pump() {
  // The limit must be at least 1 for anything to start. A load that joins a request leaves the
  // count as it was, and the loop goes on.
  while (!waiting_.empty() && runningCount() < limits_.concurrentRequests) {
    std::shared_ptr<Load> next = waiting_.front();
    waiting_.pop_front();
    if (const auto fetch = runningFetch(next->url)) {
      attach(*fetch, std::move(next));
    } else {
      start(std::move(next));
    }
  }
}

std::shared_ptr<HttpsImageLoader::Fetch> HttpsImageLoader::runningFetch(const QUrl& url) const {
  const auto it = std::find_if(running_.begin(), running_.end(),
                               [&url](const auto& fetch) { return fetch->url == url; });
  return it == running_.end() ? nullptr : *it;
}

// The handlers in send read the cap at each check, so a load joining midway can raise it for the
// bytes still to come.
void HttpsImageLoader::attach(Fetch& fetch, std::shared_ptr<Load> load) {
  // The largest cap of the loads bounds the request; each load checks its
  // own when the bytes are in.
  fetch.byteCap = std::max(fetch.byteCap, load->options.byteCap);
  fetch.loads.push_back(std::move(load));
}

void HttpsImageLoader::start(std::shared_ptr<Load> load) {
  auto fetch = std::make_shared<Fetch>();
  fetch->url = load->url;
  fetch->timeout = load->options.timeout;
  attach(*fetch, std::move(load));
  running_.push_back(fetch);
  // Counted here and not in send, which runs a second time for the look into the cache.
  ++requestCount_;
  send(fetch);
}

void HttpsImageLoader::send(const std::shared_ptr<Fetch>& fetch) {
  QNetworkRequest request(fetch->url);
  platform::network::applyRequestPolicy(request, QNetworkRequest::UserVerifiedRedirectPolicy, tls_);
  if (network_->cache()) {
    // The cache as the replies' headers allow; offline, whatever it holds.
    request.setAttribute(
        QNetworkRequest::CacheLoadControlAttribute,
        fetch->cacheOnly ? QNetworkRequest::AlwaysCache : QNetworkRequest::PreferNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, true);
  }
  request.setMaximumRedirectsAllowed(kMaxRedirects);
  // Over HTTP/2 negotiation, Qt 6.4 queues the first requests of a host on
  // one connection, and aborting one of them there stalls the rest; plain
  // HTTP/1.1 gives each request its own connection, which an abort closes
  // alone.
  request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
  // Bounds the time without any transfer, not the whole download; 0 would set no limit.
  request.setTransferTimeout(static_cast<int>(fetch->timeout.count()));
  // A failed first attempt may have left part of a body, which must not be joined to the cached
  // one.
  fetch->received = 0;
  fetch->bytes.clear();
  QNetworkReply* reply = network_->get(request);
  fetch->reply = reply;

  const auto refuse = [fetch, reply] {
    fetch->refused = true;
    reply->abort();
  };
  connect(reply, &QNetworkReply::redirected, this, [reply, refuse](const QUrl& target) {
    // Asked at each redirect: under the user-verified policy the reply waits until redirectAllowed
    // is emitted.
    if (target.scheme() == QLatin1String("https")) {
      emit reply->redirectAllowed();
    } else {
      refuse();
    }
  });
  connect(reply, &QNetworkReply::metaDataChanged, this, [fetch, reply, refuse] {
    // An announced length ends a large reply before its body; where none is given, the count in
    // readyRead decides.
    const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
    if (length.isValid() && length.toLongLong() > fetch->byteCap) refuse();
  });
  connect(reply, &QNetworkReply::readyRead, this, [fetch, reply, refuse] {
    const QByteArray chunk = reply->readAll();
    fetch->received += chunk.size();
    if (fetch->received > fetch->byteCap) return refuse();
    fetch->bytes += chunk;
  });
  connect(reply, &QNetworkReply::finished, this, [this, fetch, reply] { finish(fetch, reply); });
}

void HttpsImageLoader::finish(const std::shared_ptr<Fetch>& fetch, QNetworkReply* reply) {
  reply->deleteLater();
  // Done once at most, as cacheOnly is then set. The fetch stays in running_ meanwhile, so it
  // keeps its slot and can still be joined or cancelled.
  if (!fetch->refused && !fetch->cacheOnly && network_->cache() && unreachable(reply->error())) {
    fetch->cacheOnly = true;
    return send(fetch);
  }
  running_.erase(std::remove(running_.begin(), running_.end(), fetch), running_.end());
  pump();
  const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
  const bool failed = fetch->refused || reply->error() != QNetworkReply::NoError || status != 200 ||
                      reply->url().scheme() != QLatin1String("https");
  if (!failed) fetch->bytes += reply->readAll();
  for (const auto& load : std::exchange(fetch->loads, {})) {
    // With caps of 1 MB and 2 MB on a shared request, a body of 1.5 MB fails the first load and is
    // decoded for the second.
    if (failed || fetch->bytes.size() > load->options.byteCap) {
      complete(load, std::nullopt);
    } else {
      decode(load, fetch->bytes);
    }
  }
}

void HttpsImageLoader::decode(const std::shared_ptr<Load>& load, QByteArray bytes) {
  // Decoded on the pool; the result comes back through the event loop.
  QPointer<HttpsImageLoader> self(this);
  const int limit = limits_.allocationLimitMB;
  // Entered before the job starts, so cancel can find it. The job reads the load's options while
  // cancel writes its completion, so the two threads touch different members.
  decoding_.push_back(load);
  QThreadPool::globalInstance()->start([self, load, limit, bytes = std::move(bytes)] {
    std::optional<QImage> image = decodeImage(bytes, load->options.displaySize, limit);
    // Posted to the application object because the loader may be gone by now; self is checked only
    // back on the GUI thread.
    QMetaObject::invokeMethod(
        qApp,
        [self, load, image = std::move(image)] {
          if (!self) return;
          auto& decoding = self->decoding_;
          decoding.erase(std::remove(decoding.begin(), decoding.end(), load), decoding.end());
          self->complete(load, image);
        },
        Qt::QueuedConnection);
  });
}

void HttpsImageLoader::complete(const std::shared_ptr<Load>& load, std::optional<QImage> image) {
  if (image) {
    const qint64 cost = image->sizeInBytes();
    // A picture larger than the whole cache is passed on without being stored. The default 32 MB
    // holds 32 pictures of 512 x 512 at 4 bytes a pixel.
    if (cost <= cache_.maxCost()) {
      cache_.insert(cacheKey(load->url, load->options.displaySize), new QImage(*image),
                    static_cast<int>(std::min<qint64>(cost, INT_MAX)));
    }
  }
  // Moved out before the call, so it runs once at most.
  Completion done = std::move(load->done);
  load->done = nullptr;
  if (done) done(std::move(image));
}

}  // namespace design
