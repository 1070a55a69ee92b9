// The page of one open post, laid over the works page (PostDetailView): a
// back row ("chevron.backward" and the myPosts text), then the error with
// its retry, or the post, or a progress indicator. The post shows the
// session's full post, or until it arrives the grid's copy of it with its
// movies as still covers. The back button takes keyboard focus when the
// page appears; Space, Return or Escape on it, Ctrl+[ anywhere and Escape
// anywhere in the page close the post. Its focus ring shows only while
// the works page says keyboard focus is shown. The page enters 0.18 s
// after it appeared (at once under reduce motion), on an injectable clock;
// the full post's movies come alive only once it has entered.
//
// PostContent: the scrolling post (author row, each element's text,
// picture and movie blocks, the names line), pictures and movies sized by
// mediaSize(). At most one movie is active: the one the user chose, else,
// once confirmed and unless motion is reduced, the only playable one.
// PostMovie: an active movie plays while at least 44 points of it (all of
// it when lower) lie in the scrolling area; otherwise its cover shows with
// a play button, or alone for a movie without playable address.
//
// Widgets; GUI thread only. The session must outlive the page.
#pragma once

#include <QAbstractButton>
#include <QScrollArea>
#include <QSizeF>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "design/controls/accessible_control.h"
#include "design/controls/navigation_press.h"
#include "platform/async-core/clock.h"
#include "works/works_records.h"
#include "works/works_view_context.h"

class QLabel;

namespace design {
class BusyIndicator;
class LimitedText;
}  // namespace design

namespace works {

class WorksSession;
class WorkMoviePreview;
class WorkImageView;

using SoundActivity = std::function<void(bool)>;

class PostMovie : public QWidget {
  Q_OBJECT

 public:
  static constexpr qreal kVisibleHeight = 44;

  PostMovie(WorkPost::Movie movie, std::function<void()> select, SoundActivity soundActivity,
            WorksViewContext context, QWidget* parent = nullptr);

  // The movie's playable address, when it has one.
  static std::optional<QString> playable(const WorkPost::Movie& movie);
  // Whether a block at `frame` (in the scrolling area's coordinates) counts
  // as visible in an area `viewportHeight` high.
  static bool isVisible(const QRectF& frame, qreal viewportHeight);

  void setSelected(bool selected);
  void setVisibleInViewport(bool visible);
  bool selected() const { return selected_; }
  bool visibleInViewport() const { return visible_; }
  // The playing preview, or the cover button; both none for a movie
  // without playable address.
  WorkMoviePreview* preview() const { return preview_; }
  QAbstractButton* playButton() const { return button_; }

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void rebuild();

  WorkPost::Movie movie_;
  std::function<void()> select_;
  SoundActivity soundActivity_;
  WorksViewContext context_;
  bool selected_ = false;
  bool visible_ = false;
  WorkMoviePreview* preview_ = nullptr;
  QAbstractButton* button_ = nullptr;
  WorkImageView* still_ = nullptr;
};

class PostContent : public QScrollArea {
  Q_OBJECT

 public:
  PostContent(WorkPost post, bool confirmed, bool autoStart, SoundActivity soundActivity,
              WorksViewContext context, QWidget* parent = nullptr);

  // The frame of a picture or movie of `width` × `height` in an area of
  // `viewport`.
  static QSizeF mediaSize(std::optional<int64_t> width, std::optional<int64_t> height,
                          QSizeF viewport);
  // The character's, outfit's, skill's and toy's names that are present,
  // joined by " · ".
  static QString namesLine(const WorkPost& post);
  // The active movie's element offset.
  static std::optional<int> activeMovie(const WorkPost& post, std::optional<int> selectedMovie,
                                        bool confirmed, bool autoStart);

  const WorkPost& post() const { return post_; }
  void present(WorkPost post, bool confirmed, bool autoStart);
  std::optional<int> selectedMovie() const { return selectedMovie_; }
  std::optional<int> activeMovie() const;
  // The movie blocks by element offset (confirmed only).
  PostMovie* movie(int offset) const;
  QLabel* namesLabel() const { return names_; }
  // Each picture or movie frame with its element offset.
  const std::vector<std::pair<int, QWidget*>>& mediaFrames() const { return media_; }

 protected:
  void resizeEvent(QResizeEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  struct Media {
    QWidget* frame;
    std::optional<int64_t> width;
    std::optional<int64_t> height;
  };

  void rebuild();
  void select(int offset);
  void applyActive();
  void measure();
  void resizeMedia();

  WorkPost post_;
  bool confirmed_;
  bool autoStart_;
  SoundActivity soundActivity_;
  WorksViewContext context_;
  std::optional<int> selectedMovie_;
  QWidget* column_ = nullptr;
  QLabel* names_ = nullptr;
  std::vector<std::pair<int, QWidget*>> media_;
  std::vector<Media> sized_;
  std::vector<std::pair<int, PostMovie*>> movies_;
};

class PostBackButton : public QAbstractButton, public design::AccessibleControl {
  Q_OBJECT

 public:
  explicit PostBackButton(QWidget* parent = nullptr);

  void setFocusRingShown(bool shown);
  bool focusRingShown() const { return focusRingShown_; }
  QSize sizeHint() const override;
  QString accessibleText() const override { return text(); }
  QAccessible::Role accessibleRole() const override { return QAccessible::Button; }

 signals:
  void closeRequested();

 protected:
  bool event(QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  design::NavigationPressStyle press_;
  bool focusRingShown_ = true;
};

class PostDetailView : public QWidget {
  Q_OBJECT

 public:
  enum class Shows { error, post, progress };

  PostDetailView(WorksSession& model, std::string postID, bool reduceMotion,
                 bool showsKeyboardFocus, SoundActivity soundActivity, WorksViewContext context,
                 QWidget* parent = nullptr);
  ~PostDetailView() override;

  const std::string& postID() const { return postID_; }
  void setReduceMotion(bool reduceMotion);
  void setShowsKeyboardFocus(bool shows);
  bool entered() const { return entered_; }
  Shows shows() const { return shows_; }
  PostBackButton* backButton() const { return back_; }
  PostContent* content() const { return content_; }
  design::LimitedText* errorText() const { return errorText_; }
  QAbstractButton* retryButton() const { return retry_; }

 protected:
  void showEvent(QShowEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  void startEntrance();
  void refresh();

  WorksSession& model_;
  std::string postID_;
  bool reduceMotion_;
  SoundActivity soundActivity_;
  WorksViewContext context_;
  bool entered_ = false;
  bool appeared_ = false;
  Shows shows_ = Shows::progress;
  std::unique_ptr<platform::async::Alarm> entrance_;
  PostBackButton* back_;
  QWidget* body_;
  QWidget* error_;
  design::LimitedText* errorText_;
  QAbstractButton* retry_;
  design::BusyIndicator* progress_;
  PostContent* content_ = nullptr;
};

}  // namespace works
