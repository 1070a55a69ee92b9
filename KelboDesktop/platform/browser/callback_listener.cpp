/*
 * Serves the socket from the event loop and gives each accepted connection its own buffer and
 * deadline. accept() wires up the socket, read() gathers bytes until a line is complete, and
 * answer() picks the reply byte, calling the reopen handler or the waiter if there is one.
 * Connections share those two handlers, so whichever whole callback is read first uses up the
 * waiter.
 */
#include "platform/browser/callback_listener.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QTimer>

#include <memory>

#include "platform/browser-channel/callback_channel.h"

namespace platform::browser {

namespace {

// A socket file another process still accepts connections on.
bool isLiveSocket(const QString& path) {
  // A leftover file refuses the connection, while a live listener takes it and sees it close
  // without a message. The wait can block the calling thread for up to a second.
  QLocalSocket probe;
  probe.connectToServer(path);
  const bool live = probe.waitForConnected(1000);
  probe.abort();
  return live;
}

// Deletion is deferred because the caller may be inside one of the socket's own signals.
void drop(QLocalSocket* socket) {
  socket->abort();
  socket->deleteLater();
}

}  // namespace

CallbackListener::CallbackListener(QString socketPath, std::chrono::milliseconds readTimeout,
                                   QObject* parent)
    : QObject(parent),
      socketPath_(std::move(socketPath)),
      readTimeout_(readTimeout),
      server_(new QLocalServer(this)) {
  server_->setSocketOptions(QLocalServer::UserAccessOption);
  connect(server_, &QLocalServer::newConnection, this, &CallbackListener::accept);
}

CallbackListener::~CallbackListener() { server_->close(); }

CallbackListener& CallbackListener::shared() {
  static QPointer<CallbackListener> instance;
  if (!instance) {
    instance = new CallbackListener(callbackSocketPath(), std::chrono::seconds(5),
                                    QCoreApplication::instance());
  }
  return *instance;
}

bool CallbackListener::start() {
  if (server_->isListening()) return true;
  if (socketPath_.isEmpty()) return false;
  // Listening with user-only access renames the new socket over any file at
  // the path, so a live instance is looked for first.
  if (QFileInfo::exists(socketPath_)) {
    if (isLiveSocket(socketPath_)) return false;
    QLocalServer::removeServer(socketPath_);
  }
  return server_->listen(socketPath_);
}

bool CallbackListener::isListening() const { return server_->isListening(); }

uint64_t CallbackListener::setWaiter(Waiter waiter) {
  waiter_ = std::move(waiter);
  return ++waiterTicket_;
}

void CallbackListener::clearWaiter(uint64_t ticket) {
  // Tickets count up from 1: after two calls of setWaiter(), clearWaiter(1) leaves the second
  // waiter in place.
  if (ticket == waiterTicket_) waiter_.reset();
}

void CallbackListener::accept() {
  while (QLocalSocket* socket = server_->nextPendingConnection()) {
    auto* deadline = new QTimer(socket);
    deadline->setSingleShot(true);
    connect(deadline, &QTimer::timeout, socket, [socket] { drop(socket); });
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    auto buffer = std::make_shared<QByteArray>();
    connect(socket, &QLocalSocket::readyRead, this,
            [this, socket, buffer] { read(socket, *buffer); });
    deadline->start(readTimeout_);
    // Bytes that came before readyRead was connected may raise no further signal. The deadline
    // must already run here, since read() stops it.
    if (socket->bytesAvailable() > 0) read(socket, *buffer);
  }
}

void CallbackListener::read(QLocalSocket* socket, QByteArray& buffer) {
  // Asking for one byte beyond the longest line, 8,203 in all, lets an overlong line or a trailing
  // byte show while the buffer stays bounded.
  buffer.append(socket->read(kMaxMessageBytes + 1 - buffer.size()));
  const qsizetype end = buffer.indexOf('\n');
  // An unfinished line waits for more under the deadline set in accept(), which new bytes do not
  // extend.
  if (end < 0) {
    if (buffer.size() >= kMaxMessageBytes) drop(socket);
    return;
  }
  // One message per connection: nothing may follow its line.
  const auto message = decodeMessage(QByteArrayView(buffer).first(end));
  if (!message || end + 1 != buffer.size() || socket->bytesAvailable() > 0) {
    drop(socket);
    return;
  }
  // From here neither more input nor the deadline can disturb the reply.
  disconnect(socket, &QLocalSocket::readyRead, this, nullptr);
  for (QTimer* deadline : socket->findChildren<QTimer*>()) deadline->stop();
  const char reply = answer(*message);
  socket->write(&reply, 1);
  socket->flush();
  socket->disconnectFromServer();
}

char CallbackListener::answer(const CallbackMessage& message) {
  if (message.kind == CallbackMessage::Kind::reopen) {
    if (!reopenHandler_) return static_cast<char>(Answer::noneWaiting);
    reopenHandler_();
    return static_cast<char>(Answer::delivered);
  }
  if (!waiter_) return static_cast<char>(Answer::noneWaiting);
  // Emptied before the call, so that a waiter set from inside it is kept.
  Waiter waiter = std::move(*waiter_);
  waiter_.reset();
  waiter(message.text);
  return static_cast<char>(Answer::delivered);
}

}  // namespace platform::browser
