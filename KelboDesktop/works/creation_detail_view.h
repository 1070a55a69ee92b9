// The sheet of one creation: a header with its title (its name verbatim,
// or the myCreations text; at most 2 lines) and a close button ("xmark",
// tooltip close, Escape), and the creation's artwork below in a square of
// side max(1, min(440, width − 72, height − 144)) of the size it is shown
// over, inset 24 beside and below. Its natural size is that side plus 48
// wide. The close button and Escape call the owner's close action.
//
// A widget; GUI thread only. Follows the reduce-motion setting.
#pragma once

#include <QAbstractButton>
#include <QSizeF>
#include <QWidget>

#include <functional>

#include "design/controls/accessible_control.h"
#include "design/controls/navigation_press.h"
#include "works/works_records.h"
#include "works/works_view_context.h"

namespace design {
class LimitedText;
}  // namespace design

namespace works {

class CreationArtwork;

// A button showing a symbol, dimmed while pressed.
class SymbolButton : public QAbstractButton, public design::AccessibleControl {
  Q_OBJECT

 public:
  SymbolButton(const char* symbol, qreal side, QWidget* parent = nullptr);

  QSize sizeHint() const override;
  QString accessibleText() const override { return toolTip(); }
  QAccessible::Role accessibleRole() const override { return QAccessible::Button; }

 protected:
  bool event(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  const char* symbol_;
  qreal side_;
  design::NavigationPressStyle press_;
};

class CreationDetailView : public QWidget {
  Q_OBJECT

 public:
  static constexpr qreal kMaxSide = 440;

  CreationDetailView(WorkCreation item, QSizeF availableSize, std::function<void()> close,
                     std::function<void(bool)> soundActivity, WorksViewContext context,
                     QWidget* parent = nullptr);

  static qreal side(QSizeF availableSize);
  void setAvailableSize(QSizeF availableSize);

  const design::LimitedText& title() const { return *title_; }
  QAbstractButton* closeButton() const { return close_; }
  CreationArtwork* artwork() const { return artwork_; }

  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  int headerHeight() const;
  void place();

  QSizeF availableSize_;
  std::function<void()> closeAction_;
  design::LimitedText* title_;
  SymbolButton* close_;
  CreationArtwork* artwork_;
};

}  // namespace works
