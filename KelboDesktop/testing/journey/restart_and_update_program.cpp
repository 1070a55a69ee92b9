#include "testing/journey/restart_and_update_program.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <sstream>

#include "testing/journey/journey.h"
#include "testing/journey/main_window_places.h"

namespace journey {
namespace {

namespace fs = std::filesystem;

// The account row's drawn pixels against the sidebar's colour.
constexpr int kDrawnAccountRow = 300;
// A pet window's bottom-left corner stays within this of where it was.
constexpr int kPlacementTolerance = 4;
// A drawn pet covers thousands of its window's pixels.
constexpr int kDrawnPet = 2000;
// The popover, like the dock tile, has no window name of its own; it is
// larger than the tile and far smaller than the screen.
constexpr QSize kDockTile{128, 128};
constexpr QSize kLargestPopover{600, 600};
// The update card's surface, and its primary button, a dark pill in the
// card's bottom band, right half.
constexpr QRgb kCardSurface = qRgb(228, 228, 228);
constexpr int kCardTolerance = 6;
constexpr int kDarkChannel = 60;
constexpr int kButtonBand = 60;
constexpr int kButtonPixels = 150;
// The card's corner radius: beside its rounded corners lies what is behind
// the card (the dark desktop, where the popover is cut to its card), which
// the button's search must not take for the button.
constexpr int kCardCorner = 16;

bool near(QRgb a, QRgb b, int tolerance) {
  return std::abs(qRed(a) - qRed(b)) <= tolerance && std::abs(qGreen(a) - qGreen(b)) <= tolerance &&
         std::abs(qBlue(a) - qBlue(b)) <= tolerance;
}

bool dark(QRgb pixel) {
  return qRed(pixel) < kDarkChannel && qGreen(pixel) < kDarkChannel && qBlue(pixel) < kDarkChannel;
}

// The bounding box of the pixels of `area` that `match`, and how many.
std::pair<QRect, int> boundsOf(const QImage& shot, const QRect& area,
                               const std::function<bool(QRgb)>& match) {
  QRect bounds;
  int count = 0;
  const QRect inside = area.intersected(shot.rect());
  for (int y = inside.top(); y <= inside.bottom(); ++y) {
    for (int x = inside.left(); x <= inside.right(); ++x) {
      if (!match(shot.pixel(x, y))) continue;
      bounds |= QRect(x, y, 1, 1);
      ++count;
    }
  }
  return {bounds, count};
}

QString readText(const fs::path& path) {
  QFile file(QString::fromStdString(path.string()));
  return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

}  // namespace

bool runsInstalled(const Journey& journey, pid_t pid) {
  std::error_code error;
  const fs::path executable =
      fs::read_symlink(fs::path("/proc") / std::to_string(pid) / "exe", error);
  return !error && executable == journey.install() / "bin" / "KelboDesktop";
}

std::optional<pid_t> installedProgram(const Journey& journey, std::optional<pid_t> other) {
  std::error_code error;
  for (const auto& entry : fs::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename();
    if (name.empty() || !std::all_of(name.begin(), name.end(), ::isdigit)) continue;
    const pid_t pid = pid_t(std::stoi(name));
    if (pid != other && runsInstalled(journey, pid)) return pid;
  }
  return std::nullopt;
}

QList<QRect> petWindows(const Journey& journey) {
  QList<QRect> pets = journey.windows("Desktop Pet");
  std::sort(pets.begin(), pets.end(),
            [](const QRect& a, const QRect& b) { return a.left() < b.left(); });
  return pets;
}

bool samePetsInPlace(const QList<QRect>& before, const QList<QRect>& now) {
  if (before.size() != now.size()) return false;
  for (qsizetype i = 0; i < before.size(); ++i) {
    const QPoint moved = now[i].bottomLeft() - before[i].bottomLeft();
    if (moved.manhattanLength() > kPlacementTolerance) return false;
  }
  return true;
}

std::string describe(const QList<QRect>& windows) {
  std::ostringstream text;
  for (const QRect& window : windows) {
    text << "[" << window.x() << "," << window.y() << " " << window.width() << "x"
         << window.height() << "]";
  }
  return windows.isEmpty() ? "none" : text.str();
}

bool petsDrawn(const QImage& shot, const QList<QRect>& pets) {
  return std::all_of(pets.begin(), pets.end(), [&](const QRect& pet) {
    return pixelsUnlike(shot, pet, qRgb(0, 0, 0)) > kDrawnPet;
  });
}

int browserOpens(const Journey& journey) {
  const QString log = readText(journey.browserLog());
  return int(log.split('\n').filter(QRegularExpression("^open ")).size());
}

bool signedInShown(const Journey& journey) {
  const QRect window = journey.mainWindow();
  if (!window.isValid()) return false;
  const QRect row = kAccountRow.translated(window.topLeft());
  return pixelsUnlike(journey.screenshot(), row, kPageBackground) > kDrawnAccountRow;
}

void placeMainWindow(Journey& journey) {
  const QRect target(QPoint(0, 0), kMainWindowSize);
  if (journey.mainWindow() == target) return;
  QProcess::execute(
      "xdotool",
      {"search", "--onlyvisible", "--name", "^Kelbo$", "windowmove", "%1", "0", "0", "windowsize",
       "%1", QString::number(kMainWindowSize.width()), QString::number(kMainWindowSize.height())});
  journey.waitUntil([&] { return journey.mainWindow() == target; }, 10s);
}

std::optional<QRect> updateCardButton(const Journey& journey, const QImage& shot) {
  for (const QRect& window : journey.windows("KelboDesktop") + journey.windows("")) {
    if (window.size() == kDockTile || window.width() > kLargestPopover.width() ||
        window.height() > kLargestPopover.height()) {
      continue;
    }
    const QRect card = boundsOf(shot, window, [](QRgb pixel) {
                         return near(pixel, kCardSurface, kCardTolerance);
                       }).first;
    if (card.isEmpty()) continue;
    const QRect band(card.center().x(), card.bottom() - kButtonBand, card.width() / 2 - kCardCorner,
                     kButtonBand);
    const auto [button, pixels] = boundsOf(shot, band, dark);
    if (pixels >= kButtonPixels) return button;
  }
  return std::nullopt;
}

QString configuredBuild(const Journey& journey) {
  const QString text = readText(journey.install() / "share/kelbo/AppConfiguration.json");
  return QJsonDocument::fromJson(text.toUtf8()).object().value("buildNumber").toString();
}

QString bundleVersion(const Journey& journey) {
  static const QRegularExpression version(
      R"(<key>CFBundleVersion</key>\s*<string>([^<]*)</string>)");
  return version.match(readText(journey.install() / "share/kelbo/Info.plist")).captured(1);
}

}  // namespace journey
