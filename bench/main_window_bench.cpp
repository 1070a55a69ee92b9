// The first opening of the main window: from showMain, which builds the
// window, its menu bar and the sign-in page, until the window has painted;
// against a plain 820 × 580 window shown and painted in the same run. Both
// on an X display (a private Xvfb when none is set), over the program's own
// composed services in a private home. Target: within 3 times the plain
// window.
#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QMainWindow>
#include <QTemporaryDir>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <vector>

#include "account/credential_vault.h"
#include "build_paths.h"
#include "design/ui_environment.h"
#include "figure.h"
#include "main-window/shell_state.h"
#include "median_time.h"
#include "private_display.h"
#include "startup/app_services.h"
#include "startup/app_windowing.h"

namespace {

// Notes the first paint of any widget of a window: the frame that shows
// the window's content.
class PaintWatch : public QObject {
 public:
  QWidget* window = nullptr;
  bool painted = false;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Paint && window) {
      auto* widget = qobject_cast<QWidget*>(watched);
      if (widget && widget->window() == window) painted = true;
    }
    return QObject::eventFilter(watched, event);
  }
};

// Milliseconds from `show` until a widget of `window()` has painted.
double timeUntilPainted(const std::function<void()>& show,
                        const std::function<QWidget*()>& window) {
  PaintWatch watch;
  qApp->installEventFilter(&watch);
  QElapsedTimer timer;
  timer.start();
  show();
  watch.window = window();
  while (!watch.painted && timer.elapsed() < 10'000) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  }
  const double elapsed = timer.nsecsElapsed() / 1e6;
  qApp->removeEventFilter(&watch);
  return elapsed;
}

}  // namespace

int main(int argc, char** argv) {
  ensureDesktopSession(argv, "KELBO_MAIN_WINDOW_BENCH_DISPLAY");
  QTemporaryDir home;
  qputenv("XDG_CONFIG_HOME", (home.path() + "/config").toUtf8());
  qputenv("XDG_DATA_HOME", (home.path() + "/data").toUtf8());
  QApplication app(argc, argv);
  design::Accessibility::shared().setSettings({.reduceMotion = true});

  startup::AppServicesEnvironment environment;
  environment.resourceFolder =
      platform::resources::ResourceFolder::withResources(std::filesystem::path(KELBO_RESOURCE_DIR));
  environment.applicationSupport = std::filesystem::path(home.path().toStdString()) / "data";
  environment.legacyIsRunning = [](const std::string&) { return false; };
  environment.preferredLanguages = [] { return std::vector<std::string>{"en"}; };
  environment.infrastructure.vault = std::make_shared<account::VolatileCredentialVault>();
  startup::AppServices services({}, environment);

  constexpr int kRuns = 9;
  std::vector<double> plain;
  std::vector<double> main;
  for (int run = 0; run < kRuns; ++run) {
    {
      QMainWindow window;
      window.resize(820, 580);
      plain.push_back(timeUntilPainted([&] { window.show(); }, [&] { return &window; }));
    }
    {
      main_window::ShellState state;
      startup::AppWindowing windowing(
          startup::WindowingServices{
              services.options(), services.strings(), services.infrastructure(), services.account(),
              services.preferences(), services.defaultSize(), services.companions(),
              services.desktop(), services.works(), services.updates(), state, nullptr, nullptr},
          {});
      windowing.createMenu();
      main.push_back(
          timeUntilPainted([&] { windowing.showMain(); }, [&] { return windowing.mainWindow(); }));
    }
    QCoreApplication::processEvents();
  }
  const double first = medianOf(main);
  const double baseline = medianOf(plain);
  std::printf(
      "first showMain until painted %.2f ms, plain 820x580 window %.2f ms, ratio %.2f "
      "(target: within 3)\n",
      first, baseline, first / baseline);
  print_figure("main_window.first_show", first, "plain_window.show", baseline, "ms");
  return 0;
}
