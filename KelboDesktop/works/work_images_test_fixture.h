// The local HTTPS service of the work image tests, one per test program,
// and a loader over it that writes into a folder of the test's own.
#pragma once

#include <gtest/gtest.h>

#include <QBuffer>
#include <QDir>
#include <QImage>
#include <QTemporaryDir>

#include <optional>
#include <string>

#include "engine-bridge-core/api_error.h"
#include "platform/network/tls_configuration.h"
#include "testing/event_loop.h"
#include "testing/local_service_test.h"
#include "works/work_image_loader.h"

namespace works::testing {

using engine_bridge::APIError;
using platform::async::CancellationToken;
using testing_support::finish;

// The loader's byte limit here: smaller than the program's, so that the
// bodies at and past it cross the local TLS link in moments, not tens of
// seconds under the sanitizers, while still arriving in many reads.
constexpr qint64 kLimit = 1'048'576;

inline std::string pngBytes(QSize size, QColor color = Qt::red) {
  QImage image(size, QImage::Format_RGB32);
  image.fill(color);
  QBuffer buffer;
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return buffer.data().toStdString();
}

class WorkImagesTest : public testing_support::LocalServiceTest<8> {
 protected:
  // The timeouts only end a broken transfer, long past what a body of the
  // whole limit takes on a loaded machine under the sanitizers.
  WorkImageLoader makeLoader() {
    return WorkImageLoader(WorkImageDownloadSettings{
        platform::network::tlsConfiguration(service_->caPath()), std::chrono::minutes(1),
        std::chrono::minutes(5), kLimit, temporary_.path()});
  }
  static QString source(const std::string& path) {
    return QString::fromStdString(service_->origin() + path);
  }
  // The error `load` ended with; none when it gave an image.
  static std::optional<APIError> failureOf(WorkImageLoader& loader, const QString& source) {
    try {
      finish(loader.load(source, CancellationToken()));
      return std::nullopt;
    } catch (const APIError& error) {
      return error;
    }
  }
  bool temporaryFolderEmpty() const {
    return QDir(temporary_.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).isEmpty();
  }

  QTemporaryDir temporary_;
};

}  // namespace works::testing
