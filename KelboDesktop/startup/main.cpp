// Process entry: the launch is verified or validated on the raw arguments
// before the application object exists. A second start of the same user
// hands over to the running program and ends; otherwise the application
// controller runs in the Qt main loop. SIGINT and SIGTERM enter its staged
// termination like the Quit command, so the layout is saved and the pets
// stop before the process ends, and what runs after the loop (the utility
// pool's drain) is not cut off. The process ends once the application
// object is gone, without the libraries' teardown (see endProcess).
#include <unistd.h>

#include <QApplication>

#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "app-base/build_stamp.h"
#include "app-base/process_end.h"
#include "platform/async-core/utility_pool.h"
#include "platform/network/tls_configuration.h"
#include "platform/resources/resource_folder.h"
#include "platform/x11/input/platform_choice.h"
#include "startup/app_controller.h"
#include "startup/gl_driver_ahead.h"
#include "startup/process_entry.h"
#include "startup/process_setup.h"

namespace {

int run(int argc, char** argv) {
  const std::vector<std::string> arguments(argv, argv + argc);
  if (const auto status = startup::decideLaunch(
          arguments, platform::resources::ResourceFolder::main(), std::cout, std::cerr)) {
    return *status;
  }

  // A development build also trusts the local service's CA.
  if (!app_base::BuildStamp::developmentCA.empty()) {
    platform::network::setDevelopmentCA(std::filesystem::path(app_base::BuildStamp::developmentCA));
  }
  startup::tuneMalloc();
  startup::rasterizeOnTheDrawingThread();
  const int signalFd = startup::blockTerminationSignals();
  platform::x11::askForXcbUnderWayland();

  startup::setPetSurfaceFormat();

  QApplication app(argc, argv);
  if (startup::AppController::reopenRunningInstance()) {
    if (signalFd >= 0) close(signalFd);
    return 0;
  }
  // Its configurations name the system store, read while the program starts.
  if (!app_base::BuildStamp::developmentCA.empty()) platform::network::readSystemStoreAhead();
  // The pets' first windows find the OpenGL driver loaded.
  startup::loadGlDriverAhead();

  auto appController = std::make_unique<startup::AppController>();
  auto quitRequests = startup::watchTerminationSignals(
      signalFd, [&appController] { appController->termination().request(); });

  const int code = QApplication::exec();
  quitRequests.reset();
  appController.reset();
  platform::async::utilityPool().drain();
  if (signalFd >= 0) close(signalFd);
  return code;
}

}  // namespace

int main(int argc, char** argv) { app_base::endProcess(run(argc, argv)); }
