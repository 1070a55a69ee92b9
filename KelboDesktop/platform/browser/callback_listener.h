// The program's end of the callback channel (callback_channel.h): a local
// server on the per-user socket that hands a callback URL to the sign-in
// waiting for one, and a reopen request to the handler the program sets.
//
// One per process (shared()), from launch, or the first sign-in at the
// latest, until exit. start() replaces the socket of a program that was
// killed, but leaves a live one of another instance alone and returns false.
// A connection must send its one message within the read time-out, or it is
// dropped unanswered, as is anything that is not a message.
//
// A callback names no request: it goes to whoever waits at that moment, and
// the sign-in's own checks decide whether it belongs to it. Texts are handed
// on exactly as they came and are never logged.
//
// GUI thread only.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

class QLocalServer;
class QLocalSocket;

namespace platform::browser {

struct CallbackMessage;

class CallbackListener final : public QObject {
  Q_OBJECT

 public:
  using Waiter = std::function<void(std::string callbackText)>;

  explicit CallbackListener(QString socketPath,
                            std::chrono::milliseconds readTimeout = std::chrono::seconds(5),
                            QObject* parent = nullptr);
  ~CallbackListener() override;

  // The process's listener at callbackSocketPath(), made on first use and
  // owned by the application object.
  static CallbackListener& shared();

  // Listens unless it already does; false when another live instance owns
  // the socket or the socket cannot be made.
  bool start();
  bool isListening() const;
  const QString& socketPath() const { return socketPath_; }

  // The one waiting sign-in, replacing any earlier one. It is called once,
  // with the first callback that arrives, and is then gone. The number it
  // returns withdraws it in clearWaiter(), unless a newer one replaced it.
  uint64_t setWaiter(Waiter waiter);
  void clearWaiter(uint64_t ticket);

  void setReopenHandler(std::function<void()> handler) { reopenHandler_ = std::move(handler); }

 private:
  void accept();
  void read(QLocalSocket* socket, QByteArray& buffer);
  char answer(const CallbackMessage& message);

  QString socketPath_;
  std::chrono::milliseconds readTimeout_;
  QLocalServer* server_;
  std::optional<Waiter> waiter_;
  uint64_t waiterTicket_ = 0;
  std::function<void()> reopenHandler_;
};

}  // namespace platform::browser
