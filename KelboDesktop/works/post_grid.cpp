/*
 * Builds the grid of post tiles and links it to the session's posts pager. The flow grid asks for
 * tiles through callbacks: make creates one, bind fills it from the pager's item at an index, and
 * heightFor() gives the height that place() later divides up. Activating a tile asks the session
 * to show its post. When that post closes, previewChanged() remembers its id and returnFocus()
 * puts focus on its tile, at once or when the grid is next shown. The scroll position lives in the
 * pager, so a newly built grid can take it up again.
 */
#include "works/post_grid.h"

#include <QAccessible>
#include <QKeyEvent>
#include <QPainter>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <chrono>

#include "design/controls/limited_text.h"
#include "design/controls/system_colors.h"
#include "design/layout_tokens.h"
#include "design/symbol_icons.h"
#include "design/typography.h"
#include "design/ui_environment.h"
#include "works/work_thumbnail.h"
#include "works/works_flow_grid.h"
#include "works/works_footer.h"
#include "works/works_session.h"

namespace works {

using design::CopyKey;
using design::LimitedText;
namespace Layout = design::KelboLayout;
namespace Type = design::KelboTypography;

namespace {
// The layout tokens are cut to whole pixels, because widget geometry is in integers.
constexpr int kPadding = static_cast<int>(Layout::controlGap);
constexpr int kGap = static_cast<int>(Layout::textGap);
}  // namespace

QString postDateText(const QWidget& widget, const WorkPost& post) {
  const auto when = post.createdAt();
  if (!when) return {};
  const auto point = std::chrono::time_point_cast<std::chrono::system_clock::duration>(*when);
  // The app's own strings come first, since their language can differ from the system's. Without
  // them the default locale formats the local calendar day in its long form.
  if (const auto* strings = design::UiEnvironment(widget).strings()) return strings->date(point);
  return QLocale().toString(
      QDateTime::fromMSecsSinceEpoch(
          std::chrono::duration_cast<std::chrono::milliseconds>(point.time_since_epoch()).count())
          .date(),
      QLocale::LongFormat);
}

QString trimmedExcerpt(const WorkPost& post) {
  return QString::fromStdString(post.excerpt()).trimmed();
}

// Tiles -------------------------------------------------------------------

PostTile::PostTile(WorkImageLoader& loader, QWidget* parent)
    : WorkCardButton(parent),
      thumbnail_(new WorkThumbnail(loader, this)),
      excerpt_(new LimitedText(Type::body(), 2, LimitedText::Tone::primary, this)),
      dateLabel_(new LimitedText(Type::caption(), 1, LimitedText::Tone::secondary, this)) {
  setCursor(Qt::PointingHandCursor);
  connect(this, &QAbstractButton::clicked, this, &PostTile::activated);
}

// The thumbnail widget exists in every tile and is merely hidden without a picture, so callers get
// null instead of a hidden widget.
WorkThumbnail* PostTile::thumbnail() const { return hasThumbnail_ ? thumbnail_ : nullptr; }

// Sets every part again, including hiding and clearing, so nothing of a previously bound post
// stays behind in a tile that is bound again.
void PostTile::bind(const WorkPost& post) {
  id_ = post.id;
  setObjectName(QStringLiteral("works.post.") + QString::fromStdString(post.id));
  const auto thumbnail = post.thumbnail();
  hasThumbnail_ = thumbnail.has_value();
  thumbnail_->setVisible(hasThumbnail_);
  // Passing no source matters too: it takes the previous post's picture away from the hidden
  // thumbnail.
  thumbnail_->setSource(thumbnail ? std::optional(QString::fromStdString(*thumbnail))
                                  : std::nullopt);
  const QString excerpt = trimmedExcerpt(post);
  excerpt_->restyle(hasThumbnail_ ? Type::body() : Type::cardTitle(), hasThumbnail_ ? 2 : 7);
  excerpt_->setText(excerpt);
  excerpt_->setVisible(!excerpt.isEmpty());
  bubble_ = !hasThumbnail_ && excerpt.isEmpty();
  date_ = postDateText(*this, post);
  dateLabel_->setText(date_);
  dateLabel_->setVisible(!date_.isEmpty());
  setAccessibleLabel(excerpt.isEmpty() ? copyText(*this, CopyKey::worksPreview) : excerpt);
  setAccessibleDescription(date_);
  // Needed here because a new post can change the arrangement while the size stays the same, and
  // then no resize event comes. The repaint after it shows or removes the bubble.
  place();
  update();
}

// Adds up the picture arrangement from top to bottom: padding, square, gap, two body lines, gap,
// one caption line, padding. The height depends on the width alone, so tiles without a picture get
// the same. Keep it in step with place(), which uses the same parts.
int PostTile::heightFor(int width) {
  const int side = std::max(width - 2 * kPadding, 1);
  return kPadding + side + kGap + LimitedText::linesHeight(Type::body(), 2) + kGap +
         LimitedText::linesHeight(Type::caption(), 1) + kPadding;
}

void PostTile::keyPressEvent(QKeyEvent* event) {
  const int key = event->key();
  // Acts on the press and does not pass it on, so the button never goes down and the release of
  // Space adds no second activation through clicked. Repeats of a held key do not activate.
  if ((key == Qt::Key_Space || key == Qt::Key_Return || key == Qt::Key_Enter) &&
      !event->isAutoRepeat()) {
    emit activated();
    event->accept();
    return;
  }
  WorkCardButton::keyPressEvent(event);
}

void PostTile::paintEvent(QPaintEvent* event) {
  WorkCardButton::paintEvent(event);
  if (!bubble_) return;
  QPainter painter(this);
  design::drawSymbol(painter, "text.bubble", QRectF(kPadding, kPadding, kBubbleSide, kBubbleSide),
                     design::secondaryColor(palette()));
}

void PostTile::resizeEvent(QResizeEvent* event) {
  WorkCardButton::resizeEvent(event);
  place();
}

void PostTile::place() {
  const int inner = std::max(width() - 2 * kPadding, 1);
  const int dateHeight = LimitedText::linesHeight(Type::caption(), 1);
  // Placed from the bottom edge. At the height from heightFor() this is exactly one gap below the
  // excerpt's two lines.
  dateLabel_->setGeometry(kPadding, height() - kPadding - dateHeight, inner, dateHeight);
  if (hasThumbnail_) {
    thumbnail_->setGeometry(kPadding, kPadding, inner, inner);
    excerpt_->setGeometry(kPadding, kPadding + inner + kGap, inner,
                          LimitedText::linesHeight(Type::body(), 2));
    return;
  }
  // Without a picture the excerpt fills the square in the title font.
  excerpt_->setGeometry(kPadding, kPadding, inner,
                        std::min(inner, LimitedText::linesHeight(Type::cardTitle(), 7)));
}

// Grid --------------------------------------------------------------------

PostGrid::PostGrid(WorksSession& model, bool showsKeyboardFocus, WorksViewContext context,
                   QWidget* parent)
    : QWidget(parent),
      model_(model),
      showsKeyboardFocus_(showsKeyboardFocus),
      context_(std::move(context)),
      shownPost_(model.postID()) {
  // Starting from the post that is open now lets a grid built during a preview still notice when
  // it closes.
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, static_cast<int>(Layout::sectionGap));
  WorksFlowGrid::Cards cards;
  auto& pager = model_.posts();
  cards.count = [&pager] { return static_cast<int>(pager.items().size()); };
  cards.id = [&pager](int index) { return pager.items().at(static_cast<size_t>(index)).id; };
  cards.make = [this](QWidget* parent) {
    auto* tile = new PostTile(context_.imageLoader(), parent);
    tile->setFocusRingShown(showsKeyboardFocus_);
    // The id is read when the tile is activated, not when it is made, so a tile bound to another
    // post opens the right one.
    connect(tile, &PostTile::activated, this,
            [this, tile] { model_.show(WorksPreview::post(tile->postID())); });
    return tile;
  };
  cards.bind = [&pager](QWidget* card, int index) {
    static_cast<PostTile*>(card)->bind(pager.items().at(static_cast<size_t>(index)));
  };
  cards.height = &PostTile::heightFor;
  grid_ = new WorksFlowGrid({166, std::nullopt, Layout::elementGap, Layout::elementGap},
                            std::move(cards), this);
  grid_->setFooter(new WorksFooter(
      pager, [&pager] { return pager.items().empty(); }, CopyKey::noPosts,
      {[this] { model_.load(false); }, [this] { model_.load(true); }}, this));
  layout->addWidget(grid_);
  connect(&pager, &WorksPagerBase::itemsChanged, grid_, &WorksFlowGrid::reload);
  // A report without an id leaves the saved one in place, so the last known position can still be
  // restored.
  connect(grid_, &WorksFlowGrid::scrolled, this, [&pager](std::optional<std::string> id) {
    if (id && pager.scrollID() != id) pager.setScrollID(id);
  });
  connect(&model_, &WorksSession::previewChanged, this, &PostGrid::previewChanged);
}

// The cast holds because the constructor installs a WorksFooter and nothing here replaces it.
WorksFooter* PostGrid::footer() const { return static_cast<WorksFooter*>(grid_->footer()); }

PostTile* PostGrid::tile(const std::string& id) const {
  return static_cast<PostTile*>(grid_->card(id));
}

void PostGrid::setShowsKeyboardFocus(bool shows) {
  // Stored as well as applied: tiles made later read it in the make callback.
  showsKeyboardFocus_ = shows;
  for (QWidget* card : grid_->findChildren<PostTile*>()) {
    static_cast<PostTile*>(card)->setFocusRingShown(shows);
  }
}

// Coming on screen runs the focus task too: the page shows the grid again
// only after the post has closed.
void PostGrid::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // The saved position is restored on the first show only; later shows keep the scroll position
  // the grid already has.
  if (!restored_) {
    restored_ = true;
    if (const auto& id = model_.posts().scrollID()) grid_->scrollTo(*id);
  }
  returnFocus();
}

void PostGrid::previewChanged() {
  const auto now = model_.postID();
  // The session also reports changes that leave the open post's id as it was; these must not touch
  // the return target.
  if (now == shownPost_) return;
  const auto closed = std::exchange(shownPost_, now);
  // From "a" to nothing the target becomes "a". From "a" to "b", or from nothing to "a", it is
  // cleared, so focus is not pulled away from an open post.
  returnTarget_ = now ? std::nullopt : closed;
  // After the page has put the grid back in place.
  QTimer::singleShot(0, this, &PostGrid::returnFocus);
}

void PostGrid::returnFocus() {
  // Leaving early keeps the target, so a grid that is still hidden gets another try from
  // showEvent(). The open post is checked again because one may have opened since the timer was
  // set.
  if (!returnTarget_ || model_.postID() || !isVisible()) return;
  const auto& items = model_.posts().items();
  const bool listed = std::any_of(items.begin(), items.end(),
                                  [&](const WorkPost& post) { return post.id == *returnTarget_; });
  // The list may have been reloaded without the post; then focus stays where it is.
  if (!listed) return;
  // The tile may be out of view, so the grid is asked to bring it up first. Focus can be set only
  // if it returns one.
  QWidget* tile = grid_->reveal(*returnTarget_);
  if (!tile) return;
  tile->setFocus(Qt::OtherFocusReason);
  if (context_.screenReaderRuns()) {
    QAccessibleEvent focus(tile, QAccessible::Focus);
    QAccessible::updateAccessibility(&focus);
  }
}

}  // namespace works
