// The main window: a standard decorated top-level window titled with the
// product's display name, whose content opens at 820 × 580 and cannot be
// made smaller than 780 × 560. Its frame is kept in the application's
// preferences store under "kelbo.main.v1" (on every move and resize, and
// when it closes) and restored when the window is made again; without a
// usable stored frame it opens centred on the primary screen's available
// area.
//
// Closing only hides it: it is never deleted by a close and its content
// stays; `closed` is announced first. The menu bar is installed by its
// owner. GUI thread only.
#pragma once

#include <QMainWindow>
#include <QTimer>
#include <memory>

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

  // `defaults` may be null: the frame is then neither stored nor restored.
  MainWindow(const QString& title, std::shared_ptr<platform::settings::SettingsFile> defaults,
             QWidget* parent = nullptr);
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
  void centre();

  // The window keeps its name, whatever its content asks.
  const QString title_;
  std::shared_ptr<platform::settings::SettingsFile> defaults_;
  QTimer saveSoon_;
};

}  // namespace startup
