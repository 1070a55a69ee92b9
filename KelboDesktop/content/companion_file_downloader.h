// The verified downloader of clip files: plain HTTPS addresses only,
// redirects followed only to the same host over HTTPS without user
// information, a transfer stopped as soon as it announces or delivers more
// bytes than it may have, bodies streamed to a temporary file beside the
// destination (mode 0600) and published there with one atomic no-replace
// link once size and SHA-256 match, so an existing file is never replaced
// and no partial file is ever at the destination. The temporary file goes
// on every path. Manifests (at most 65,536 bytes) are collected in memory.
//
// Errors: DownloadError (the address, size or digest is unusable; the
// answer is not a 200; the content does not match; the destination is
// taken), TransferError (the transfer itself failed: the byte cap shows as
// its OperationCanceledError, the time-outs as TimeoutError, others as
// Qt's network error), CancellationError (the caller's token),
// std::system_error (a file system call failed).
//
// Threads: the downloader lives on the GUI thread, where its operations are
// called and resume. Transfers run on a QNetworkAccessManager of its own on
// a thread of its own, which also writes the bodies; a file's temporary
// file is made, hashed and published on the utility pool, and its caller
// resumes once, when all of that is done. At most two transfers run at
// once (its own permit pool). The downloader must outlive the operations
// under way.
#pragma once

#include <QNetworkReply>
#include <QSslConfiguration>

#include <chrono>
#include <functional>
#include <memory>
#include <string_view>

#include "content/file_downloader.h"
#include "platform/async/async_permit_pool.h"

namespace content {

class DownloadError : public std::exception {
 public:
  enum class Kind { invalidRequest, response, integrity, destinationExists };

  explicit DownloadError(Kind kind) : kind_(kind) {}
  Kind kind() const { return kind_; }
  bool operator==(const DownloadError& other) const { return kind_ == other.kind_; }
  // The kind's name.
  const char* what() const noexcept override;

 private:
  Kind kind_;
};

// The transfer's own failure, with Qt's code for it.
class TransferError : public std::exception {
 public:
  explicit TransferError(QNetworkReply::NetworkError code) : code_(code) {}
  QNetworkReply::NetworkError code() const { return code_; }
  const char* what() const noexcept override;

 private:
  QNetworkReply::NetworkError code_;
};

struct DownloadSession;

struct CompanionFileDownloaderSettings {
  // The longest wait for the next sign of progress.
  std::chrono::milliseconds idleTimeout = std::chrono::seconds(60);
  // The longest one transfer may take.
  std::chrono::milliseconds transferTimeout = std::chrono::seconds(180);
  // Called on the hashing thread before each chunk is hashed; tests use it
  // to act while a file is being verified.
  std::function<void()> beforeHashChunk;
};

class CompanionFileDownloader final : public FileDownloader {
 public:
  static constexpr int64_t kMaxManifestBytes = 65536;
  static constexpr size_t kHashChunkBytes = 262144;

  using Settings = CompanionFileDownloaderSettings;

  // `tls` is used with peer verification on, whatever it says.
  explicit CompanionFileDownloader(QSslConfiguration tls, Settings settings = {});
  // Closes.
  ~CompanionFileDownloader() override;
  CompanionFileDownloader(const CompanionFileDownloader&) = delete;
  CompanionFileDownloader& operator=(const CompanionFileDownloader&) = delete;

  QCoro::Task<std::string> manifest(std::string url,
                                    platform::async::CancellationToken token) override;
  QCoro::Task<void> fetch(std::string url, std::filesystem::path destination, int64_t bytes,
                          std::string sha256, platform::async::CancellationToken token) override;
  // Aborts running transfers (their operations end with TransferError
  // OperationCanceledError and remove their temporary files) and stops the
  // network thread; later operations fail the same way without fetching.
  void close() override;

 private:
  QCoro::Task<std::string> performManifest(std::string url,
                                           platform::async::CancellationToken token);
  QCoro::Task<void> performFetch(std::string url, std::filesystem::path destination, int64_t bytes,
                                 std::string sha256, platform::async::CancellationToken token);

  const Settings settings_;
  std::shared_ptr<DownloadSession> session_;
  std::shared_ptr<platform::async::AsyncPermitPool> permits_;
};

}  // namespace content
