// The application's dock tile: one small square window with a pet window's
// behaviour (frameless, translucent, always on top, on every desktop, off
// the taskbar and pager, never taking focus), centred on the bottom edge
// of the primary screen's work area, which it follows. Its owner shows it
// only while a pet is in the dock. It shows its content view when it has
// one, else the application icon. The content view is not owned: whoever
// installs it takes it back.
// display() repaints at once, so a view can count what really reached the
// screen. A click is signalled; a right click shows the menu it was given.
// Where no compositing manager runs, the tile is cut to the silhouette of
// the image its content view says it shows, else of the icon.
// GUI thread only.
#pragma once

#include <QIcon>
#include <QImage>
#include <QMenu>
#include <QPointer>
#include <QWidget>

#include "presentation/pet_panel.h"
#include "presentation/window_silhouette.h"

namespace presentation {

class DockTile : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kSide = 128;

  explicit DockTile(QIcon icon = QIcon());
  ~DockTile() override;

  const QIcon& icon() const { return icon_; }
  QWidget* contentView() const { return contentView_; }
  // Shows `view` filling the tile; null shows the icon again. The view
  // shown before is hidden and handed back without a parent.
  void setContentView(QWidget* view);
  // Repaints the tile and its content now (when the tile is shown).
  void display();
  // The picture the content view shows, filling the tile (premultiplied
  // ARGB32); null while it shows the icon. The tile's shape follows it.
  void setShownImage(const QImage& image);
  // Not owned; null for none.
  void setMenu(QMenu* menu) { menu_ = menu; }
  // Moves the tile to the bottom centre of the primary screen's work area.
  void place();
  // Where the tile stands in a screen's work `area`.
  static QRect frameIn(const QRect& area);

 signals:
  void clicked();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  QIcon icon_;
  QPointer<QWidget> contentView_;
  QPointer<QMenu> menu_;
  PetPanel panel_;
  QImage shownImage_;
  QImage iconImage_;
  WindowSilhouette silhouette_{[this] { return windowHandle(); }, [this] { traceShown(); }};

  // Shapes the tile to what it shows.
  void traceShown();
};

}  // namespace presentation
