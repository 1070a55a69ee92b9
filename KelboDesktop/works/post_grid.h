// The posts section of the works page: a lazy grid of post tiles in
// columns of at least 166 points (one more per further 182), then the
// list's footer. A tile opens its post by a click, Space or Return; its
// focus ring shows only while the page says keyboard focus is shown. The
// top tile's id is kept in the posts pager and restored when the grid is
// shown again. When a post's page closes, keyboard focus (and the screen
// reader's, when one runs) goes back to that post's tile, unless another
// post opened meanwhile or the list no longer holds it.
//
// A tile (PostTile) shows the post's thumbnail with up to 2 lines of its
// trimmed excerpt below, or without thumbnail a square holding up to 7
// lines of the excerpt (or the "text.bubble" symbol when it is empty), and
// the post's date (year, abbreviated month, day in the interface language).
// Its accessible name is the excerpt, or the worksPreview text.
//
// Widgets; GUI thread only. The session must outlive the grid.
#pragma once

#include <QWidget>

#include <optional>
#include <string>

#include "works/work_card.h"
#include "works/works_records.h"
#include "works/works_view_context.h"

namespace design {
class LimitedText;
}  // namespace design

namespace works {

class WorksSession;
class WorksFlowGrid;
class WorksFooter;
class WorkThumbnail;

// The post's date as the works views show it; empty without a date.
QString postDateText(const QWidget& widget, const WorkPost& post);
// The excerpt without white space and line breaks around it.
QString trimmedExcerpt(const WorkPost& post);

class PostTile : public WorkCardButton {
  Q_OBJECT

 public:
  static constexpr int kBubbleSide = 28;

  PostTile(WorkImageLoader& loader, QWidget* parent = nullptr);

  void bind(const WorkPost& post);
  const std::string& postID() const { return id_; }
  // What shows: the thumbnail (none without), the excerpt text, the date.
  WorkThumbnail* thumbnail() const;
  const design::LimitedText& excerpt() const { return *excerpt_; }
  const QString& dateText() const { return date_; }
  bool showsBubble() const { return bubble_; }

  static int heightFor(int width);

 signals:
  void activated();

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void place();

  std::string id_;
  WorkThumbnail* thumbnail_;
  design::LimitedText* excerpt_;
  design::LimitedText* dateLabel_;
  QString date_;
  bool hasThumbnail_ = false;
  bool bubble_ = false;
};

class PostGrid : public QWidget {
  Q_OBJECT

 public:
  PostGrid(WorksSession& model, bool showsKeyboardFocus, WorksViewContext context,
           QWidget* parent = nullptr);

  void setShowsKeyboardFocus(bool shows);
  bool showsKeyboardFocus() const { return showsKeyboardFocus_; }
  WorksFlowGrid* grid() const { return grid_; }
  WorksFooter* footer() const;
  PostTile* tile(const std::string& id) const;
  const std::optional<std::string>& returnTarget() const { return returnTarget_; }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void previewChanged();
  void returnFocus();

  WorksSession& model_;
  bool showsKeyboardFocus_;
  WorksViewContext context_;
  WorksFlowGrid* grid_;
  std::optional<std::string> shownPost_;
  std::optional<std::string> returnTarget_;
  bool restored_ = false;
};

}  // namespace works
