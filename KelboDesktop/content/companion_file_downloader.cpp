#include "content/companion_file_downloader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/evp.h>

#include <QByteArray>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QSslSocket>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "content/companion_resource_manifest.h"
#include "platform/async-core/utility_pool.h"
#include "platform/async/continuation.h"
#include "platform/network/network_thread.h"
#include "platform/network/request_policy.h"

namespace content {

namespace {

using platform::async::CancellationError;
using platform::async::CancellationToken;
using platform::async::Continuation;

[[noreturn]] void throwErrno(const std::string& what) {
  throw std::system_error(errno, std::generic_category(), what);
}

// How a transfer ended.
struct Outcome {
  enum class End { answer, capped, timedOut, cancelled, closed, writeFailed, network };
  End end = End::answer;
  // The HTTP status of the answer; 0 without one.
  int status = 0;
  QNetworkReply::NetworkError network = QNetworkReply::NoError;
  int writeError = 0;
  // The body of a transfer into memory.
  std::string body;
};

// A temporary file beside the destination, removed and closed when it goes.
class TemporaryFile {
 public:
  static std::unique_ptr<TemporaryFile> beside(const std::filesystem::path& destination) {
    const auto folder =
        destination.parent_path().empty() ? std::filesystem::path(".") : destination.parent_path();
    std::filesystem::create_directories(folder);
    std::string pattern = (folder / ".kelbo-download-XXXXXX").string();
    // mkstemp makes the file with mode 0600.
    const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0) throwErrno(pattern);
    return std::unique_ptr<TemporaryFile>(new TemporaryFile(std::move(pattern), fd));
  }
  ~TemporaryFile() {
    ::close(fd_);
    ::unlink(path_.c_str());
  }
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;

  int fd() const { return fd_; }
  const std::string& path() const { return path_; }

 private:
  TemporaryFile(std::string path, int fd) : path_(std::move(path)), fd_(fd) {}
  std::string path_;
  int fd_;
};

std::string hexDigest(const unsigned char* digest, unsigned int length) {
  return QByteArray(reinterpret_cast<const char*>(digest), static_cast<qsizetype>(length))
      .toHex()
      .toStdString();
}

// Checks the file's size and SHA-256, reading it in chunks from the start;
// the token is checked before each chunk. Makes the bytes durable before a
// match is reported.
void verify(int fd, int64_t bytes, const std::string& sha256, const CancellationToken& token,
            const std::function<void()>& beforeChunk) {
  struct stat status {};
  if (::fstat(fd, &status) != 0) throwErrno("size of the downloaded file");
  if (status.st_size != bytes) throw DownloadError(DownloadError::Kind::integrity);
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                  &EVP_MD_CTX_free);
  if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) {
    throw std::runtime_error("SHA-256 unavailable");
  }
  std::vector<char> chunk(CompanionFileDownloader::kHashChunkBytes);
  off_t offset = 0;
  for (;;) {
    const ssize_t got = ::pread(fd, chunk.data(), chunk.size(), offset);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) throwErrno("reading the downloaded file");
    if (got == 0) break;
    if (beforeChunk) beforeChunk();
    token.throwIfCancelled();
    EVP_DigestUpdate(context.get(), chunk.data(), static_cast<size_t>(got));
    offset += got;
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(context.get(), digest, &length);
  if (hexDigest(digest, length) != sha256) throw DownloadError(DownloadError::Kind::integrity);
  if (::fsync(fd) != 0) throwErrno("writing the downloaded file");
}

void throwFailure(const Outcome& outcome) {
  switch (outcome.end) {
    case Outcome::End::answer:
      return;
    case Outcome::End::capped:
    case Outcome::End::closed:
      throw TransferError(QNetworkReply::OperationCanceledError);
    case Outcome::End::timedOut:
      throw TransferError(QNetworkReply::TimeoutError);
    case Outcome::End::cancelled:
      throw CancellationError();
    case Outcome::End::writeFailed:
      throw std::system_error(outcome.writeError, std::generic_category(),
                              "writing the downloaded file");
    case Outcome::End::network:
      throw TransferError(outcome.network);
  }
}

}  // namespace

// One transfer, shared by its caller and the network thread.
struct Transfer {
  Transfer(QUrl url, int64_t maximumBytes, int fd, std::function<void(Outcome)> ended)
      : url(std::move(url)),
        host(this->url.host()),
        maximumBytes(maximumBytes),
        fd(fd),
        ended(std::move(ended)) {}

  const QUrl url;
  // The host the transfer started with; redirects must keep it.
  const QString host;
  const int64_t maximumBytes;
  // Where the body goes; -1 collects it in memory.
  const int fd;
  // Called once with the outcome, on the network thread (or the starting
  // one when the session is closed).
  const std::function<void(Outcome)> ended;
  // Set by the caller's token, from any thread.
  std::atomic<bool> cancelled{false};

  // Network thread only.
  QNetworkReply* reply = nullptr;
  int64_t received = 0;
  bool redirectRefused = false;
  std::optional<Outcome::End> failure;
  Outcome outcome;
};

// The network manager and its thread.
struct DownloadSession {
  DownloadSession(QSslConfiguration tls, std::chrono::milliseconds idleTimeout,
                  std::chrono::milliseconds transferTimeout)
      : tls(std::move(tls)), idleTimeout(idleTimeout), transferTimeout(transferTimeout) {}
  ~DownloadSession() { stop(); }

  bool isStopped() { return network.isClosed(); }

  void start(const std::shared_ptr<Transfer>& transfer) {
    if (!network.post([this, transfer] { begin(transfer); })) {
      transfer->outcome.end = Outcome::End::closed;
      transfer->ended(std::move(transfer->outcome));
    }
  }

  void cancel(const std::shared_ptr<Transfer>& transfer) {
    transfer->cancelled = true;
    network.post([transfer] {
      if (transfer->reply) transfer->reply->abort();
    });
  }

  // Aborts every transfer, ends the thread and waits for it.
  void stop() {
    if (network.close([this] { shutDown(); })) network.wait();
  }

  QNetworkAccessManager& manager() {
    if (!networkManager) {
      networkManager = new QNetworkAccessManager(&network.context());
      platform::network::applyManagerPolicy(*networkManager,
                                            QNetworkRequest::UserVerifiedRedirectPolicy);
    }
    return *networkManager;
  }

  void begin(const std::shared_ptr<Transfer>& transfer) {
    if (transfer->cancelled) return end(transfer, Outcome::End::cancelled);
    QNetworkRequest request(transfer->url);
    platform::network::applyRequestPolicy(request, QNetworkRequest::UserVerifiedRedirectPolicy,
                                          tls);
    QNetworkReply* reply = manager().get(request);
    // Qt stops reading the socket while this much waits, so a fast server
    // cannot fill memory.
    reply->setReadBufferSize(kReadBufferBytes);
    transfer->reply = reply;
    running.insert(transfer);
    watch(transfer, reply);
  }

  void watch(const std::shared_ptr<Transfer>& transfer, QNetworkReply* reply) {
    auto* idle = new QTimer(reply);
    idle->setSingleShot(true);
    idle->setInterval(idleTimeout);
    auto* whole = new QTimer(reply);
    whole->setSingleShot(true);
    whole->setInterval(transferTimeout);
    Transfer* t = transfer.get();
    const auto timeOut = [this, t] { fail(*t, Outcome::End::timedOut); };
    QObject::connect(idle, &QTimer::timeout, reply, timeOut);
    QObject::connect(whole, &QTimer::timeout, reply, timeOut);
    const auto progressed = [idle] { idle->start(); };
    QObject::connect(reply, &QNetworkReply::encrypted, idle, progressed);
    QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [this, t, idle] {
      idle->start();
      headersArrived(*t);
    });
    QObject::connect(reply, &QNetworkReply::redirected, reply,
                     [this, t](const QUrl& target) { redirected(*t, target); });
    QObject::connect(reply, &QNetworkReply::readyRead, reply, [this, t, idle] {
      if (!t->reply || !t->reply->isOpen()) return;
      idle->start();
      bodyArrived(*t);
    });
    QObject::connect(reply, &QNetworkReply::finished, reply, [this, transfer, idle, whole] {
      idle->stop();
      whole->stop();
      finished(transfer);
    });
    idle->start();
    whole->start();
  }

  static int statusOf(const QNetworkReply& reply) {
    const QVariant status = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute);
    return status.isValid() ? status.toInt() : 0;
  }

  void headersArrived(Transfer& t) {
    // An aborted reply may still announce its headers after the transfer
    // let go of it.
    if (!t.reply) return;
    t.outcome.status = statusOf(*t.reply);
    const QVariant length = t.reply->header(QNetworkRequest::ContentLengthHeader);
    if (length.isValid() && length.toLongLong() > t.maximumBytes) fail(t, Outcome::End::capped);
  }

  // Followed only to the same host text over HTTPS without user
  // information; a refused redirect's own answer ends the transfer.
  void redirected(Transfer& t, const QUrl& target) {
    const bool allowed =
        target.isValid() && target.scheme() == QLatin1String("https") && target.host() == t.host &&
        target.userInfo().isEmpty() &&
        resource_url::isPlainHTTPS(target.toString(QUrl::FullyEncoded).toStdString());
    if (!allowed) {
      t.redirectRefused = true;
      t.reply->abort();
      return;
    }
    // Whatever the redirecting answer delivered is not the file.
    t.received = 0;
    t.outcome.body.clear();
    if (t.fd >= 0 && (::ftruncate(t.fd, 0) != 0 || ::lseek(t.fd, 0, SEEK_SET) != 0)) {
      t.outcome.writeError = errno;
      return fail(t, Outcome::End::writeFailed);
    }
    emit t.reply->redirectAllowed();
  }

  void bodyArrived(Transfer& t) {
    while (t.reply->bytesAvailable() > 0 && !t.failure) {
      const qint64 got = t.reply->read(buffer.data(), static_cast<qint64>(buffer.size()));
      if (got <= 0) return;
      t.received += got;
      if (t.received > t.maximumBytes) return fail(t, Outcome::End::capped);
      if (t.fd < 0) {
        t.outcome.body.append(buffer.data(), static_cast<size_t>(got));
      } else if (!writeAll(t.fd, buffer.data(), static_cast<size_t>(got))) {
        t.outcome.writeError = errno;
        return fail(t, Outcome::End::writeFailed);
      }
    }
  }

  static bool writeAll(int fd, const char* data, size_t length) {
    while (length > 0) {
      const ssize_t written = ::write(fd, data, length);
      if (written < 0 && errno == EINTR) continue;
      if (written <= 0) return false;
      data += written;
      length -= static_cast<size_t>(written);
    }
    return true;
  }

  // The first failure decides; the transfer is aborted.
  void fail(Transfer& t, Outcome::End why) {
    if (!t.failure) t.failure = why;
    if (t.reply) t.reply->abort();
  }

  void finished(const std::shared_ptr<Transfer>& transfer) {
    Transfer& t = *transfer;
    QNetworkReply* reply = std::exchange(t.reply, nullptr);
    if (!t.failure && !t.redirectRefused && !t.cancelled) {
      const QNetworkReply::NetworkError error = reply->error();
      if (error == QNetworkReply::NoError || platform::network::isHTTPStatusError(error)) {
        if (t.outcome.status == 0) {
          t.failure = Outcome::End::network;
          t.outcome.network =
              error == QNetworkReply::NoError ? QNetworkReply::ProtocolFailure : error;
        }
      } else {
        t.failure = Outcome::End::network;
        t.outcome.network = error;
      }
    }
    reply->deleteLater();
    end(transfer, t.failure                           ? *t.failure
                  : t.cancelled && !t.redirectRefused ? Outcome::End::cancelled
                                                      : Outcome::End::answer);
  }

  void end(const std::shared_ptr<Transfer>& transfer, Outcome::End how) {
    running.erase(transfer);
    transfer->outcome.end = how;
    transfer->ended(std::move(transfer->outcome));
  }

  void shutDown() {
    // Copied: each abort finishes its transfer, which leaves the set.
    const auto transfers = running;
    for (const auto& transfer : transfers) fail(*transfer, Outcome::End::closed);
    // Any that Qt did not finish on abort end here.
    for (const auto& transfer : std::set(running)) end(transfer, Outcome::End::closed);
    delete networkManager;
    networkManager = nullptr;
  }

  static constexpr qint64 kReadBufferBytes = 1 << 20;

  const QSslConfiguration tls;
  const std::chrono::milliseconds idleTimeout;
  const std::chrono::milliseconds transferTimeout;
  // Network thread only.
  QNetworkAccessManager* networkManager = nullptr;
  std::set<std::shared_ptr<Transfer>> running;
  std::vector<char> buffer = std::vector<char>(CompanionFileDownloader::kHashChunkBytes);

  platform::network::NetworkThread network{QStringLiteral("kelbo.download")};
};

namespace {

// The transfer under way for one wait, once started: a cancellation of
// the wait's token aborts it, from any thread.
class RunningTransfer {
 public:
  explicit RunningTransfer(std::shared_ptr<DownloadSession> session)
      : session_(std::move(session)) {}

  void start(const std::shared_ptr<Transfer>& transfer, const CancellationToken& token) {
    {
      std::lock_guard guard(lock_);
      transfer_ = transfer;
    }
    if (token.isCancelled()) transfer->cancelled = true;
    session_->start(transfer);
  }

  void cancel() {
    std::shared_ptr<Transfer> current;
    {
      std::lock_guard guard(lock_);
      current = transfer_;
    }
    if (current) session_->cancel(current);
  }

 private:
  const std::shared_ptr<DownloadSession> session_;
  std::mutex lock_;
  std::shared_ptr<Transfer> transfer_;
};

// Runs one transfer of `url` into memory and waits for its end; a
// cancellation of `token` aborts it.
QCoro::Task<Outcome> transfer(std::shared_ptr<DownloadSession> session, QUrl url,
                              int64_t maximumBytes, CancellationToken token) {
  auto running = std::make_shared<RunningTransfer>(std::move(session));
  auto begin = [&, running](const Continuation<Outcome>& continuation) {
    running->start(std::make_shared<Transfer>(url, maximumBytes, -1,
                                              [continuation](Outcome outcome) {
                                                continuation.resume(std::move(outcome));
                                              }),
                   token);
  };
  auto cancel = [running](const Continuation<Outcome>&) { running->cancel(); };
  auto suspension = platform::async::suspend<Outcome>(token, std::move(begin), std::move(cancel));
  co_return co_await std::move(suspension);
}

// What one file's fetch needs beside its transfer.
struct FileFetch {
  QUrl url;
  std::filesystem::path destination;
  int64_t bytes = 0;
  std::string sha256;
  CancellationToken token;
  std::function<void()> beforeHashChunk;
};

// The checks of a transfer's end, then the file's publication; on the
// hashing thread.
void publish(const FileFetch& fetch, const Outcome& outcome, const TemporaryFile& temporary) {
  throwFailure(outcome);
  if (outcome.status != 200) throw DownloadError(DownloadError::Kind::response);
  fetch.token.throwIfCancelled();
  verify(temporary.fd(), fetch.bytes, fetch.sha256, fetch.token, fetch.beforeHashChunk);
  fetch.token.throwIfCancelled();
  // One step that never replaces: a file that appeared meanwhile stays.
  if (::link(temporary.path().c_str(), fetch.destination.c_str()) != 0) {
    if (errno == EEXIST) throw DownloadError(DownloadError::Kind::destinationExists);
    throwErrno(fetch.destination.string());
  }
}

// Makes the temporary file, fills it and publishes it, going from the
// utility pool to the network thread and back without the caller's
// thread: each of its turns waits behind whatever else that thread does
// (the GUI thread draws), while the download's permit is held. The caller
// resumes once, when the temporary file is gone; a cancellation of the
// token aborts the transfer and the wait lasts until the network thread
// and the hashing have let go of the file.
QCoro::Task<void> fetchFile(std::shared_ptr<DownloadSession> session, FileFetch fetch) {
  auto& pool = platform::async::utilityPool();
  auto running = std::make_shared<RunningTransfer>(std::move(session));
  auto begin = [&pool, running, &fetch](const Continuation<void>& continuation) {
    pool.async([&pool, running, fetch, continuation] {
      std::shared_ptr<TemporaryFile> temporary;
      try {
        temporary = TemporaryFile::beside(fetch.destination);
      } catch (...) {
        continuation.fail(std::current_exception());
        return;
      }
      // The fetch's only hold of the file from here, so that it is gone
      // before the caller resumes.
      const int fd = temporary->fd();
      auto ended = [&pool, fetch, continuation,
                    temporary = std::move(temporary)](Outcome outcome) mutable {
        pool.async([fetch, continuation, temporary = std::move(temporary),
                    outcome = std::move(outcome)]() mutable {
          std::exception_ptr failure;
          try {
            publish(fetch, outcome, *temporary);
          } catch (...) {
            failure = std::current_exception();
          }
          temporary.reset();
          if (failure) {
            continuation.fail(failure);
          } else {
            continuation.resume();
          }
        });
      };
      running->start(std::make_shared<Transfer>(fetch.url, fetch.bytes, fd, std::move(ended)),
                     fetch.token);
    });
  };
  auto cancel = [running](const Continuation<void>&) { running->cancel(); };
  auto suspension =
      platform::async::suspend<void>(fetch.token, std::move(begin), std::move(cancel));
  co_await std::move(suspension);
}

}  // namespace

const char* DownloadError::what() const noexcept {
  switch (kind_) {
    case Kind::invalidRequest:
      return "invalidRequest";
    case Kind::response:
      return "response";
    case Kind::integrity:
      return "integrity";
    case Kind::destinationExists:
      return "destinationExists";
  }
  return "download error";
}

const char* TransferError::what() const noexcept {
  switch (code_) {
    case QNetworkReply::OperationCanceledError:
      return "transfer cancelled";
    case QNetworkReply::TimeoutError:
      return "transfer timed out";
    default:
      return "transfer failed";
  }
}

CompanionFileDownloader::CompanionFileDownloader(QSslConfiguration tls, Settings settings)
    : settings_(std::move(settings)), permits_(platform::async::AsyncPermitPool::create(2)) {
  // Whatever the configuration says, the server's certificate is checked.
  tls.setPeerVerifyMode(QSslSocket::VerifyPeer);
  session_ = std::make_shared<DownloadSession>(std::move(tls), settings_.idleTimeout,
                                               settings_.transferTimeout);
}

CompanionFileDownloader::~CompanionFileDownloader() { close(); }

void CompanionFileDownloader::close() { session_->stop(); }

QCoro::Task<std::string> CompanionFileDownloader::manifest(std::string url,
                                                           CancellationToken token) {
  auto operation = [this, url = std::move(url), token] { return performManifest(url, token); };
  co_return co_await permits_->withPermit(token, std::move(operation));
}

QCoro::Task<void> CompanionFileDownloader::fetch(std::string url, std::filesystem::path destination,
                                                 int64_t bytes, std::string sha256,
                                                 CancellationToken token) {
  auto operation = [this, url = std::move(url), destination = std::move(destination), bytes,
                    sha256 = std::move(sha256),
                    token] { return performFetch(url, destination, bytes, sha256, token); };
  co_await permits_->withPermit(token, std::move(operation));
}

QCoro::Task<std::string> CompanionFileDownloader::performManifest(std::string url,
                                                                  CancellationToken token) {
  if (!resource_url::isPlainHTTPS(url)) throw DownloadError(DownloadError::Kind::invalidRequest);
  if (session_->isStopped()) throw TransferError(QNetworkReply::OperationCanceledError);
  Outcome outcome =
      co_await transfer(session_, QUrl(QString::fromStdString(url)), kMaxManifestBytes, token);
  throwFailure(outcome);
  if (outcome.status != 200) throw DownloadError(DownloadError::Kind::response);
  if (outcome.body.size() > static_cast<size_t>(kMaxManifestBytes)) {
    throw DownloadError(DownloadError::Kind::response);
  }
  token.throwIfCancelled();
  co_return std::move(outcome.body);
}

QCoro::Task<void> CompanionFileDownloader::performFetch(std::string url,
                                                        std::filesystem::path destination,
                                                        int64_t bytes, std::string sha256,
                                                        CancellationToken token) {
  if (!resource_url::isPlainHTTPS(url) || bytes < 1 ||
      !CompanionResourceManifest::File::isDigest(sha256)) {
    throw DownloadError(DownloadError::Kind::invalidRequest);
  }
  if (session_->isStopped()) throw TransferError(QNetworkReply::OperationCanceledError);
  FileFetch fetch{
      QUrl(QString::fromStdString(url)), std::move(destination), bytes, std::move(sha256), token,
      settings_.beforeHashChunk};
  co_await fetchFile(session_, std::move(fetch));
}

}  // namespace content
