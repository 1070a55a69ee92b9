// Process entry: the launch is verified or validated on the raw arguments
// before the application object exists. A second start of the same user
// hands over to the running program and ends; otherwise the application
// coordinator runs in the Qt main loop. SIGINT and SIGTERM enter its staged
// termination like the Quit command, so the layout is saved and the pets
// stop before the process ends, and what runs after the loop (the utility
// pool's drain) is not cut off.
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <QApplication>
#include <QSocketNotifier>
#include <QSurfaceFormat>

#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "platform/async/utility_pool.h"
#include "platform/x11/input/platform_choice.h"
#include "startup/app_coordinator.h"
#include "startup/bundle.h"
#include "startup/process_entry.h"

namespace {

// Blocked before any thread starts, so every thread inherits the mask and
// the signals arrive only through the descriptor. Returns -1 when the
// system gives no descriptor; the signals then keep their default action.
int terminationSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  const int fd = signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
  if (fd >= 0) pthread_sigmask(SIG_BLOCK, &set, nullptr);
  return fd;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> arguments(argv, argv + argc);
  if (const auto status =
          startup::decideLaunch(arguments, startup::Bundle::main(), std::cout, std::cerr)) {
    return *status;
  }

  const int signalFd = terminationSignals();
  platform::x11::askForXcbUnderWayland();

  // Pet windows draw with OpenGL 3.3 core and an alpha channel, and never
  // wait for vsync: three pets share the GUI thread.
  QSurfaceFormat format;
  format.setVersion(3, 3);
  format.setProfile(QSurfaceFormat::CoreProfile);
  format.setAlphaBufferSize(8);
  format.setSwapInterval(0);
  QSurfaceFormat::setDefaultFormat(format);

  QApplication app(argc, argv);
  if (startup::AppCoordinator::reopenRunningInstance()) {
    if (signalFd >= 0) close(signalFd);
    return 0;
  }

  auto coordinator = std::make_unique<startup::AppCoordinator>();
  std::unique_ptr<QSocketNotifier> quitRequests;
  if (signalFd >= 0) {
    quitRequests = std::make_unique<QSocketNotifier>(signalFd, QSocketNotifier::Read);
    QObject::connect(quitRequests.get(), &QSocketNotifier::activated, &app,
                     [signalFd, &coordinator] {
                       signalfd_siginfo info{};
                       if (read(signalFd, &info, sizeof info) == sizeof info) {
                         coordinator->termination().request();
                       }
                     });
  }

  const int code = QApplication::exec();
  quitRequests.reset();
  coordinator.reset();
  platform::async::utilityPool().drain();
  if (signalFd >= 0) close(signalFd);
  return code;
}
