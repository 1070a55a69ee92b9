/*
 * Builds the page of one open post and keeps it in step with the session. Signals of the session
 * lead to PostDetailView::refresh(), which picks error, content or progress and hands the post to
 * PostContent::present(). That either rebuilds the blocks or only applies anew which movie is
 * active. A movie block plays when two facts meet: it is selected, as applyActive() tells it, and
 * enough of it is in view, as measure() tells it. A click on a cover goes back up through the
 * select callback and ends in applyActive() too.
 */
#include "works/post_detail_view.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QScrollBar>
#include <QShortcut>
#include <QShowEvent>
#include <QVBoxLayout>

#include <algorithm>
#include <chrono>
#include <cmath>

#include "design/brand.h"
#include "design/controls/action_button.h"
#include "design/controls/avatar_view.h"
#include "design/controls/busy_indicator.h"
#include "design/controls/limited_text.h"
#include "design/controls/page_wheel.h"
#include "design/controls/system_colors.h"
#include "design/layout_tokens.h"
#include "design/motion.h"
#include "design/symbol_icons.h"
#include "design/typography.h"
#include "design/ui_environment.h"
#include "works/movie_preview.h"
#include "works/post_grid.h"
#include "works/work_image_view.h"
#include "works/work_thumbnail.h"
#include "works/works_session.h"
#include "works/works_view.h"

namespace works {

using design::CopyKey;
using design::LimitedText;
namespace Layout = design::KelboLayout;
namespace Type = design::KelboTypography;

namespace {

// Padding on both sides of the symbol gives a badge of 12 + 20 + 12 = 44 pixels each way.
constexpr int kPlayPadding = 12;
constexpr int kPlaySymbol = 20;

// The cover of a movie as a button, with the play symbol on a material
// circle over its middle.
class CoverButton : public QAbstractButton, public design::AccessibleControl {
 public:
  CoverButton(WorkImageLoader& loader, const std::optional<QString>& cover, QWidget* parent)
      : QAbstractButton(parent), image_(new WorkImageView(loader, this)) {
    design::installControlAccessibility();
    image_->setFit(true);
    image_->setSource(cover);
    // Presses pass through the picture to the button, so the whole cover is clickable.
    image_->setAttribute(Qt::WA_TransparentForMouseEvents);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
  }
  // The tooltip doubles as the accessible text, so whoever makes the button has to set it.
  QString accessibleText() const override { return toolTip(); }
  QAccessible::Role accessibleRole() const override { return QAccessible::Button; }

 protected:
  void resizeEvent(QResizeEvent* event) override {
    QAbstractButton::resizeEvent(event);
    image_->setGeometry(rect());
  }
  // Children paint over the parent, so the symbol sits on a child too.
  void paintEvent(QPaintEvent*) override {}
  void childEvent(QChildEvent* event) override { QAbstractButton::childEvent(event); }

 private:
  WorkImageView* image_;
};

class PlayBadge : public QWidget {
 public:
  using QWidget::QWidget;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(design::thinMaterial(palette()));
    painter.drawEllipse(QRectF(rect()));
    design::drawSymbol(painter, "play.fill",
                       QRectF(kPlayPadding, kPlayPadding, kPlaySymbol, kPlaySymbol),
                       design::primaryColor(palette()));
  }
};

QString toQString(const std::optional<std::string>& text) {
  return text ? QString::fromStdString(*text) : QString();
}

// A still picture of `source`, scaled to fit and clipped to radius 12.
class ClippedImage : public WorkImageView {
 public:
  ClippedImage(WorkImageLoader& loader, const std::optional<QString>& source, QWidget* parent)
      : WorkImageView(loader, parent) {
    setFit(true);
    setSource(source);
  }

 protected:
  // The clip is made for one size, so it is renewed at each resize, after the image has handled
  // the event.
  void resizeEvent(QResizeEvent* event) override {
    WorkImageView::resizeEvent(event);
    clipToRoundedRect(*this, Layout::providerRadius);
  }
};

// Only a missing picture or address gives none. An empty address is passed on, unlike in
// playable().
std::optional<QString> urlOf(const std::optional<WorkPost::Picture>& picture) {
  if (!picture || !picture->url) return std::nullopt;
  return QString::fromStdString(*picture->url);
}

}  // namespace

// Movie block --------------------------------------------------------------

PostMovie::PostMovie(WorkPost::Movie movie, std::function<void()> select,
                     SoundActivity soundActivity, WorksViewContext context, QWidget* parent)
    : QWidget(parent),
      movie_(std::move(movie)),
      select_(std::move(select)),
      soundActivity_(std::move(soundActivity)),
      context_(std::move(context)) {
  // A new block is neither selected nor in view, so a playable movie starts as its cover button.
  rebuild();
}

std::optional<QString> PostMovie::playable(const WorkPost::Movie& movie) {
  if (!movie.playback || !movie.playback->url || movie.playback->url->empty()) return std::nullopt;
  return QString::fromStdString(*movie.playback->url);
}

// Compares the height inside the area with the smaller of the block's height and 44. A block 100
// high with its top at -60 has its bottom at 40, so 40 is in view and it does not count. At -50 it
// shows 50 and does. A block 30 high needs all 30. QRectF's bottom is exactly top plus height,
// unlike QRect's.
bool PostMovie::isVisible(const QRectF& frame, qreal viewportHeight) {
  return std::min(frame.height(), kVisibleHeight) <=
         std::min(frame.bottom(), viewportHeight) - std::max<qreal>(frame.top(), 0);
}

void PostMovie::setSelected(bool selected) {
  if (selected == selected_) return;
  selected_ = selected;
  rebuild();
}

void PostMovie::setVisibleInViewport(bool visible) {
  // measure() calls this at every scroll step, so an unchanged value must end here without
  // touching the children.
  if (visible == visible_) return;
  visible_ = visible;
  rebuild();
}

// Keeps at most one of preview_ and button_: each branch deletes the other before it makes its
// own. When the wanted one is already there neither branch runs, so a playing movie is not started
// over.
void PostMovie::rebuild() {
  const auto url = playable(movie_);
  const auto cover = urlOf(movie_.cover);
  if (!url) {
    // movie_ never changes after construction, so a block without an address keeps this one still
    // and never gets a preview or a button.
    if (!still_) still_ = new ClippedImage(context_.imageLoader(), cover, this);
    still_->setGeometry(rect());
    still_->show();
    return;
  }
  const bool plays = selected_ && visible_;
  if (plays && !preview_) {
    delete button_;
    button_ = nullptr;
    // The cover goes along so that the preview has a picture to show while the movie is still
    // preparing.
    preview_ = new WorkMoviePreview(*url, WorkMoviePresentation::post, cover, soundActivity_,
                                    context_, this);
    preview_->setGeometry(rect());
    preview_->show();
  } else if (!plays && !button_) {
    delete preview_;
    preview_ = nullptr;
    auto* button = new CoverButton(context_.imageLoader(), cover, this);
    button->setToolTip(copyText(*this, CopyKey::worksPreview));
    button->setAccessibleName(button->toolTip());
    auto* badge = new PlayBadge(button);
    // The badge covers the middle of the button, so it must let presses through as well.
    badge->setAttribute(Qt::WA_TransparentForMouseEvents);
    badge->resize(2 * kPlayPadding + kPlaySymbol, 2 * kPlayPadding + kPlaySymbol);
    connect(button, &QAbstractButton::clicked, this, [this] {
      if (select_) select_();
    });
    button_ = button;
    button_->setGeometry(rect());
    button_->show();
  }
  // Rounds whichever child is in place by clipping the whole block. The still branch returned
  // earlier, as ClippedImage clips itself.
  clipToRoundedRect(*this, Layout::providerRadius);
}

void PostMovie::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // No layout manages these children, so each one that exists is fitted to the block by hand.
  for (QWidget* child : {static_cast<QWidget*>(preview_), static_cast<QWidget*>(button_),
                         static_cast<QWidget*>(still_)}) {
    if (child) child->setGeometry(rect());
  }
  if (button_) {
    for (auto* badge : button_->findChildren<PlayBadge*>()) {
      badge->move((width() - badge->width()) / 2, (height() - badge->height()) / 2);
      badge->raise();
    }
  }
  clipToRoundedRect(*this, Layout::providerRadius);
}

// Content ------------------------------------------------------------------

PostContent::PostContent(WorkPost post, bool confirmed, bool autoStart, SoundActivity soundActivity,
                         WorksViewContext context, QWidget* parent)
    : QScrollArea(parent),
      post_(std::move(post)),
      confirmed_(confirmed),
      autoStart_(autoStart),
      soundActivity_(std::move(soundActivity)),
      context_(std::move(context)) {
  setFrameShape(QFrame::NoFrame);
  setWidgetResizable(true);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  viewport()->setAutoFillBackground(false);
  design::scrollPageOnWheel(*this);
  // Scrolling moves the page as a whole and sends the blocks inside it no move event, so the
  // scroll bar has to trigger the measuring.
  connect(verticalScrollBar(), &QScrollBar::valueChanged, this, &PostContent::measure);
  rebuild();
}

// Fits the media to 70 % of the area's height, then narrows it if it is too wide, keeping the
// aspect. In an area 1000 high, 1600 × 900 first becomes about 1244 × 700. If only 600 of width
// are free, it ends as 600 × 337.5.
QSizeF PostContent::mediaSize(std::optional<int64_t> width, std::optional<int64_t> height,
                              QSizeF viewport) {
  // Both sides must be at least 1, which also rules out a division by zero. Otherwise the frame is
  // square.
  const bool sized = width && height && *width >= 1 && *height >= 1;
  const double aspect = sized ? static_cast<double>(*width) / static_cast<double>(*height) : 1.0;
  // The lower bound of 1 keeps the width positive when the area is narrower than its two insets.
  const double maxWidth = std::max(
      std::min<double>(Layout::contentWidth, viewport.width()) - 2 * Layout::pageInset, 1.0);
  const double limit = 0.7 * viewport.height();
  // In an area with almost no height, as before the first layout, the media counts as 1 high
  // instead of vanishing.
  double mediaWidth = limit >= 1 ? aspect * limit : aspect;
  mediaWidth = std::min(mediaWidth, maxWidth);
  return {mediaWidth, mediaWidth / aspect};
}

QString PostContent::namesLine(const WorkPost& post) {
  QStringList names;
  const auto add = [&names](const std::optional<std::string>& name) {
    // Empty names are dropped before joining, so no separator is left without a name beside it. If
    // none remain the line is empty and rebuild() makes no label.
    if (name && !name->empty()) names << QString::fromStdString(*name);
  };
  if (post.character) add(post.character->name);
  if (post.assets) {
    for (const auto& asset : {post.assets->outfit, post.assets->skill, post.assets->toy}) {
      if (asset) add(asset->name);
    }
  }
  return names.join(QStringLiteral(" \u00B7 "));
}

// An explicit choice wins over everything else. Without one, a confirmed post that may start by
// itself plays its movie only if exactly one is playable; with two, none starts. The result counts
// all elements, not just movies: for a text, a movie and a picture it is 1.
std::optional<int> PostContent::activeMovie(const WorkPost& post, std::optional<int> selectedMovie,
                                            bool confirmed, bool autoStart) {
  if (selectedMovie) return selectedMovie;
  if (!confirmed || !autoStart) return std::nullopt;
  std::vector<int> playable;
  const auto elements = post.elements();
  for (size_t offset = 0; offset < elements.size(); ++offset) {
    const auto& video = elements[offset].video;
    if (video && PostMovie::playable(*video)) playable.push_back(static_cast<int>(offset));
  }
  if (playable.size() == 1) return playable.front();
  return std::nullopt;
}

std::optional<int> PostContent::activeMovie() const {
  return activeMovie(post_, selectedMovie_, confirmed_, autoStart_);
}

PostMovie* PostContent::movie(int offset) const {
  for (const auto& [at, movie] : movies_) {
    if (at == offset) return movie;
  }
  return nullptr;
}

void PostContent::present(WorkPost post, bool confirmed, bool autoStart) {
  // Compared before the post is moved into place. If these all match, the blocks stay as they were
  // built, so the scroll position and a playing movie survive a repeated report of the same post.
  const bool rebuildAll = confirmed != confirmed_ || post.id != post_.id ||
                          post.elements().size() != post_.elements().size() ||
                          post.excerpt() != post_.excerpt();
  post_ = std::move(post);
  confirmed_ = confirmed;
  autoStart_ = autoStart;
  if (rebuildAll) {
    rebuild();
  } else {
    applyActive();
  }
}

// Makes all blocks anew from post_. The lists are emptied first because their pointers lead into
// the page that setWidget() deletes below. selectedMovie_ is left alone, so a chosen movie becomes
// active again at the end.
void PostContent::rebuild() {
  movies_.clear();
  media_.clear();
  sized_.clear();
  names_ = nullptr;
  // Made inside the area so that its blocks find the window's texts.
  auto* page = new QWidget(viewport());
  // The page and the viewport leave their background unpainted so that the canvas of the detail
  // page shows through.
  page->setAutoFillBackground(false);
  auto* outer = new QHBoxLayout(page);
  outer->setContentsMargins(0, 0, 0, 0);
  column_ = new QWidget(page);
  column_->setMaximumWidth(static_cast<int>(Layout::contentWidth));
  centre(*outer, column_);
  auto* layout = new QVBoxLayout(column_);
  const int inset = static_cast<int>(Layout::pageInset);
  layout->setContentsMargins(inset, 0, inset, inset);
  layout->setSpacing(static_cast<int>(Layout::elementGap));

  // Author row.
  auto* author = new QWidget(column_);
  auto* authorLayout = new QHBoxLayout(author);
  authorLayout->setContentsMargins(0, 0, 0, 0);
  authorLayout->setSpacing(static_cast<int>(Layout::textGap));
  const QString authorName = post_.author ? toQString(post_.author->name) : QString();
  authorLayout->addWidget(new design::AvatarView(
      post_.author ? post_.author->avatar_url : std::nullopt, authorName, 32, author));
  auto* names = new QWidget(author);
  auto* namesLayout = new QVBoxLayout(names);
  namesLayout->setContentsMargins(0, 0, 0, 0);
  namesLayout->setSpacing(3);
  auto* nameLabel = new QLabel(authorName, names);
  // A label would otherwise guess the format and render markup found in a name. The post's texts
  // below are set to plain for the same reason.
  nameLabel->setTextFormat(Qt::PlainText);
  nameLabel->setFont(Type::label());
  namesLayout->addWidget(nameLabel);
  const QString date = postDateText(*this, post_);
  // A post without a date text gets no second line, rather than an empty label that would take up
  // space.
  if (!date.isEmpty()) {
    auto* dateLabel = new QLabel(date, names);
    dateLabel->setObjectName(QStringLiteral("works.post.date"));
    dateLabel->setFont(Type::caption());
    QPalette secondary = dateLabel->palette();
    secondary.setColor(QPalette::WindowText, design::secondaryColor(palette()));
    dateLabel->setPalette(secondary);
    namesLayout->addWidget(dateLabel);
  }
  authorLayout->addWidget(names);
  authorLayout->addStretch(1);
  layout->addWidget(author);

  const auto elements = post_.elements();
  for (size_t index = 0; index < elements.size(); ++index) {
    // The index in all elements, text-only ones included. activeMovie() counts the same way, so
    // its result can be compared with this offset directly.
    const int offset = static_cast<int>(index);
    const auto& element = elements[index];
    if (element.text && !element.text->empty()) {
      auto* text = new QLabel(QString::fromStdString(*element.text), column_);
      text->setTextFormat(Qt::PlainText);
      text->setWordWrap(true);
      text->setFont(Type::body());
      text->setTextInteractionFlags(Qt::TextSelectableByMouse);
      layout->addWidget(text);
    }
    if (element.image) {
      auto* picture = new ClippedImage(context_.imageLoader(), urlOf(element.image), column_);
      layout->addWidget(picture, 0, Qt::AlignHCenter);
      media_.emplace_back(offset, picture);
      sized_.push_back({picture, element.image->width, element.image->height});
    }
    if (element.video) {
      const auto& video = *element.video;
      const auto& playback = video.playback;
      const auto& cover = video.cover;
      // The playback's own measures come first. Each one that is missing is taken from the cover,
      // and if that lacks it too, mediaSize() makes the frame square.
      const std::optional<int64_t> width =
          playback && playback->width ? playback->width : (cover ? cover->width : std::nullopt);
      const std::optional<int64_t> height =
          playback && playback->height ? playback->height : (cover ? cover->height : std::nullopt);
      QWidget* frame;
      // Until the post is confirmed a movie is only a picture and movies_ stays empty, so
      // selecting and measuring find nothing to start.
      if (confirmed_) {
        auto* movie = new PostMovie(
            video, [this, offset] { select(offset); }, soundActivity_, context_, column_);
        // A change of layout can move a block without any scrolling. eventFilter() hears of it
        // here.
        movie->installEventFilter(this);
        movies_.emplace_back(offset, movie);
        frame = movie;
      } else {
        frame = new ClippedImage(context_.imageLoader(), urlOf(cover), column_);
      }
      layout->addWidget(frame, 0, Qt::AlignHCenter);
      media_.emplace_back(offset, frame);
      sized_.push_back({frame, width, height});
    }
  }

  const QString line = namesLine(post_);
  if (!line.isEmpty()) {
    names_ = new QLabel(line, column_);
    names_->setTextFormat(Qt::PlainText);
    names_->setWordWrap(true);
    names_->setFont(Type::supporting());
    QPalette secondary = names_->palette();
    secondary.setColor(QPalette::WindowText, design::secondaryColor(palette()));
    names_->setPalette(secondary);
    layout->addWidget(names_);
  }
  // Takes the spare height of a short post, so the blocks stay together at the top.
  layout->addStretch(1);
  setWidget(page);  // deletes the page before
  // Frames get their size before applyActive() measures them. If the layout places them later,
  // their move events lead to another measuring.
  resizeMedia();
  applyActive();
}

void PostContent::select(int offset) {
  // The choice outranks the automatic start from now on, and the movie that was active before is
  // deselected in the same pass.
  selectedMovie_ = offset;
  applyActive();
}

void PostContent::applyActive() {
  const auto active = activeMovie();
  // With no active movie the empty optional equals no offset, so all blocks are deselected.
  for (const auto& [offset, movie] : movies_) movie->setSelected(active == offset);
  measure();
}

void PostContent::measure() {
  const qreal height = viewport()->height();
  for (const auto& [offset, movie] : movies_) {
    // In the viewport's coordinates, a block scrolled partly out at the top has a negative y, as
    // isVisible() expects.
    const QPoint topLeft = movie->mapTo(viewport(), QPoint(0, 0));
    movie->setVisibleInViewport(
        PostMovie::isVisible(QRectF(topLeft, QSizeF(movie->size())), height));
  }
}

void PostContent::resizeMedia() {
  const QSizeF area = viewport()->size();
  for (const Media& media : sized_) {
    const QSizeF size = mediaSize(media.width, media.height, area);
    // Rounds to whole pixels: a height of 337.5 becomes 338. A fixed size keeps the column's
    // layout from stretching the frame.
    media.frame->setFixedSize(static_cast<int>(std::lround(size.width())),
                              static_cast<int>(std::lround(size.height())));
  }
}

void PostContent::resizeEvent(QResizeEvent* event) {
  QScrollArea::resizeEvent(event);
  // The base class has fitted the page to the new viewport by now. Media sizes depend on the
  // viewport's height as well as its width, so any resize recomputes them.
  resizeMedia();
  measure();
}

bool PostContent::eventFilter(QObject* watched, QEvent* event) {
  // Only listens. The base class must still get the event, because QScrollArea filters its page's
  // events to keep the scroll bars up to date.
  if (event->type() == QEvent::Move || event->type() == QEvent::Resize) measure();
  return QScrollArea::eventFilter(watched, event);
}

// Back button --------------------------------------------------------------

PostBackButton::PostBackButton(QWidget* parent) : QAbstractButton(parent), press_(*this) {
  design::installControlAccessibility();
  setObjectName(QStringLiteral("works.posts.back"));
  setText(copyText(*this, CopyKey::myPosts));
  setFont(Type::label());
  setFocusPolicy(Qt::StrongFocus);
  setCursor(Qt::PointingHandCursor);
}

void PostBackButton::setFocusRingShown(bool shown) {
  focusRingShown_ = shown;
  update();
}

QSize PostBackButton::sizeHint() const {
  const QFontMetrics metrics(font());
  // Mirrors paintEvent(): 4 before the symbol, 4 between symbol and text, 4 after the text. A font
  // 16 high with a text 60 wide gives 60 + 16 + 12 = 88 by 24. Change both together.
  return {metrics.horizontalAdvance(text()) + metrics.height() + 4 + 8, metrics.height() + 8};
}

bool PostBackButton::event(QEvent* event) {
  // The base class goes first, so press_ follows the button state that this event leaves behind.
  const bool handled = QAbstractButton::event(event);
  press_.follow();
  if (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut) update();
  return handled;
}

void PostBackButton::keyPressEvent(QKeyEvent* event) {
  const int key = event->key();
  // Closes on the press itself; QAbstractButton would click on Space only at its release.
  // Accepting the event keeps it from travelling on to the parent.
  if (key == Qt::Key_Space || key == Qt::Key_Return || key == Qt::Key_Enter ||
      key == Qt::Key_Escape) {
    event->accept();
    emit closeRequested();
    return;
  }
  QAbstractButton::keyPressEvent(event);
}

void PostBackButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setOpacity(press_.opacity());
  const QFontMetrics metrics(font());
  const int symbol = metrics.height();
  const QColor ink = design::primaryColor(palette());
  design::drawSymbol(painter, "chevron.backward", QRectF(4, 4, symbol, symbol), ink);
  painter.setFont(font());
  painter.setPen(ink);
  // Starts 8 plus the symbol from the left and reaches the right edge.
  painter.drawText(QRect(4 + symbol + 4, 0, width() - symbol - 8, height()),
                   Qt::AlignVCenter | Qt::AlignLeft, text());
  if (hasFocus() && focusRingShown_) {
    painter.setPen(QPen(palette().color(QPalette::Highlight), 2));
    painter.setBrush(Qt::NoBrush);
    // The pen is 2 wide and centred on the outline, so an inset of 1 keeps the ring inside the
    // widget.
    painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 6, 6);
  }
}

// Page ---------------------------------------------------------------------

PostDetailView::PostDetailView(WorksSession& model, std::string postID, bool reduceMotion,
                               bool showsKeyboardFocus, SoundActivity soundActivity,
                               WorksViewContext context, QWidget* parent)
    : QWidget(parent),
      model_(model),
      postID_(std::move(postID)),
      reduceMotion_(reduceMotion),
      soundActivity_(std::move(soundActivity)),
      context_(std::move(context)) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);

  auto* row = new QWidget(this);
  row->setMaximumWidth(static_cast<int>(Layout::contentWidth));
  auto* rowLayout = new QHBoxLayout(row);
  rowLayout->setContentsMargins(
      static_cast<int>(Layout::pageInset), static_cast<int>(Layout::elementGap),
      static_cast<int>(Layout::pageInset), static_cast<int>(Layout::elementGap));
  back_ = new PostBackButton(row);
  back_->setFocusRingShown(showsKeyboardFocus);
  rowLayout->addWidget(back_);
  rowLayout->addStretch(1);
  auto* rowHolder = new QHBoxLayout;
  centre(*rowHolder, row);
  layout->addLayout(rowHolder);
  // Only tells the session. The page neither hides nor deletes itself here.
  const auto close = [this] { model_.closePreview(); };
  connect(back_, &QAbstractButton::clicked, this, close);
  connect(back_, &PostBackButton::closeRequested, this, close);
  auto* bracket = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_BracketLeft), this);
  // Both shortcuts work only while the focus is on this page or a widget inside it.
  bracket->setContext(Qt::WidgetWithChildrenShortcut);
  // Goes through click(), so it takes the same path as a mouse click on the button.
  connect(bracket, &QShortcut::activated, back_, &QAbstractButton::click);
  auto* exit = new QShortcut(QKeySequence(Qt::Key_Escape), this);
  exit->setContext(Qt::WidgetWithChildrenShortcut);
  connect(exit, &QShortcut::activated, this, close);

  // Holds error, progress and content in one layout. refresh() lets only one of them show at a
  // time.
  body_ = new QWidget(this);
  auto* bodyLayout = new QVBoxLayout(body_);
  bodyLayout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(body_, 1);

  error_ = new QWidget(body_);
  auto* errorLayout = new QVBoxLayout(error_);
  errorLayout->setSpacing(static_cast<int>(Layout::controlGap));
  errorLayout->addStretch(1);
  // As the works lists show theirs: a text as tall as the lines it wraps to.
  errorText_ = new LimitedText(Type::body(), 0, LimitedText::Tone::secondary, error_);
  errorLayout->addLayout(design::centredRow(errorText_));
  auto* retry = new design::KelboActionButton(copyText(*this, CopyKey::retry),
                                              design::KelboActionEmphasis::secondary,
                                              design::ControlSize::large, error_);
  retry_ = retry;
  // Asks the session for the same post again. What comes of it arrives through the signals
  // connected below.
  connect(retry_, &QAbstractButton::clicked, this,
          [this] { model_.show(WorksPreview::post(postID_)); });
  errorLayout->addWidget(retry, 0, Qt::AlignHCenter);
  errorLayout->addStretch(1);
  bodyLayout->addWidget(error_);

  progress_ = new design::BusyIndicator(design::ControlSize::small, body_);
  bodyLayout->addWidget(progress_, 1, Qt::AlignCenter);

  // refresh() reads the whole state anew each time, so the order in which these signals arrive
  // does not matter.
  connect(&model_, &WorksSession::previewChanged, this, &PostDetailView::refresh);
  connect(&model_, &WorksSession::detailChanged, this, &PostDetailView::refresh);
  connect(&model_, &WorksSession::detailErrorChanged, this, &PostDetailView::refresh);
  connect(&model_.posts(), &WorksPagerBase::itemsChanged, this, &PostDetailView::refresh);
  refresh();
}

PostDetailView::~PostDetailView() = default;

void PostDetailView::setReduceMotion(bool reduceMotion) {
  if (reduceMotion == reduceMotion_) return;
  reduceMotion_ = reduceMotion;
  // Before the first show there is no wait to restart; showEvent() will read the new value.
  // Afterwards, turning reduced motion on during the wait lets the page enter at once.
  if (appeared_) startEntrance();
  refresh();
}

void PostDetailView::setShowsKeyboardFocus(bool shows) { back_->setFocusRingShown(shows); }

void PostDetailView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Spontaneous events come from the window system, for instance when a window is restored.
  // Neither those nor a second show may take the focus again or repeat the entrance.
  if (event->spontaneous() || appeared_) return;
  appeared_ = true;
  back_->setFocus(Qt::OtherFocusReason);
  startEntrance();
}

// Restarted by a change of the setting: a wait cut short sets nothing.
void PostDetailView::startEntrance() {
  entrance_.reset();
  // Entering happens once. A later change of the setting cannot take the movies back.
  if (entered_) return;
  if (reduceMotion_) {
    entered_ = true;
    refresh();
    return;
  }
  auto& clock = context_.clock();
  const auto wait = std::chrono::duration_cast<platform::async::Duration>(
      std::chrono::duration<double>(design::KelboMotion::responseDuration));
  // The callback holds no bare pointer to the page, so it can tell whether the page still exists
  // before it touches it.
  QPointer<PostDetailView> self(this);
  entrance_ = clock.arm(clock.now() + wait, [self] {
    if (!self) return;
    self->entered_ = true;
    self->refresh();
  });
}

void PostDetailView::refresh() {
  // A page whose post was closed is on its way out: nothing more to show.
  if (model_.postID() != postID_) return;
  const auto& detail = model_.detail();
  std::optional<WorkPost> post;
  // The session may hold the full post of another page, so the id decides. Failing that, the
  // grid's copy serves, and if it has none either, the progress indicator shows.
  if (detail && detail->id == postID_) {
    post = detail;
  } else {
    for (const auto& item : model_.posts().items()) {
      if (item.id == postID_) {
        post = item;
        break;
      }
    }
  }
  // An error wins even when a copy of the post is at hand. One without a text of its own gets the
  // general one.
  if (model_.detailError()) {
    shows_ = Shows::error;
    const auto key = APIErrorPresentation::key(*model_.detailError());
    errorText_->setText(copyText(*this, key.value_or(CopyKey::requestFailed)));
  } else {
    shows_ = post ? Shows::post : Shows::progress;
  }
  error_->setVisible(shows_ == Shows::error);
  progress_->setVisible(shows_ == Shows::progress);
  // The user's choice of movie is stored in the content and goes with it.
  if (shows_ != Shows::post) {
    // An error replaces the content; a new one is built afterwards.
    delete content_;
    content_ = nullptr;
    return;
  }
  // Needs both the full post and the finished entrance, whichever comes last. If the post arrives
  // after 0.05 s it shows unconfirmed; at 0.18 s the alarm calls refresh() again, and present()
  // rebuilds it with live movies.
  const bool confirmed = detail.has_value() && detail->id == postID_ && entered_;
  // Existing content is updated in place, so that present() can decide how much of it to keep.
  if (content_) {
    content_->present(std::move(*post), confirmed, !reduceMotion_);
  } else {
    content_ = new PostContent(std::move(*post), confirmed, !reduceMotion_, soundActivity_,
                               context_, body_);
    body_->layout()->addWidget(content_);
    content_->show();
  }
}

void PostDetailView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  // Fills the whole page, so the works page beneath does not show through.
  painter.fillRect(rect(), design::Brand::canvas(palette()));
}

}  // namespace works
