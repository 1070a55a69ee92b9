// The creations section of the works page: the filter chips (all, actions,
// outfits) at the leading edge, their highlight gliding to the current one
// over 0.14 s, and below them the lazy grid of creation cards of the
// current filter with the list's footer. A card opens its creation's
// sheet; the footer's buttons continue or restart the list, and nothing
// loads by reaching the end.
//
// The grid's position is kept per filter in the filter's pager: a scroll
// stores the top card's id while the session's filter is still the one the
// list shows, and a change of filter brings the new filter's stored card to
// the top (or its first card).
//
// A widget; GUI thread only. The session must outlive it.
#pragma once

#include <QAbstractButton>
#include <QWidget>

#include <array>
#include <optional>

#include "design/controls/accessible_control.h"
#include "design/controls/navigation_press.h"
#include "works/work_card.h"
#include "works/works_records.h"
#include "works/works_view_context.h"

namespace design {
class AnimatedValue;
class KelboContentChange;
class LimitedText;
}  // namespace design

namespace works {

class WorksSession;
class WorksFlowGrid;
class WorksFooter;
class WorkThumbnail;

// The label of a creation card: its name, or the myCreations text.
QString creationTitle(const QWidget& widget, const WorkCreation& creation);
// worksAction for type 1, worksOutfit for any other.
design::CopyKey creationKind(const WorkCreation& creation);

class CreationFilterChip : public QAbstractButton, public design::AccessibleControl {
  Q_OBJECT

 public:
  CreationFilterChip(CreationFilter filter, QWidget* parent = nullptr);

  CreationFilter filter() const { return filter_; }
  void setCurrent(bool current);
  bool isCurrent() const { return current_; }

  QSize sizeHint() const override;
  QString accessibleText() const override { return text(); }
  QAccessible::Role accessibleRole() const override { return QAccessible::Button; }
  bool accessibleSelected() const override { return current_; }

 protected:
  bool event(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  CreationFilter filter_;
  bool current_ = false;
  design::NavigationPressStyle press_;
};

class CreationFilterRow : public QWidget {
  Q_OBJECT

 public:
  static constexpr qreal kHighlightOpacity = 0.08;

  explicit CreationFilterRow(WorksSession& model, QWidget* parent = nullptr);

  CreationFilterChip* chip(CreationFilter filter) const;
  // Where the highlight is drawn now.
  QRectF highlight() const;
  bool isGliding() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void follow(bool animated);

  WorksSession& model_;
  std::array<CreationFilterChip*, 3> chips_{};
  design::AnimatedValue* left_;
  design::AnimatedValue* width_;
};

class CreationCard : public WorkCardButton {
  Q_OBJECT

 public:
  CreationCard(WorkImageLoader& loader, QWidget* parent = nullptr);

  void bind(const WorkCreation& creation);
  const WorkCreation& creation() const { return creation_; }
  QString title() const;
  QString kind() const;
  WorkThumbnail* thumbnail() const { return thumbnail_; }

  // The height of a card `width` wide.
  static int heightFor(int width);

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  WorkCreation creation_;
  WorkThumbnail* thumbnail_;
  design::LimitedText* title_;
  design::LimitedText* kind_;
};

class CreationList : public QWidget {
  Q_OBJECT

 public:
  CreationList(WorksSession& model, WorksViewContext context, QWidget* parent = nullptr);

  CreationFilterRow* filterRow() const { return filters_; }
  WorksFlowGrid* grid() const { return grid_; }
  WorksFooter* footer() const;
  // The filter whose list the grid shows.
  CreationFilter shownFilter() const { return shown_; }

 private:
  void showFilter(CreationFilter filter);
  void storePosition(const std::optional<std::string>& id);

  WorksSession& model_;
  WorksViewContext context_;
  CreationFilter shown_;
  // Set while the grid changes lists: its scrolls are not the user's.
  bool switching_ = false;
  CreationFilterRow* filters_;
  design::KelboContentChange* change_;
  WorksFlowGrid* grid_;
};

}  // namespace works
