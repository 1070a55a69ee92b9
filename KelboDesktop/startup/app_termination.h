// The one way out of the running program. Every quit enters here: the Quit
// command, a pet's own quit request, an update's installer waiting for the
// program, and SIGTERM or SIGINT from the process entry. The application controller's
// decision answers each request "now" or "later"; "later" means the
// controller runs its staged shut-down and replies when it is done. Only
// "now" or the reply ends the main loop, once, with the exit status.
//
// A shut-down has no time limit, but a stage still running after the
// watch interval is named in one log line per interval, so a stuck quit
// can be told from a slow one.
//
// Owned by the application controller. GUI thread only.
#pragma once

#include <QObject>
#include <QTimer>

#include <chrono>
#include <functional>
#include <string>

namespace startup {

class AppTermination final : public QObject {
  Q_OBJECT

 public:
  enum class Reply { terminateNow, terminateLater };
  using Decide = std::function<Reply()>;
  // Ends the main loop with a status (QCoreApplication::exit in the program).
  using Exit = std::function<void(int status)>;
  // Receives the watch's log lines.
  using Log = std::function<void(const std::string& line)>;

  static constexpr std::chrono::milliseconds kWatchInterval{10000};
  static constexpr int kFailedStartStatus = 1;

  AppTermination(Exit exit, Log log, std::chrono::milliseconds watchInterval = kWatchInterval,
                 QObject* parent = nullptr);

  // The application controller's answer to a request; none answers "now".
  void setDecision(Decide decide) { decide_ = std::move(decide); }
  // A start that failed ends with a failure status, so that the desktop
  // session, scripts and service managers are not told it succeeded.
  void markStartFailed() { status_ = kFailedStartStatus; }
  int status() const { return status_; }

  // Any quit: asks the application controller and ends at once when it answers "now".
  void request();
  // The application controller's late answer; true ends the main loop.
  void reply(bool proceed);
  // The staged shut-down reached `stage`; the watch restarts for it.
  void waitingFor(std::string stage);
  bool ended() const { return ended_; }

 private:
  void end();
  void stillWaiting();

  Exit exit_;
  Log log_;
  Decide decide_;
  QTimer watch_;
  std::string stage_;
  int status_ = 0;
  bool ended_ = false;
};

}  // namespace startup
