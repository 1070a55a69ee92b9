// kelbo-update-host --ca <CA file> --states <file>: a small program that
// stands in for the application in the end-to-end test of updates. Run
// from an install folder, it drives the feed provider over its resource folder like
// the application would for a user who checks, downloads and restarts, and
// writes every reported state as one line "<ms> <phase> <progress>
// <failure>" (ms on the monotonic clock, progress -1 and failure "-" when
// none). It ends with 0 once the
// framework asks it to end for the installer, with 1 on a failure.
#include <QCoreApplication>

#include <chrono>
#include <fstream>
#include <iostream>
#include <string>

#include "platform/network/tls_configuration.h"
#include "platform/update/feed_updater.h"
#include "update/feed_update_provider.h"

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const QStringList arguments = QCoreApplication::arguments();
  if (arguments.size() != 5 || arguments[1] != "--ca" || arguments[3] != "--states") {
    std::cerr << "usage: kelbo-update-host --ca <CA file> --states <file>\n";
    return 64;
  }
  std::ofstream states(arguments[4].toStdString(), std::ios::trunc);
  const platform::resources::ResourceFolder resourceFolder =
      platform::resources::ResourceFolder::main();
  platform::update::FeedUpdaterOptions options;
  options.tls = platform::network::tlsConfiguration(arguments[2].toStdString());
  options.terminate = [] { QCoreApplication::exit(0); };
  update::FeedUpdateProvider provider(
      resourceFolder, platform::update::FeedUpdater::factory(resourceFolder, options));
  provider.setChanged([&](const update::UpdateState& state) {
    const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now().time_since_epoch());
    states << now.count() << ' ' << app_base::rawValue(state.phase) << ' '
           << state.progress.value_or(-1) << ' '
           << (state.failure ? app_base::rawValue(*state.failure) : "-") << std::endl;
    // Each step is taken from the event loop, as a user's click would be.
    QMetaObject::invokeMethod(
        &app,
        [&provider, phase = state.phase] {
          switch (phase) {
            case update::UpdatePhase::available:
              provider.download();
              break;
            case update::UpdatePhase::ready:
              provider.install();
              break;
            case update::UpdatePhase::failed:
            case update::UpdatePhase::current:
              QCoreApplication::exit(1);
              break;
            default:
              break;
          }
        },
        Qt::QueuedConnection);
  });
  provider.start();
  provider.check();
  return QCoreApplication::exec();
}
