// Browser sign-in's way back: from the start of the callback forwarder (as
// the desktop starts it) to the sign-in driver's completion, through the
// per-user socket and the program's listener. The baseline is a bare
// local-socket round trip of one byte, measured in the same run; the target
// is 50 ms for the whole way back.
#include <qcoro/qcorotask.h>

#include <QApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QLocalServer>
#include <QLocalSocket>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QWidget>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

#include "account/browser_authorization.h"
#include "build_paths.h"
#include "figure.h"
#include "platform/browser-channel/callback_channel.h"
#include "platform/browser/system_browser_session.h"

namespace {

constexpr int kRuns = 30;
const std::string kCallback =
    "kelbo-desktop://auth/callback?ticket=AbCdEfGhIjKlMnOpQrStUvWxYz0123456789-_AbCdE";

bool runUntil(const std::function<bool()>& done) {
  const QDeadlineTimer deadline(10000);
  while (!done() && !deadline.hasExpired()) {
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 1);
  }
  return done();
}

double median(std::vector<double> values) {
  std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
  return values[values.size() / 2];
}

// One byte there and back over a fresh connection to a server that answers
// at once, the client on a thread of its own as the forwarder is a process
// of its own.
double bareRoundTripMs(const QString& path) {
  QLocalServer server;
  if (!server.listen(path)) std::abort();
  QObject::connect(&server, &QLocalServer::newConnection, [&] {
    QLocalSocket* socket = server.nextPendingConnection();
    QObject::connect(socket, &QLocalSocket::readyRead, socket, [socket] {
      socket->write(socket->readAll());
      socket->disconnectFromServer();
    });
    QObject::connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
  });
  std::vector<double> times;
  for (int i = 0; i < kRuns; ++i) {
    double elapsed = 0;
    std::unique_ptr<QThread> client(QThread::create([&] {
      QElapsedTimer timer;
      timer.start();
      QLocalSocket socket;
      socket.connectToServer(path);
      if (!socket.waitForConnected(5000)) std::abort();
      socket.write("x", 1);
      if (!socket.waitForReadyRead(5000) || socket.readAll() != "x") std::abort();
      elapsed = static_cast<double>(timer.nsecsElapsed()) / 1e6;
    }));
    client->start();
    if (!runUntil([&] { return client->isFinished(); })) std::abort();
    client->wait();
    times.push_back(elapsed);
  }
  return median(times);
}

double forwarderToCompletionMs(platform::browser::CallbackListener& listener, QWidget& window) {
  account::SystemBrowserAuthorization driver(
      [&]() -> QWidget* { return &window; }, std::chrono::seconds(600),
      [&](const std::string& url, const std::string&,
          std::shared_ptr<const platform::browser::AnchorWindowProvider> anchor,
          platform::browser::SessionCompletion completion) {
        // The browser's part is played below: it is not what is measured.
        return std::make_unique<platform::browser::SystemBrowserSession>(
            url, std::move(anchor), std::move(completion), listener,
            [](const QUrl&) { return true; });
      });
  std::vector<double> times;
  for (int i = 0; i < kRuns; ++i) {
    bool done = false;
    std::string received;
    [](QCoro::Task<std::string> task, bool* done, std::string* received) -> QCoro::Task<void> {
      *received = co_await std::move(task);
      *done = true;
    }(driver.authorize("https://127.0.0.1/signin/apple?state=S", "kelbo-desktop"), &done,
                                                                         &received);
    QElapsedTimer timer;
    timer.start();
    QProcess forwarder;
    forwarder.start(KELBO_FORWARDER_PROGRAM, {QString::fromStdString(kCallback)});
    if (!runUntil([&] { return done; }) || received != kCallback) std::abort();
    times.push_back(static_cast<double>(timer.nsecsElapsed()) / 1e6);
    forwarder.waitForFinished();
  }
  return median(times);
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QTemporaryDir runtime;
  qputenv("XDG_RUNTIME_DIR", runtime.path().toLocal8Bit());
  QApplication app(argc, argv);
  // The offscreen platform's remarks on raising the window are no figures.
  qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
  QWidget window;
  window.show();

  const double bare = bareRoundTripMs(runtime.path() + "/bare.socket");
  platform::browser::CallbackListener listener(platform::browser::callbackSocketPath());
  if (!listener.start()) std::abort();
  const double flow = forwarderToCompletionMs(listener, window);

  std::printf("browser callback, median of %d\n", kRuns);
  std::printf("  forwarder start to driver completion: %8.2f ms (target <= 50 ms)\n", flow);
  std::printf("  bare local-socket round trip:         %8.3f ms\n", bare);
  std::printf("  ratio: %.0f\n", flow / bare);
  print_figure("browser callback to completion", flow, "bare local-socket round trip", bare, "ms");
  return flow <= 50 ? 0 : 1;
}
