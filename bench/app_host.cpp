// The program as the application benchmarks start it: the process entry's
// work (malloc arenas, surface format, application object, application controller, SIGINT and
// SIGTERM into the staged termination) over the composition of
// app_composition.h, so that it signs in against a local service. It
// reports on standard output, one line each:
//   signed-in                       the account and its desktop are loaded
//   home                            with --home, the main window shows Home
//   main-closed                     with --main-closed, the main window closed
//   playing <n>                     n of the pets asked for show frames
//   other <x> <y> <width> <height>  another window on the screen, once all play
//   window <x> <y> <width> <height> a pet window on the screen, after those
//   frames <due> <shown>            each second with --frames, from when all
//                                   play (see app_frame_ledger.h)
//   causes[\t<count>\t<cause>]...   after each frames line, the frames
//                                   dropped so far by cause (app_drop_causes.h)
//   heap <in use> <free> <mapped>   with --heap, once, that many seconds
//                                   after all play: malloc's bytes in use,
//                                   free but held in arenas, mapped apart
//   step <seconds> <name>           each step of the launch as it is first
//                                   seen (steady clock; polled every 5 ms
//                                   after the first two), up to the first
//                                   pet's first frame
//
//   app_host --origin <url> --authority <ca.pem> --resources <folder>
//            [--credentials <file>] [--pets <n> [--restored]] [--frames]
//            [--heap <seconds>] [--home | --main-closed]
//            [--resized-from <points>]
//
// --pets starts the first n pets of the account, or with --restored waits
// for the launch to bring them back from the saved layout; --credentials
// holds the record the launch finds in the vault as a signed-in user's;
// the launch shows the main window: --home brings it to the front on the
// home page once signed in, --main-closed closes it as its user would.
// --resized-from makes every pet that size once all play, then its own size
// again, as a user trying sizes does, before the windows are reported.
#include <malloc.h>
#include <unistd.h>

#include <QApplication>
#include <QSslConfiguration>
#include <QTimer>
#include <QWindow>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "app-base/process_end.h"
#include "app_composition.h"
#include "app_frame_ledger.h"
#include "app_pet_steps.h"
#include "companions/companion_instance.h"
#include "platform/async-core/utility_pool.h"
#include "platform/network/tls_configuration.h"
#include "startup/gl_driver_ahead.h"
#include "startup/process_setup.h"

namespace {

struct Arguments {
  app_bench::ServiceAddress service;
  std::filesystem::path resources;
  std::filesystem::path credentials;
  size_t pets = 0;
  bool restored = false;
  bool frames = false;
  std::optional<double> heap;
  bool home = false;
  bool mainClosed = false;
  std::optional<double> resizedFrom;
};

Arguments parse(int argc, char** argv) {
  Arguments arguments;
  for (int i = 1; i < argc; ++i) {
    const std::string name = argv[i];
    const auto value = [&]() -> std::string {
      if (i + 1 >= argc) {
        std::cerr << name << " needs a value\n";
        std::exit(2);
      }
      return argv[++i];
    };
    if (name == "--origin") {
      arguments.service.origin = value();
    } else if (name == "--authority") {
      arguments.service.authority = value();
    } else if (name == "--resources") {
      arguments.resources = value();
    } else if (name == "--credentials") {
      arguments.credentials = value();
    } else if (name == "--pets") {
      arguments.pets = std::stoul(value());
    } else if (name == "--restored") {
      arguments.restored = true;
    } else if (name == "--frames") {
      arguments.frames = true;
    } else if (name == "--heap") {
      arguments.heap = std::stod(value());
    } else if (name == "--home") {
      arguments.home = true;
    } else if (name == "--main-closed") {
      arguments.mainClosed = true;
    } else if (name == "--resized-from") {
      arguments.resizedFrom = std::stod(value());
    } else {
      std::cerr << "unknown argument " << name << "\n";
      std::exit(2);
    }
  }
  if (arguments.service.origin.empty() || arguments.resources.empty()) {
    std::cerr << "usage: app_host --origin <url> --authority <ca.pem> --resources <folder> "
                 "[--credentials <file>] [--pets <n> [--restored]] [--frames] [--heap <seconds>] "
                 "[--home | --main-closed] [--resized-from <points>]\n";
    std::exit(2);
  }
  return arguments;
}

void report(const std::string& line) {
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

// Follows the launch: reports the sign-in, starts the pets asked for and
// reports them playing, then (with --frames) their frames each second.
// The steady clock's time, for a "step" line.
void reportStep(const std::string& name) {
  report("step " +
         std::to_string(
             std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
                 .count()) +
         " " + name);
}

class Progress : public QObject {
 public:
  Progress(startup::AppController& appController, const Arguments& arguments,
           app_bench::DropCauses& causes)
      : appController_(appController),
        causes_(causes),
        wanted_(arguments.pets),
        restored_(arguments.restored),
        frames_(arguments.frames),
        heap_(arguments.heap),
        home_(arguments.home),
        mainClosed_(arguments.mainClosed),
        resizedFrom_(arguments.resizedFrom) {
    connect(&poll_, &QTimer::timeout, this, [this] { step(); });
    poll_.start(5);
  }

 private:
  void step() {
    startup::AppServices* services = appController_.services();
    if (!services) return;
    if (std::exchange(composed_, true) == false) reportStep("services composed");
    steps_.look(*services, pets_);
    if (!signedIn_) {
      if (!app_bench::signedIn(*services)) return;
      signedIn_ = true;
      report("signed-in");
      if (home_) {
        appController_.showMain();
        report("home");
      }
      if (mainClosed_) {
        for (QWidget* window : QApplication::topLevelWidgets()) {
          if (window->inherits("startup::MainWindow")) window->close();
        }
        report("main-closed");
      }
      pets_ = app_bench::firstPets(*services, wanted_);
      if (!restored_) app_bench::startPets(appController_, pets_);
      if (pets_.empty()) return poll_.stop();
    }
    const size_t playing = app_bench::playingPets(*services, pets_);
    if (playing > playing_) report("playing " + std::to_string(playing_ = playing));
    if (playing < pets_.size() || !resized(*services)) return;
    poll_.stop();
    reportWindows();
    if (heap_) {
      QTimer::singleShot(static_cast<int>(*heap_ * 1000), this, [] {
        const struct mallinfo2 heap = mallinfo2();
        report("heap " + std::to_string(heap.uordblks) + " " + std::to_string(heap.fordblks) + " " +
               std::to_string(heap.hblkhd));
      });
    }
    if (!frames_) return;
    ledger_ = std::make_unique<app_bench::FrameLedger>(*services, pets_, &causes_);
    connect(&framesReport_, &QTimer::timeout, this, [this] {
      const auto count = ledger_->count();
      report("frames " + std::to_string(count.due) + " " + std::to_string(count.shown));
      std::string causes = "causes";
      for (const auto& [cause, frames] : causes_.counts())
        causes += "\t" + std::to_string(frames) + "\t" + cause;
      report(causes);
    });
    framesReport_.start(1000);
  }

  // Whether every pet has been made --resized-from's size and its own
  // again; makes them the next size once their windows have the last.
  bool resized(startup::AppServices& services) {
    if (!resizedFrom_) return true;
    if (!sizes_) {
      sizes_.emplace();
      for (const bool own : {false, true}) {
        for (const int64_t pet : pets_) {
          const double size = services.companions().instance(pet)->preferences().saved().size;
          sizes_->emplace_back(pet, own ? size : *resizedFrom_);
        }
      }
    }
    const auto settled = [&](int64_t pet) {
      companions::CompanionController* controller = app_bench::controllerOf(services, pet);
      return controller && !controller->pendingSize() && !controller->petView()->sizePending();
    };
    if (!std::ranges::all_of(pets_, settled)) return false;
    if (sizes_->empty()) return true;
    // Each pet's next size, all pets at once.
    for (size_t i = 0; i < pets_.size(); ++i) {
      const auto [pet, size] = sizes_->front();
      sizes_->erase(sizes_->begin());
      companions::PetSizeEditor& editor = services.companions().instance(pet)->sizeEditor();
      editor.preview(size);
      editor.commit();
    }
    return false;
  }

  // The program's other windows first, then its pets'.
  static void reportWindows() {
    for (const bool pets : {false, true}) {
      for (QWindow* window : QGuiApplication::topLevelWindows()) {
        if (!window->isVisible() || window->inherits("presentation::PetView") != pets) continue;
        const QRect area = window->frameGeometry();
        std::ostringstream line;
        line << (pets ? "window " : "other ") << area.x() << " " << area.y() << " " << area.width()
             << " " << area.height();
        report(line.str());
      }
    }
  }

  startup::AppController& appController_;
  // Outlives the renderers, which report their ticks to it.
  app_bench::DropCauses& causes_;
  const size_t wanted_;
  const bool restored_;
  const bool frames_;
  const std::optional<double> heap_;
  const bool home_;
  const bool mainClosed_;
  const std::optional<double> resizedFrom_;
  // The sizes each pet is yet to be made, in turn.
  std::optional<std::vector<std::pair<int64_t, double>>> sizes_;
  bool signedIn_ = false;
  QTimer poll_;
  QTimer framesReport_;
  std::vector<int64_t> pets_;
  bool composed_ = false;
  app_bench::PetSteps steps_{reportStep};
  size_t playing_ = 0;
  std::unique_ptr<app_bench::FrameLedger> ledger_;
};

std::string readFile(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    std::cerr << "cannot read " << path << "\n";
    std::exit(2);
  }
  return std::string(std::istreambuf_iterator<char>(file), {});
}

int run(int argc, char** argv) {
  reportStep("main entered");
  const Arguments arguments = parse(argc, argv);
  startup::tuneMalloc();
  startup::rasterizeOnTheDrawingThread();
  const int signalFd = startup::blockTerminationSignals();
  startup::setPetSurfaceFormat();
  app_bench::TimedApplication app(argc, argv);
  reportStep("application object made");
  // As the process entry of a development build does.
  platform::network::readSystemStoreAhead();
  startup::loadGlDriverAhead();

  app_bench::DropCauses causes(app);
  auto vault = std::make_shared<account::VolatileCredentialVault>();
  if (!arguments.credentials.empty()) {
    vault->write(readFile(arguments.credentials));
  }
  auto appController = std::make_unique<startup::AppController>(
      app_bench::composition(arguments.service, arguments.resources, vault));
  // The program's default trust, which the home page's posters and preview
  // movies are read with, trusts the service as a development build would;
  // set once the launch has composed the program, which waits for the
  // system's store first.
  QTimer::singleShot(0, [] {
    QSslConfiguration::setDefaultConfiguration(platform::network::defaultTLSConfiguration());
  });
  auto quitRequests = startup::watchTerminationSignals(
      signalFd, [&appController] { appController->termination().request(); });
  auto progress = std::make_unique<Progress>(*appController, arguments, causes);

  const int code = QApplication::exec();
  progress.reset();
  quitRequests.reset();
  appController.reset();
  platform::async::utilityPool().drain();
  if (signalFd >= 0) close(signalFd);
  return code;
}

}  // namespace

// As the program's entry ends.
int main(int argc, char** argv) { app_base::endProcess(run(argc, argv)); }
