// The main window: a standard decorated top-level window titled with the
// product's display name, whose content opens at 820 × 580 and cannot be
// made smaller than 780 × 560 (a tiling window manager may still make it
// so: its pages then scroll to what they cannot fit). Its frame is kept
// in the application's preferences store under "kelbo.main.v1" (on every
// move and resize, and when it closes) and restored when the window is
// made again; without a usable stored frame it opens at firstPlacement in
// the primary screen's available area (shorter only where that keeps it
// clear of the place it was asked to leave free).
//
// Closing only hides it: it is never deleted by a close and its content
// stays; `closed` is announced first. The menu bar is installed by its
// owner. GUI thread only.
#pragma once

#include <QMainWindow>
#include <QTimer>
#include <memory>
#include <optional>

namespace platform::settings {
class SettingsFile;
}

namespace startup {

class MainWindow : public QMainWindow {
  Q_OBJECT

 public:
  static constexpr const char* kFrameKey = "kelbo.main.v1";
  static constexpr QSize kContentSize{820, 580};
  static constexpr QSize kMinimumSize{780, 560};
  // What a window manager's decorations may add to the height before they
  // are known.
  static constexpr int kFrameAllowance = 40;

  // The window's first geometry in a screen's available `area`: centred at
  // its opening size, unless its frame would then reach `keepClear`. Then
  // it is centred in the room above that place, made shorter as far as
  // needed but no shorter than its minimum (and put at the top of an area
  // too short even for that).
  static QRect firstPlacement(const QRect& area, const std::optional<QRect>& keepClear);

  // `defaults` may be null: the frame is then neither stored nor restored.
  // `keepClear` is a place at the foot of the screen's available area that
  // the first placement stays above, if any.
  MainWindow(const QString& title, std::shared_ptr<platform::settings::SettingsFile> defaults,
             std::optional<QRect> keepClear = std::nullopt, QWidget* parent = nullptr);
  ~MainWindow() override;

  // Shows the window (back from minimised, keeping it maximised or full
  // screen), raises it and asks for the focus.
  void showAndActivate();
  // Stores the frame now.
  void saveFrame();

 signals:
  // The user (or the window system) closed the window; it is hidden next.
  void closed();

 protected:
  void changeEvent(QEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void moveEvent(QMoveEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  bool restoreFrame();
  void placeFirst(const std::optional<QRect>& keepClear);

  // The window keeps its name, whatever its content asks.
  const QString title_;
  std::shared_ptr<platform::settings::SettingsFile> defaults_;
  QTimer saveSoon_;
};

}  // namespace startup
