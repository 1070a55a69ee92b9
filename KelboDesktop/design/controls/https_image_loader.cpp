#include "design/controls/https_image_loader.h"

#include <QAuthenticator>
#include <QBuffer>
#include <QImageReader>
#include <QNetworkAccessManager>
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

QString cacheKey(const QUrl& url, QSize size) {
  return url.toString(QUrl::FullyEncoded) + QLatin1Char('@') + QString::number(size.width()) +
         QLatin1Char('x') + QString::number(size.height());
}

std::optional<QImage> decode(const QByteArray& bytes, QSize displaySize, int allocationLimitMB) {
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
    return std::nullopt;
  }
  if (displaySize.isValid() && !displaySize.isEmpty() && natural.isValid()) {
    // Scaled to cover the display size, never up.
    QSize scaled = natural.scaled(displaySize, Qt::KeepAspectRatioByExpanding);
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
  Completion done;
  QPointer<QNetworkReply> reply;
  qint64 received = 0;
  QByteArray bytes;
  bool failed = false;
};

HttpsImageLoader::Ticket::~Ticket() {
  if (loader_) loader_->cancel(id_);
}

HttpsImageLoader::HttpsImageLoader(QSslConfiguration tls, ImageLoaderLimits limits, QObject* parent)
    : QObject(parent),
      network_(new QNetworkAccessManager(this)),
      tls_(std::move(tls)),
      limits_(limits) {
  platform::network::applyManagerPolicy(*network_, QNetworkRequest::UserVerifiedRedirectPolicy);
  cache_.setMaxCost(std::max<qint64>(limits_.cacheBytes, 0));
  // Credentials are never offered: an authentication request fails the load.
  connect(network_, &QNetworkAccessManager::authenticationRequired, this,
          [](QNetworkReply* reply, QAuthenticator*) { reply->abort(); });
}

HttpsImageLoader::~HttpsImageLoader() {
  waiting_.clear();
  for (const auto& load : running_) {
    load->done = nullptr;
    if (load->reply) {
      load->reply->disconnect(this);
      load->reply->abort();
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
    done(*cached);
    return ticket;
  }
  auto load = std::make_shared<Load>();
  load->id = id;
  load->url = url;
  load->options = options;
  load->done = std::move(done);
  waiting_.push_back(std::move(load));
  pump();
  return ticket;
}

void HttpsImageLoader::cancel(quint64 id) {
  const auto matches = [id](const std::shared_ptr<Load>& load) { return load->id == id; };
  waiting_.erase(std::remove_if(waiting_.begin(), waiting_.end(), matches), waiting_.end());
  const auto decoding = std::find_if(decoding_.begin(), decoding_.end(), matches);
  if (decoding != decoding_.end()) {
    (*decoding)->done = nullptr;
    decoding_.erase(decoding);
    return;
  }
  const auto it = std::find_if(running_.begin(), running_.end(), matches);
  if (it == running_.end()) return;
  std::shared_ptr<Load> load = *it;
  running_.erase(it);
  load->done = nullptr;
  if (load->reply) {
    load->reply->disconnect(this);
    load->reply->abort();
    load->reply->deleteLater();
  }
  pump();
}

void HttpsImageLoader::pump() {
  while (!waiting_.empty() && runningCount() < limits_.concurrentRequests) {
    std::shared_ptr<Load> next = waiting_.front();
    waiting_.pop_front();
    start(std::move(next));
  }
}

void HttpsImageLoader::start(std::shared_ptr<Load> load) {
  QNetworkRequest request(load->url);
  platform::network::applyRequestPolicy(request, QNetworkRequest::UserVerifiedRedirectPolicy, tls_);
  request.setMaximumRedirectsAllowed(kMaxRedirects);
  // Over HTTP/2 negotiation, Qt 6.4 queues the first requests of a host on
  // one connection, and aborting one of them there stalls the rest; plain
  // HTTP/1.1 gives each request its own connection, which an abort closes
  // alone.
  request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
  request.setTransferTimeout(static_cast<int>(load->options.timeout.count()));
  ++requestCount_;
  QNetworkReply* reply = network_->get(request);
  load->reply = reply;
  running_.push_back(load);

  const auto overCap = [load, reply] {
    load->failed = true;
    reply->abort();
  };
  connect(reply, &QNetworkReply::redirected, this, [reply](const QUrl& target) {
    if (target.scheme() == QLatin1String("https")) {
      emit reply->redirectAllowed();
    } else {
      reply->abort();
    }
  });
  connect(reply, &QNetworkReply::metaDataChanged, this, [load, reply, overCap] {
    const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
    if (length.isValid() && length.toLongLong() > load->options.byteCap) overCap();
  });
  connect(reply, &QNetworkReply::readyRead, this, [load, reply, overCap] {
    const QByteArray chunk = reply->readAll();
    load->received += chunk.size();
    if (load->received > load->options.byteCap) return overCap();
    load->bytes += chunk;
  });
  connect(reply, &QNetworkReply::finished, this, [this, load, reply] { finish(load, reply); });
}

void HttpsImageLoader::finish(const std::shared_ptr<Load>& load, QNetworkReply* reply) {
  reply->deleteLater();
  running_.erase(std::remove(running_.begin(), running_.end(), load), running_.end());
  pump();
  const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
  if (load->failed || reply->error() != QNetworkReply::NoError || status != 200 ||
      reply->url().scheme() != QLatin1String("https")) {
    return complete(load, std::nullopt);
  }
  load->bytes += reply->readAll();
  if (load->bytes.size() > load->options.byteCap) return complete(load, std::nullopt);
  // Decoded on the pool; the result comes back through the event loop.
  QPointer<HttpsImageLoader> self(this);
  const int limit = limits_.allocationLimitMB;
  decoding_.push_back(load);
  QThreadPool::globalInstance()->start([self, load, limit] {
    std::optional<QImage> image = decode(load->bytes, load->options.displaySize, limit);
    load->bytes.clear();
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
    if (cost <= cache_.maxCost()) {
      cache_.insert(cacheKey(load->url, load->options.displaySize), new QImage(*image),
                    static_cast<int>(std::min<qint64>(cost, INT_MAX)));
    }
  }
  Completion done = std::move(load->done);
  load->done = nullptr;
  if (done) done(std::move(image));
}

}  // namespace design
