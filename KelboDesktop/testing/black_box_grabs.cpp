/*
 * Grabs the screen repeatedly and judges the pixels, in two ways. BlackBoxGrabs works out once
 * which pixels lie outside each window's shape, then counts the black ones there from a timer on
 * the event loop. ScreenWatch runs watch on its own thread, which passes each changed grab to
 * look; look turns it into maps of black and desktop pixels and adds its findings to tally_. That
 * tally belongs to the thread until stop has joined it.
 */
#include "testing/black_box_grabs.h"

#include <xcb/xcb.h>

#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>

#include <algorithm>
#include <cstdlib>

#include "testing/window_manager.h"

namespace testing_support {
namespace {

// The window's bounding region as the server holds it, grown by a pixel
// every way: the antialiased edge of what it shows may be dark.
QRegion shapeWithItsEdge(const QWindow& window) {
  // Adding to a region merges overlaps, so the grown rectangles may touch or cover each other
  // without any pixel counting twice.
  QRegion shape;
  for (const QRect& r : x11::boundingRectangles(static_cast<uint32_t>(window.winId()))) {
    shape += r.adjusted(-1, -1, 1, 1);
  }
  return shape;
}

// The brightest channel decides: (23, 23, 23) is black, (0, 0, 24) is not.
bool isBlack(QRgb pixel) { return std::max({qRed(pixel), qGreen(pixel), qBlue(pixel)}) < 24; }

// Needs an image of 32-bit pixels and a region that lies inside it, as nothing here checks bounds.
// QRect's bottom and right are inclusive, hence the <= in both loops.
int64_t blackIn(const QImage& image, const QRegion& region) {
  int64_t black = 0;
  for (const QRect& r : region) {
    for (int y = r.top(); y <= r.bottom(); ++y) {
      const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
      for (int x = r.left(); x <= r.right(); ++x) black += isBlack(line[x]) ? 1 : 0;
    }
  }
  return black;
}

// The pet's outline runs straight for at most 43 pixels.
constexpr int kLongestStraightOutline = 60;

// The three channel differences are summed: (100, 100, 100) matches (103, 104, 104) with 11, but
// not (104, 104, 104) with 12.
bool alike(QRgb a, QRgb b) {
  return std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) +
             std::abs(qBlue(a) - qBlue(b)) <
         12;
}

// A grab's pixels, one byte each, row by row.
struct PixelMap {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> set;
  bool at(int x, int y) const { return set[static_cast<size_t>(y) * width + x] != 0; }
};

// Where `grab` shows what `kind` says of a pixel.
template <typename Kind>
PixelMap pixelsOf(const QImage& grab, Kind kind) {
  PixelMap map{grab.width(), grab.height(), {}};
  map.set.reserve(static_cast<size_t>(map.width) * map.height);
  for (int y = 0; y < map.height; ++y) {
    const auto* line = reinterpret_cast<const QRgb*>(grab.constScanLine(y));
    for (int x = 0; x < map.width; ++x) map.set.push_back(kind(line[x]) ? 1 : 0);
  }
  return map;
}

// The black pixels with nothing within two pixels but black and the
// desktop.
std::vector<QPoint> strayBlack(const PixelMap& black, const PixelMap& desktop) {
  std::vector<QPoint> stray;
  for (int y = 0; y < black.height; ++y) {
    for (int x = 0; x < black.width; ++x) {
      if (!black.at(x, y)) continue;
      bool alone = true;
      // Searches the 5 by 5 square around the pixel, clipped to the grab; one pixel that is
      // neither black nor desktop clears it and ends both loops.
      for (int row = std::max(0, y - 2); alone && row <= std::min(black.height - 1, y + 2); ++row) {
        for (int column = std::max(0, x - 2); column <= std::min(black.width - 1, x + 2);
             ++column) {
          if (!black.at(column, row) && !desktop.at(column, row)) {
            alone = false;
            break;
          }
        }
      }
      if (alone) stray.emplace_back(x, y);
    }
  }
  return stray;
}

// The longest straight line along which the pet meets the desktop, in a
// row or a column, the pet on one side all along it.
int longestStraightEdge(const PixelMap& desktop) {
  int longest = 0;
  for (int x = 0; x + 1 < desktop.width; ++x) {
    for (int y = 0, petLeft = 0, petRight = 0; y < desktop.height; ++y) {
      const bool here = desktop.at(x, y), right = desktop.at(x + 1, y);
      // Each counter is the length of the current run of rows with pet on one side and desktop on
      // the other; any other row resets it. An edge of 61 unbroken rows gives 61, just over
      // kLongestStraightOutline.
      petLeft = !here && right ? petLeft + 1 : 0;
      petRight = here && !right ? petRight + 1 : 0;
      longest = std::max({longest, petLeft, petRight});
    }
  }
  for (int y = 0; y + 1 < desktop.height; ++y) {
    for (int x = 0, petAbove = 0, petBelow = 0; x < desktop.width; ++x) {
      const bool here = desktop.at(x, y), below = desktop.at(x, y + 1);
      petAbove = !here && below ? petAbove + 1 : 0;
      petBelow = here && !below ? petBelow + 1 : 0;
      longest = std::max({longest, petAbove, petBelow});
    }
  }
  return longest;
}

// The pixels other than the desktop on the outermost ones of `window`.
std::vector<QPoint> onTheRim(const PixelMap& desktop, const QRect& window) {
  std::vector<QPoint> rim;
  const QRect grabbed(0, 0, desktop.width, desktop.height);
  const auto look = [&](int x, int y) {
    // The window may reach beyond the grabbed area, and reading the map there would go out of
    // bounds.
    if (grabbed.contains(x, y) && !desktop.at(x, y)) rim.emplace_back(x, y);
  };
  for (int x = window.left(); x <= window.right(); ++x) {
    look(x, window.top());
    look(x, window.bottom());
  }
  // The corners were already visited with the top and bottom rows, so the sides leave them out.
  for (int y = window.top() + 1; y < window.bottom(); ++y) {
    look(window.left(), y);
    look(window.right(), y);
  }
  return rim;
}

// `grab` with `pixels` in red, for a person to find them.
QImage markedRed(const QImage& grab, const std::vector<QPoint>& pixels) {
  QImage marked = grab.copy();
  for (const QPoint p : pixels) marked.setPixel(p, qRgb(255, 0, 0));
  return marked;
}

}  // namespace

BlackBoxGrabs::BlackBoxGrabs(const std::vector<const QWindow*>& windows) {
  // area_ must be complete before the second loop, which places every window relative to its top
  // left corner.
  for (const QWindow* window : windows) area_ |= window->geometry();
  for (const QWindow* window : windows) {
    const QRect rect = window->geometry().translated(-area_.topLeft());
    Watched watched;
    // The shape is in the window's own coordinates and is moved to the area's; the intersection
    // trims the extra pixel where it passes the window's edge.
    watched.outside =
        QRegion(rect) - shapeWithItsEdge(*window).translated(rect.topLeft()).intersected(rect);
    for (const QRect& r : watched.outside) watched.pixels += int64_t{r.width()} * r.height();
    watched_.push_back(watched);
  }
  QObject::connect(&timer_, &QTimer::timeout, [this] { grab(); });
  // A zero interval fires whenever the event loop has no other events left to handle.
  timer_.start(0);
}

void BlackBoxGrabs::grab() {
  const QImage image = QGuiApplication::primaryScreen()
                           ->grabWindow(0, area_.x(), area_.y(), area_.width(), area_.height())
                           .toImage()
                           .convertToFormat(QImage::Format_RGB32);
  ++grabs_;
  for (const Watched& watched : watched_) {
    // Fifty times the black count against the total is the 2 % limit: of 10,000 pixels, 200 black
    // ones pass and 201 do not. A window with nothing outside its shape compares 0 with 0 and
    // never counts.
    if (blackIn(image, watched.outside) * 50 > watched.pixels) {
      ++blackGrabs_;
      if (firstBlack_.isNull()) firstBlack_ = image;
      // Leaves at the first black window, so a grab counts once however many windows are black in
      // it.
      return;
    }
  }
}

// The thread starts inside the initializer list, so thread_ has to stay the last member declared:
// the flags and tally_ must exist before watch touches them.
ScreenWatch::ScreenWatch(const QRect& area, uint32_t window, bool shaped)
    : area_(area), window_(window), shaped_(shaped), thread_([this] { watch(); }) {}

ScreenWatch::~ScreenWatch() { stop(); }

ScreenWatch::Tally ScreenWatch::stop() {
  done_ = true;
  // The join makes reading tally_ without a lock sound, and the joinable test lets the destructor
  // call this again after an explicit stop.
  if (thread_.joinable()) thread_.join();
  return tally_;
}

void ScreenWatch::watch() {
  xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
  QImage last;
  bool answered = true;
  // One grab at least, however late the thread starts on a busy machine.
  do {
    // All three requests are queued before any reply is awaited, and the release goes out with
    // them, so place, size and image describe one moment while the server is held only briefly.
    xcb_grab_server(connection);
    // Translating the window's origin gives its place on the root; the geometry reply's own
    // position is relative to the parent, which may be a window manager's frame.
    const auto placeAsked = xcb_translate_coordinates(connection, window_, root, 0, 0);
    const auto sizeAsked = xcb_get_geometry(connection, window_);
    const auto imageAsked =
        xcb_get_image(connection, XCB_IMAGE_FORMAT_Z_PIXMAP, root, static_cast<int16_t>(area_.x()),
                      static_cast<int16_t>(area_.y()), static_cast<uint16_t>(area_.width()),
                      static_cast<uint16_t>(area_.height()), ~0u);
    xcb_ungrab_server(connection);
    xcb_flush(connection);
    auto* place = xcb_translate_coordinates_reply(connection, placeAsked, nullptr);
    auto* size = xcb_get_geometry_reply(connection, sizeAsked, nullptr);
    auto* image = xcb_get_image_reply(connection, imageAsked, nullptr);
    // A missing reply, as when the window is gone, ends the loop once the other replies are freed.
    answered = place != nullptr && size != nullptr && image != nullptr;
    // Only four bytes per pixel without row padding fits the QImage below; other replies are
    // skipped and not counted.
    if (answered && xcb_get_image_data_length(image) == area_.width() * area_.height() * 4) {
      // This image only borrows the reply's memory, so whatever is kept past the free below must
      // be a deep copy, as last is.
      const QImage grab(xcb_get_image_data(image), area_.width(), area_.height(), area_.width() * 4,
                        QImage::Format_RGB32);
      ++tally_.grabs;
      ++taken_;
      if (grab != last) {
        last = grab.copy();
        look(last,
             QRect(place->dst_x - area_.x(), place->dst_y - area_.y(), size->width, size->height));
      }
    }
    std::free(place);
    std::free(size);
    std::free(image);
  } while (answered && !done_ && !xcb_connection_has_error(connection));
  xcb_disconnect(connection);
}

void ScreenWatch::look(const QImage& grab, const QRect& window) {
  const QRgb ground = grab.pixel(0, 0);
  const PixelMap desktop = pixelsOf(grab, [&](QRgb c) { return alike(c, ground); });
  const std::vector<QPoint> stray = strayBlack(pixelsOf(grab, isBlack), desktop);
  const std::vector<QPoint> rim = shaped_ ? onTheRim(desktop, window) : std::vector<QPoint>{};
  const bool cut = !rim.empty() || longestStraightEdge(desktop) > kLongestStraightOutline;
  // One grab can add to both counts, so their sum may exceed the number of bad grabs.
  tally_.black += stray.empty() ? 0 : 1;
  tally_.cut += cut ? 1 : 0;
  if ((cut || !stray.empty()) && tally_.badGrabs.size() < 4) {
    std::vector<QPoint> marked = stray;
    marked.insert(marked.end(), rim.begin(), rim.end());
    // Only stray and rim pixels are marked; a grab that is bad for its straight edge alone is kept
    // without red.
    tally_.badGrabs.push_back(markedRed(grab, marked));
  }
}

}  // namespace testing_support
