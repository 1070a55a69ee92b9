// The one loader of the works pages' remote pictures: checks the source
// text, downloads it (at most two downloads and decodes at a time, the
// others waiting first-come), decodes a thumbnail of at most 1024 pixels on
// its longer side and keeps it in a process-long cache. Cache hits take no
// permit and touch no network.
//
// Threads: load() is called and resumes on the GUI thread, where the permit
// pool and the network manager live; the cache and every decode live on the
// loader's own actor, never on the GUI thread. A loader is destroyed only
// after its loads ended or were cancelled.
#pragma once

#include <qcoro/qcorotask.h>

#include <QImage>
#include <QNetworkAccessManager>
#include <QString>
#include <QUrl>

#include <memory>
#include <optional>

#include "platform/async-core/cancellation.h"
#include "platform/async/actor.h"
#include "platform/async/async_permit_pool.h"
#include "works/work_image_cache.h"
#include "works/work_image_download.h"

namespace works {

class WorkImageLoader {
 public:
  static constexpr int kThumbnailSide = 1024;
  static constexpr int kPermits = 2;

  // The program's loader, with its TLS trust; made on first use.
  static WorkImageLoader& shared();

  explicit WorkImageLoader(WorkImageDownloadSettings settings);
  ~WorkImageLoader();
  WorkImageLoader(const WorkImageLoader&) = delete;
  WorkImageLoader& operator=(const WorkImageLoader&) = delete;

  // The thumbnail of `source`. Throws APIError invalidResponse for a source
  // that is not an https address with a host and no user or password (as
  // written: the scheme's letter case counts), for a reply other than 200
  // and for a body that is empty, over the limit or no image; the other
  // errors of downloadWorkImage; CancellationError once `token` is
  // cancelled. A failure caches nothing.
  QCoro::Task<QImage> load(QString source, platform::async::CancellationToken token);

  // The address of an accepted source.
  static std::optional<QUrl> acceptedSource(const QString& source);
  // The thumbnail of the image file at `path`: decoded at most
  // kThumbnailSide pixels long, oriented, under Qt's allocation limit.
  static std::optional<QImage> decodeThumbnail(const QString& path);

  const platform::async::AsyncPermitPool& pool() const { return *pool_; }
  // The entries kept, read on the actor.
  QCoro::Task<int> cachedCount();

 private:
  QCoro::Task<QImage> download(QUrl url, QString key, platform::async::CancellationToken token);

  WorkImageDownloadSettings settings_;
  std::shared_ptr<platform::async::AsyncPermitPool> pool_;
  std::unique_ptr<QNetworkAccessManager> network_;
  // Touched only on actor_.
  std::shared_ptr<WorkImageCache> cache_;
  platform::async::Actor actor_;
};

}  // namespace works
