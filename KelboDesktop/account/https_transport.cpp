#include "account/https_transport.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslSocket>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cassert>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <utility>

#include "engine-bridge-core/api_error.h"
#include "platform/async/continuation.h"
#include "platform/network/network_thread.h"
#include "platform/network/request_policy.h"
#include "platform/path-monitor/path_monitor.h"

namespace account {

namespace {

using platform::async::CancellationToken;
using platform::async::Continuation;
using Kind = engine_bridge::APIError::Kind;

// The transport's lock and a call's cancellation slot lock must never be
// held together (a cancellation handler runs inside whoever cancels, which
// may hold anything of its own). Debug builds check it on every lock.
enum class LockRole { transport, slot };

thread_local int heldLocks[2] = {0, 0};

class RoleMutex {
 public:
  explicit RoleMutex(LockRole role) : role_(role) {}

  void lock() {
    assert(heldLocks[static_cast<int>(other())] == 0 && "transport and slot locks nested");
    mutex_.lock();
    ++heldLocks[static_cast<int>(role_)];
  }
  void unlock() {
    --heldLocks[static_cast<int>(role_)];
    mutex_.unlock();
  }

 private:
  LockRole other() const {
    return role_ == LockRole::transport ? LockRole::slot : LockRole::transport;
  }

  const LockRole role_;
  std::mutex mutex_;
};

}  // namespace

class Session;

// One running load, shared by its caller's slot and the network thread.
struct Load {
  explicit Load(uint64_t id) : id(id) {}

  const uint64_t id;
  // Set by a cancellation that may come before the load started.
  std::atomic<bool> cancelled{false};
  // Network thread only; null before the start and after the end.
  QNetworkReply* reply = nullptr;
};

// The waiting execute() call of one load, and what the load gathered.
struct Pending {
  Continuation<HTTPResponse> continuation;
  QByteArray data;
  // 0 until an HTTP answer arrives.
  int64_t status = 0;
  // When present it decides the result.
  std::optional<Kind> failure;
};

struct TransportState {
  TransportState(QSslConfiguration tls, int64_t limit, std::chrono::milliseconds idleTimeout,
                 std::chrono::milliseconds resourceTimeout)
      : tls(std::move(tls)),
        limit(limit),
        idleTimeout(idleTimeout),
        resourceTimeout(resourceTimeout) {}

  // Each returns whether the load must now be aborted.
  bool headersArrived(uint64_t id, std::optional<int64_t> status,
                      std::optional<int64_t> announcedLength);
  bool dataArrived(uint64_t id, const QByteArray& bytes);
  void timedOut(uint64_t id);
  // A report of the path monitor, on its thread.
  void pathReported(bool usable);
  // Resumes the waiting call with the recorded failure, else `error`, else
  // the answer; nothing when the load already ended.
  void finish(uint64_t id, std::optional<Kind> error);

  const QSslConfiguration tls;
  const int64_t limit;
  const std::chrono::milliseconds idleTimeout;
  const std::chrono::milliseconds resourceTimeout;

  RoleMutex lock{LockRole::transport};
  std::unordered_map<uint64_t, Pending> pending;
  std::shared_ptr<Session> session;
  bool closed = false;
  uint64_t nextId = 1;
  // Its reports reach this state through a plain pointer: close() ends it
  // before the state can go.
  std::unique_ptr<platform::network::PathMonitor> pathMonitor;
  // Unknown until the monitor's first report.
  std::optional<bool> pathUsable;
};

// The network manager and its thread. Holds the transport's state, so
// that work on its thread always finds it, until the transport closes.
class Session {
 public:
  explicit Session(std::shared_ptr<TransportState> state) : state_(std::move(state)) {}
  ~Session() { stop(); }

  // Starts the load on the network thread; a stopped session ends it as
  // cancelled at once.
  void start(std::shared_ptr<Load> load, HTTPRequest request) {
    const uint64_t id = load->id;
    if (!network_.post([this, load = std::move(load), request = std::move(request)] {
          begin(load, request);
        })) {
      state_->finish(id, Kind::canceled);
    }
  }

  void connect(const QUrl& origin) {
    network_.post([this, origin] {
      // As Qt's loads over HTTP/2 offer it, so that the connection is the
      // one they look for.
      QSslConfiguration tls = state_->tls;
      tls.setAllowedNextProtocols(
          {QSslConfiguration::ALPNProtocolHTTP2, QSslConfiguration::NextProtocolHttp1_1});
      // Its reply is Qt's own, let go once the connection is open.
      QNetworkAccessManager& network = manager();
      network.setAutoDeleteReplies(true);
      network.connectToHostEncrypted(origin.host(), static_cast<quint16>(origin.port(443)), tls);
      network.setAutoDeleteReplies(false);
    });
  }

  // Loads from now on go through a manager of their own, so that they open
  // new connections; the old manager goes once its loads have ended.
  void renewConnections() {
    network_.post([this] { retireManager(); });
  }

  // Aborts the load, or keeps it from starting.
  void cancel(const std::shared_ptr<Load>& load) {
    load->cancelled = true;
    network_.post([load] {
      if (load->reply) load->reply->abort();
    });
  }

  // Aborts every load, ends the thread and waits for it. Not on the
  // network thread itself.
  void stop() {
    if (network_.close([this] { shutDown(); })) network_.wait();
  }

 private:
  QNetworkAccessManager& manager() {
    if (!manager_) {
      manager_ = new QNetworkAccessManager(&network_.context());
      platform::network::applyManagerPolicy(*manager_, QNetworkRequest::ManualRedirectPolicy);
    }
    return *manager_;
  }

  QNetworkRequest networkRequest(const HTTPRequest& request) const {
    QNetworkRequest result(request.url);
    for (const auto& [name, value] : request.headers) result.setRawHeader(name, value);
    platform::network::applyRequestPolicy(result, QNetworkRequest::ManualRedirectPolicy,
                                          state_->tls);
    return result;
  }

  // Qt serves schemes other than HTTP (a data: URL) only to its own
  // operations, and a custom HEAD would wait for a body.
  QNetworkReply* send(const QNetworkRequest& networkRequest, const HTTPRequest& request) {
    if (request.body) {
      return manager().sendCustomRequest(networkRequest, request.method, *request.body);
    }
    if (request.method == "GET") return manager().get(networkRequest);
    if (request.method == "HEAD") return manager().head(networkRequest);
    return manager().sendCustomRequest(networkRequest, request.method);
  }

  void begin(const std::shared_ptr<Load>& load, const HTTPRequest& request) {
    if (load->cancelled) {
      state_->finish(load->id, Kind::canceled);
      return;
    }
    QNetworkReply* reply = send(networkRequest(request), request);
    load->reply = reply;
    watch(load, reply);
  }

  void watch(const std::shared_ptr<Load>& load, QNetworkReply* reply) {
    auto* idle = new QTimer(reply);
    idle->setSingleShot(true);
    idle->setInterval(state_->idleTimeout);
    auto* whole = new QTimer(reply);
    whole->setSingleShot(true);
    whole->setInterval(state_->resourceTimeout);
    const uint64_t id = load->id;
    const auto timeOut = [this, id, reply] {
      state_->timedOut(id);
      reply->abort();
    };
    QObject::connect(idle, &QTimer::timeout, reply, timeOut);
    QObject::connect(whole, &QTimer::timeout, reply, timeOut);
    const auto progressed = [idle] { idle->start(); };
    QObject::connect(reply, &QNetworkReply::requestSent, idle, progressed);
    QObject::connect(reply, &QNetworkReply::encrypted, idle, progressed);
    QObject::connect(reply, &QNetworkReply::uploadProgress, idle, progressed);

    QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [this, id, reply, idle] {
      idle->start();
      if (state_->headersArrived(id, statusOf(reply), announcedLength(reply))) reply->abort();
    });
    QObject::connect(reply, &QNetworkReply::readyRead, reply, [this, id, reply, idle] {
      // An aborted reply is closed, but a read it queued may still come.
      if (!reply->isOpen()) return;
      idle->start();
      if (state_->dataArrived(id, reply->readAll())) reply->abort();
    });
    QObject::connect(reply, &QNetworkReply::finished, reply, [this, load, reply, idle, whole] {
      idle->stop();
      whole->stop();
      load->reply = nullptr;
      state_->finish(load->id, ending(reply));
      reply->deleteLater();
    });
    idle->start();
    whole->start();
  }

  static std::optional<int64_t> statusOf(const QNetworkReply* reply) {
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid()) return std::nullopt;
    return status.toLongLong();
  }

  static std::optional<int64_t> announcedLength(const QNetworkReply* reply) {
    const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
    if (!length.isValid()) return std::nullopt;
    return length.toLongLong();
  }

  // The load's end as the network reports it: an error kind, or none for
  // an answer.
  static std::optional<Kind> ending(const QNetworkReply* reply) {
    const QNetworkReply::NetworkError error = reply->error();
    const bool http = statusOf(reply).has_value();
    if (error == QNetworkReply::NoError || platform::network::isHTTPStatusError(error)) {
      if (http) return std::nullopt;
      return Kind::invalidResponse;
    }
    if (error == QNetworkReply::OperationCanceledError) return Kind::canceled;
    if (error == QNetworkReply::TimeoutError) return Kind::timeout;
    return Kind::network;
  }

  // Connections of a manager are used by every load that manager starts,
  // whatever became of them: one that sent into a path that then went away
  // may sit in a retransmission back-off (a minute after a long cut), and
  // an HTTP/2 connection carries every load to its host.
  void retireManager() {
    QNetworkAccessManager* retired = std::exchange(manager_, nullptr);
    if (!retired) return;
    const auto releaseOnceIdle = [retired] {
      const auto replies = retired->findChildren<QNetworkReply*>();
      if (std::none_of(replies.begin(), replies.end(),
                       [](const QNetworkReply* reply) { return reply->isRunning(); })) {
        retired->deleteLater();
      }
    };
    for (QNetworkReply* reply : retired->findChildren<QNetworkReply*>()) {
      QObject::connect(reply, &QNetworkReply::finished, retired, releaseOnceIdle);
    }
    releaseOnceIdle();
  }

  void shutDown() {
    for (QNetworkReply* reply : network_.context().findChildren<QNetworkReply*>()) {
      if (reply->isRunning()) reply->abort();
    }
    // The current manager and those retired with loads still running.
    qDeleteAll(network_.context().findChildren<QNetworkAccessManager*>(Qt::FindDirectChildrenOnly));
    manager_ = nullptr;
  }

  std::shared_ptr<TransportState> state_;
  // Network thread only.
  QNetworkAccessManager* manager_ = nullptr;
  platform::network::NetworkThread network_{QStringLiteral("kelbo.https")};
};

bool TransportState::headersArrived(uint64_t id, std::optional<int64_t> status,
                                    std::optional<int64_t> announcedLength) {
  const bool refused = !status || (announcedLength && *announcedLength > limit);
  std::lock_guard guard(lock);
  const auto found = pending.find(id);
  if (found == pending.end()) return refused;
  Pending& load = found->second;
  load.status = status.value_or(0);
  if (refused) load.failure = status ? Kind::responseTooLarge : Kind::invalidResponse;
  return refused;
}

bool TransportState::dataArrived(uint64_t id, const QByteArray& bytes) {
  std::lock_guard guard(lock);
  const auto found = pending.find(id);
  if (found == pending.end()) return false;
  Pending& load = found->second;
  if (load.data.size() + bytes.size() > limit) {
    load.failure = Kind::responseTooLarge;
  } else if (!load.failure) {
    load.data.append(bytes);
  }
  return load.failure.has_value();
}

void TransportState::timedOut(uint64_t id) {
  std::lock_guard guard(lock);
  const auto found = pending.find(id);
  if (found != pending.end() && !found->second.failure) found->second.failure = Kind::timeout;
}

void TransportState::pathReported(bool usable) {
  std::shared_ptr<Session> current;
  {
    std::lock_guard guard(lock);
    const bool changed = pathUsable.has_value() && *pathUsable != usable;
    pathUsable = usable;
    if (!changed || closed) return;
    current = session;
  }
  if (current) current->renewConnections();
}

void TransportState::finish(uint64_t id, std::optional<Kind> error) {
  std::optional<Pending> load;
  {
    std::lock_guard guard(lock);
    const auto found = pending.find(id);
    if (found == pending.end()) return;
    load.emplace(std::move(found->second));
    pending.erase(found);
  }
  if (const std::optional<Kind> failure = load->failure ? load->failure : error) {
    load->continuation.fail(std::make_exception_ptr(engine_bridge::APIError(*failure)));
  } else {
    load->continuation.resume(HTTPResponse{load->status, std::move(load->data)});
  }
}

namespace {

// Bridges a cancellation of the calling task to its load, which may not
// exist yet when the cancellation comes.
class CancellationSlot {
 public:
  // Called by the cancellation handler, on the cancelling thread.
  void cancel() {
    std::shared_ptr<Session> session;
    std::shared_ptr<Load> load;
    {
      std::lock_guard guard(lock_);
      cancelled_ = true;
      session = session_;
      load = load_;
    }
    if (load) session->cancel(load);
  }

  // Stores the load; true when the call was cancelled before.
  bool attach(std::shared_ptr<Session> session, std::shared_ptr<Load> load) {
    std::lock_guard guard(lock_);
    session_ = std::move(session);
    load_ = std::move(load);
    return cancelled_;
  }

 private:
  RoleMutex lock_{LockRole::slot};
  bool cancelled_ = false;
  std::shared_ptr<Session> session_;
  std::shared_ptr<Load> load_;
};

}  // namespace

URLSessionTransport::URLSessionTransport(QSslConfiguration tls, int64_t responseLimit,
                                         std::chrono::milliseconds idleTimeout,
                                         std::chrono::milliseconds resourceTimeout) {
  // Whatever the configuration says, the server's certificate is checked.
  tls.setPeerVerifyMode(QSslSocket::VerifyPeer);
  state_ = std::make_shared<TransportState>(
      std::move(tls), std::clamp<int64_t>(responseLimit, 1, kMaxResponseLimit), idleTimeout,
      resourceTimeout);
}

URLSessionTransport::~URLSessionTransport() { close(); }

int64_t URLSessionTransport::responseLimit() const { return state_->limit; }

QCoro::Task<HTTPResponse> URLSessionTransport::execute(HTTPRequest request,
                                                       CancellationToken token) {
  auto slot = std::make_shared<CancellationSlot>();
  auto begin = [this, slot, &request](const Continuation<HTTPResponse>& continuation) {
    std::shared_ptr<Session> session;
    std::shared_ptr<Load> load;
    std::optional<Kind> refusal;
    {
      std::lock_guard guard(state_->lock);
      if (state_->closed) {
        refusal = Kind::closed;
      } else if (state_->pending.size() >= kMaxPendingLoads) {
        refusal = Kind::busy;
      } else {
        if (!state_->session) state_->session = std::make_shared<Session>(state_);
        session = state_->session;
        load = std::make_shared<Load>(state_->nextId++);
        state_->pending.emplace(load->id, Pending{continuation, {}, 0, std::nullopt});
      }
    }
    if (refusal) {
      continuation.fail(std::make_exception_ptr(engine_bridge::APIError(*refusal)));
      return;
    }
    loadRegistered();
    if (slot->attach(session, load)) session->cancel(load);
    session->start(std::move(load), std::move(request));
  };
  auto cancel = [slot](const Continuation<HTTPResponse>&) { slot->cancel(); };
  auto suspension =
      platform::async::suspend<HTTPResponse>(std::move(token), std::move(begin), std::move(cancel));
  co_return co_await std::move(suspension);
}

void URLSessionTransport::connectAhead(const QUrl& origin) {
  if (origin.scheme() != QLatin1String("https") || origin.host().isEmpty()) return;
  std::shared_ptr<Session> session;
  {
    std::lock_guard guard(state_->lock);
    if (state_->closed) return;
    if (!state_->session) state_->session = std::make_shared<Session>(state_);
    session = state_->session;
  }
  session->connect(origin);
}

void URLSessionTransport::watchNetworkPath() {
  std::lock_guard guard(state_->lock);
  if (state_->closed || state_->pathMonitor) return;
  TransportState* state = state_.get();
  state_->pathMonitor = std::make_unique<platform::network::PathMonitor>(
      "kelbo.https.net", [state](bool usable) { state->pathReported(usable); });
}

void URLSessionTransport::close() {
  std::shared_ptr<Session> session;
  std::unique_ptr<platform::network::PathMonitor> pathMonitor;
  {
    std::lock_guard guard(state_->lock);
    state_->closed = true;
    session = std::move(state_->session);
    pathMonitor = std::move(state_->pathMonitor);
  }
  // Waits for a report in progress, which finds the transport closed.
  pathMonitor.reset();
  if (session) session->stop();
}

}  // namespace account
