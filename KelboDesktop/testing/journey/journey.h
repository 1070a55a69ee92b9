// One user's whole journey with the installed program, as that user meets
// it: a desktop of its own (Xvfb, a private D-Bus session with an unlocked
// keyring, a private PulseAudio with a null sink, HOME and the XDG folders
// in a temporary folder, the scripted browser as the https handler), the
// local service in this process on the development build's origin, and the
// development build installed self-contained in the temporary folder.
//
// `Journey::instance()` is made by the test program's main before the first
// step and lives until the program ends; the steps run in order on the main
// thread and share it, each leaving the program as the next step expects.
#pragma once

#include <QImage>
#include <QJsonObject>
#include <QList>
#include <QPoint>
#include <QRect>
#include <QString>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "local_service.h"

namespace journey {

using namespace std::chrono_literals;

// The main window is resized to this on every start, so that the offsets
// of the controls in it are the same on every run.
inline constexpr QSize kMainWindowSize{1100, 900};

class Journey {
 public:
  static Journey& instance();

  // The local service: scripted faults, its request log, the collector.
  local_service::Service& service();

  // The temporary home, the install folder (bin/KelboDesktop there), and
  // the folder where screenshots and logs are kept for a failed run.
  std::filesystem::path home() const;
  std::filesystem::path install() const;
  std::filesystem::path artifacts() const;

  // Starts the installed program and waits until its main window is
  // mapped, then resizes it to kMainWindowSize. Fails the test when it does
  // not show within 30 s.
  void startProgram();
  // Sends `signal` and waits for the program to end; its exit status, or
  // nullopt when it did not end within `timeout` (it is killed then). The
  // program is the started process or, after it relaunched itself, the
  // process running the installed bin/KelboDesktop; a signal's end is
  // reported as 128 + the signal's number.
  std::optional<int> endProgram(int signal = SIGTERM, std::chrono::milliseconds timeout = 30s);
  bool programRunning() const;
  // Everything the program wrote on standard error (and output) so far,
  // over all its starts; kept as artifacts()/program.log.
  QString programLog() const;

  // The whole screen as the X server has it now.
  QImage screenshot() const;
  // Saves a screenshot as artifacts()/<name>.png and returns its path.
  std::filesystem::path saveScreenshot(const QString& name) const;
  // The visible top-level windows whose title is `title`, in screen
  // coordinates: "Kelbo" is the main window, "Desktop Pet" a pet.
  QList<QRect> windows(const QString& title) const;
  QRect mainWindow() const;

  // Input through the X server, as a user's mouse and keyboard.
  void click(QPoint screenPoint, int button = 1);
  // A point given relative to the main window's top-left corner.
  void clickInMainWindow(QPoint offset, int button = 1);
  void drag(QPoint from, QPoint to);
  // xdotool key names, e.g. "ctrl+q", "Escape".
  void key(const QString& keys);

  // Runs the event loop until `condition` holds; false after `timeout`.
  bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout);

  // The loudest sample the null sink played since the last call (0 to
  // 32767), read from its monitor.
  int loudestSampleSinceLastCall();

  // The scripted browser's plan (JSON, see tools/scripted-browser; it
  // chooses the demo account until a step rewrites it) and its log of the
  // URLs it was asked to open.
  std::filesystem::path browserPlan() const;
  std::filesystem::path browserLog() const;

  // The analytics events the service's collector received so far, in the
  // order they arrived: the event's name ("desktop_companion_start_result"),
  // its parameters ("character_id", "session_id", ...) and its time.
  struct CollectedEvent {
    QString name;
    QJsonObject parameters;
    // When the program recorded it, in milliseconds since the epoch.
    qint64 recordedAt = 0;
  };
  QList<CollectedEvent> collectedEvents() const;
  // Whether the collector received the event `name` whose parameter
  // "character_id" is `pet` (any pet when empty).
  bool collected(const QString& name, const QString& pet = {}) const;

  // Ends the program if it runs, then the service and the display. Called
  // by the test program's main after the last step.
  void finish();

 private:
  Journey();
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// How many pixels of `area` in `image` differ from `background` by more
// than a small tolerance: a drawn window or pet has many.
int pixelsUnlike(const QImage& image, const QRect& area, QRgb background);
// Whether two images of the same area differ in more than `pixels` pixels.
bool differ(const QImage& a, const QImage& b, int pixels = 50);

// A pet window holds a drawn pet of about 180x170 pixels.
inline constexpr int kDrawnPetPixels = 3000;
inline constexpr auto kPlaybackShotInterval = 500ms;
// Shoots the screen `shots` times, kPlaybackShotInterval apart, and counts
// for each pet window how many shots differed from the one before (the
// clips last a second, so a playing pet changes between most shots); each
// shot must show every pet drawn. `eachShot` runs after every shot.
std::vector<int> watchPets(Journey& journey, const QList<QRect>& pets, int shots,
                           const std::function<void()>& eachShot = {});

}  // namespace journey
