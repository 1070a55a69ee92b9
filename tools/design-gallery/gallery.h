// The design gallery: one window that shows every control of the design kit
// in each of its states, in labelled cells grouped by kind, over the
// window's canvas. Hovered and pressed cells get the very pointer events a
// user's pointer would send.
//
// GUI thread only.
#pragma once

#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

namespace gallery {

struct Cell {
  QString name;
  QPointer<QWidget> frame;
};

class GalleryWindow : public QWidget {
  Q_OBJECT

 public:
  explicit GalleryWindow(QWidget* parent = nullptr);

  const QList<Cell>& cells() const { return cells_; }
  // Makes the cells; call once the window's environment is installed, so
  // that they read its texts.
  void build();
  // Sends the hover and press events of the cells that show those states;
  // call once the window is shown.
  void applyPointerStates();
  // Starts the content-change flash, whose first frame a screenshot taken
  // right after shows.
  void flash();
  // The cells' names and rectangles, in points, relative to the window
  // (or to the screen when `global`).
  QByteArray layoutJson(bool global) const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QWidget* addCell(QWidget* section, const QString& name, QWidget* control, int span = 1);
  QWidget* addSection(const QString& title, int columns);
  void buildBrand();
  void buildSurfacesAndActions();
  void buildPages();
  void buildStatus();
  void buildSignIn();
  void buildNavigation();
  void buildLabelsAndBadges();

  QList<Cell> cells_;
  QList<QPointer<QWidget>> hovered_;
  QList<QPointer<QWidget>> pressed_;
  QList<QPointer<QWidget>> flashing_;
  QWidget* column_;
  int flashes_ = 0;
};

}  // namespace gallery
