/*
 * Takes a source text through a cache look-up, the address check, a permit, a second look-up, the
 * download, and one actor job that decodes and inserts. The jobs sent to the actor hold the cache
 * by shared pointer and not the loader, so they do not depend on its lifetime. Large JPEG files
 * try libjpeg first; whatever it declines goes to Qt's reader.
 */
#include "works/work_image_loader.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QTransform>

#include "engine-bridge-core/api_error.h"
#include "platform/network/tls_configuration.h"
#include "works/work_image_loader_jpeg.h"

namespace works {
namespace {

using engine_bridge::APIError;
using platform::async::CancellationToken;

APIError invalidResponse() { return APIError(APIError::Kind::invalidResponse); }

// The file's JPEG thumbnail in its stored orientation, through the fast
// flow; none sends the file to Qt's reader.
std::optional<QImage> jpegThumbnail(const QString& path, QSize natural, QSize thumbnail) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
  std::optional<QImage> image = decodeJpegCovering(file.readAll(), natural, thumbnail);
  // The decode covers the thumbnail but seldom matches it: 4000 × 3000 comes out as 2000 × 1500
  // and is brought to 1024 × 768 here. `thumbnail` already has the proportions, so the aspect
  // ratio need not be kept again.
  if (image && image->size() != thumbnail) {
    *image = image->scaled(thumbnail, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  }
  return image;
}

// As Qt's reader orients what it reads: mirror and flip, then a quarter
// turn.
QImage oriented(QImage image, QImageIOHandler::Transformations transformation) {
  image = std::move(image).mirrored(transformation.testFlag(QImageIOHandler::TransformationMirror),
                                    transformation.testFlag(QImageIOHandler::TransformationFlip));
  // The size was worked out in the stored orientation, so a quarter turn swaps it: 1024 × 512
  // becomes 512 × 1024.
  if (transformation.testFlag(QImageIOHandler::TransformationRotate90)) {
    image = image.transformed(QTransform().rotate(90));
  }
  return image;
}

}  // namespace

WorkImageLoader& WorkImageLoader::shared() {
  // Lives as long as the process: its cache is never dropped.
  static auto* loader = new WorkImageLoader(WorkImageDownloadSettings{
      platform::network::defaultTLSConfiguration(), std::chrono::seconds(15),
      std::chrono::seconds(30), 33'554'432, QDir::tempPath()});
  return *loader;
}

WorkImageLoader::WorkImageLoader(WorkImageDownloadSettings settings)
    : settings_(std::move(settings)),
      pool_(platform::async::AsyncPermitPool::create(kPermits)),
      network_(makeWorkImageNetwork()),
      cache_(std::make_shared<WorkImageCache>()),
      actor_("kelbo-work-images") {}

WorkImageLoader::~WorkImageLoader() = default;

std::optional<QUrl> WorkImageLoader::acceptedSource(const QString& source) {
  // QUrl lowers the scheme's case, so the text itself is checked.
  if (!source.startsWith(QLatin1String("https:"), Qt::CaseSensitive)) return std::nullopt;
  // Strict mode rejects malformed text where the default mode would repair it.
  const QUrl url(source, QUrl::StrictMode);
  // "https:still.png" passes the prefix check but has a path and no host.
  if (!url.isValid() || url.host().isEmpty()) return std::nullopt;
  if (!url.userName().isEmpty() || !url.password().isEmpty()) return std::nullopt;
  return url;
}

std::optional<QImage> WorkImageLoader::decodeThumbnail(const QString& path) {
  QImageReader reader(path);
  reader.setAutoTransform(true);
  // The downloaded file's name has no extension to go by.
  reader.setDecideFormatFromContent(true);
  // The size as stored, before any orientation is applied. The longer side is the same either way,
  // so the limit holds for both.
  const QSize natural = reader.size();
  if (!natural.isValid() || natural.isEmpty()) return std::nullopt;
  // Smaller pictures are read whole and never enlarged.
  if (std::max(natural.width(), natural.height()) > kThumbnailSide) {
    const QSize thumbnail = natural.scaled(kThumbnailSide, kThumbnailSide, Qt::KeepAspectRatio);
    if (reader.format() == "jpeg") {
      if (auto image = jpegThumbnail(path, natural, thumbnail)) {
        // This flow bypasses reader.read(), which would have applied the orientation, so it is
        // done by hand. When the flow gives none, the reader has not decoded yet and can still
        // take the file.
        return oriented(std::move(*image), reader.transformation());
      }
    }
    reader.setScaledSize(thumbnail);
  }
  QImage image = reader.read();
  if (image.isNull()) return std::nullopt;
  return image;
}

QCoro::Task<QImage> WorkImageLoader::load(QString source, CancellationToken token) {
  // Copied into the coroutine before the first suspension, so the look-up works even when the
  // loader goes meanwhile.
  const auto cache = cache_;
  const auto lookUp = [cache, source] { return cache->hit(source); };
  if (auto cached = co_await actor_.run(lookUp)) co_return std::move(*cached);
  // A cancelled load may resume after its loader is gone: it reads nothing
  // of the loader once it is cancelled.
  token.throwIfCancelled();
  // Checking after the look-up is enough, as only accepted sources ever reach the insertion.
  const std::optional<QUrl> url = acceptedSource(source);
  if (!url) throw invalidResponse();
  // The permit covers the whole of download(), so it bounds the decodes as well as the transfers.
  const auto fetch = [this, url = *url, source, token] { return download(url, source, token); };
  co_return co_await pool_->withPermit(token, fetch);
}

QCoro::Task<QImage> WorkImageLoader::download(QUrl url, QString key, CancellationToken token) {
  const auto cache = cache_;
  // Another load of the same source may have finished while this one waited for its permit.
  const auto peek = [cache, key] { return cache->peek(key); };
  if (auto cached = co_await actor_.run(peek)) co_return std::move(*cached);
  token.throwIfCancelled();
  const std::unique_ptr<QTemporaryFile> file =
      co_await downloadWorkImage(*network_, url, settings_, token);
  token.throwIfCancelled();
  const qint64 byteLimit = settings_.byteLimit;
  const auto decodeAndCache = [cache, key, path = file->fileName(), byteLimit] {
    // Two permits let two loads of one source download at once; the later one finds the first
    // image here and skips its decode.
    if (auto kept = cache->peek(key)) return *kept;
    const qint64 size = QFileInfo(path).size();
    if (size <= 0 || size > byteLimit) throw invalidResponse();
    std::optional<QImage> image = decodeThumbnail(path);
    if (!image) throw invalidResponse();
    // A 1024 × 768 image at 4 bytes a pixel costs 3 MiB, so 16 of them fill the budget long before
    // 96 entries do.
    return cache->insert(key, *image, WorkImageCache::costOf(*image));
  };
  // Waited for whatever happens: the file must outlive its decode.
  QImage image = co_await actor_.run(decodeAndCache);
  // A load cancelled during the decode throws, yet its image stays cached for the next one.
  token.throwIfCancelled();
  co_return image;
}

QCoro::Task<int> WorkImageLoader::cachedCount() {
  const auto cache = cache_;
  const auto count = [cache] { return cache->size(); };
  co_return co_await actor_.run(count);
}

}  // namespace works
