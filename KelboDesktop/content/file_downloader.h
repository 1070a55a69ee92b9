// How the resource repository fetches a prepared clip's files: a clip
// manifest read into memory, and clip files written to their destination
// only once their size and SHA-256 are checked; close() ends the fetching.
// The errors of both are described by CompanionFileDownloader.
#pragma once

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <exception>
#include <filesystem>
#include <string>

#include "platform/async-core/cancellation.h"

namespace content {

class FileDownloader {
 public:
  virtual ~FileDownloader() = default;

  // The manifest's bytes.
  virtual QCoro::Task<std::string> manifest(std::string url,
                                            platform::async::CancellationToken token) = 0;
  // The file at `url`, `bytes` long with the lower-case hex SHA-256
  // `sha256`, written to `destination`.
  virtual QCoro::Task<void> fetch(std::string url, std::filesystem::path destination, int64_t bytes,
                                  std::string sha256, platform::async::CancellationToken token) = 0;
  // Final: transfers under way are stopped, nothing is fetched after it.
  virtual void close() = 0;
};

}  // namespace content
