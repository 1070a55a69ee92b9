// One work image download: a plain GET over HTTPS with the program's TLS
// trust, no header added, no cookie, cache or credential, redirects followed
// only to https, the body streamed into a temporary file and cut off while
// it runs once more than the byte limit is announced or received. Only a
// reply of status 200 gives a file; the file goes when its owner drops it.
// GUI thread only (the network manager's thread).
#pragma once

#include <qcoro/qcorotask.h>

#include <QSslConfiguration>
#include <QString>
#include <QTemporaryFile>
#include <QUrl>

#include <chrono>
#include <memory>

#include "platform/async-core/cancellation.h"

class QNetworkAccessManager;

namespace works {

struct WorkImageDownloadSettings {
  QSslConfiguration tls;
  // Without a byte received for this long, the download fails.
  std::chrono::milliseconds idleTimeout = std::chrono::seconds(15);
  // The whole download's limit.
  std::chrono::milliseconds totalTimeout = std::chrono::seconds(30);
  qint64 byteLimit = 33'554'432;
  // Where the body is written.
  QString temporaryDirectory;
};

// Throws APIError: invalidResponse for any status but 200, responseTooLarge
// past the byte limit, timeout, network for any other transport failure;
// CancellationError when `token` is cancelled first (the request is
// aborted).
QCoro::Task<std::unique_ptr<QTemporaryFile>> downloadWorkImage(
    QNetworkAccessManager& network, QUrl url, WorkImageDownloadSettings settings,
    platform::async::CancellationToken token);

// A network manager fit for these downloads: no cookie jar, no cache, no
// strict transport store, credentials never offered.
std::unique_ptr<QNetworkAccessManager> makeWorkImageNetwork();

}  // namespace works
