/*
 * Draws the session's update state and turns clicks into calls on the session. Control runs in a
 * loop: a click calls check(), download(), cancel() or restart(), the session emits stateChanged,
 * and render() reads session_.state() afresh. A language change reaches the same render() through
 * FollowedTexts. UpdateDetails is the one card; UpdatePopover and the sheet of
 * UpdatePresentationHost each build their own and close when it emits dismissRequested(). Views
 * that own a FollowedTexts build their children first, and only then call refresh() and render().
 */
#include "update/update_views.h"

#include <QDialog>
#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QResizeEvent>
#include <QScreen>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "design/app_localization.h"
#include "design/brand.h"
#include "design/controls/action_button.h"
#include "design/controls/animated_value.h"
#include "design/controls/busy_indicator.h"
#include "design/controls/limited_text.h"
#include "design/controls/outline_shape.h"
#include "design/controls/system_colors.h"
#include "design/controls/wrapped_label.h"
#include "design/layout_tokens.h"
#include "design/motion.h"
#include "design/popover_placement.h"
#include "design/symbol_icons.h"
#include "design/typography.h"
#include "design/ui_environment.h"
#include "platform/x11/work_area.h"

namespace update {

using design::CopyKey;
using design::KelboLayout::controlGap;
using design::KelboLayout::elementGap;

// The switch has no default, so compilers that warn about unhandled enumerators point here when a
// phase is added. The return after it serves values outside the enumerators.
CopyKey titleKey(UpdatePhase phase) {
  switch (phase) {
    case UpdatePhase::disabled:
      return CopyKey::updateDisabled;
    case UpdatePhase::idle:
      return CopyKey::updateCheck;
    case UpdatePhase::checking:
      return CopyKey::updateChecking;
    case UpdatePhase::available:
      return CopyKey::updateAvailable;
    case UpdatePhase::downloading:
      return CopyKey::updateDownloading;
    case UpdatePhase::preparing:
      return CopyKey::updatePreparing;
    case UpdatePhase::ready:
      return CopyKey::updateReady;
    case UpdatePhase::restarting:
      return CopyKey::updateRestarting;
    case UpdatePhase::current:
      return CopyKey::updateCurrent;
    case UpdatePhase::failed:
      return CopyKey::updateFailed;
  }
  return CopyKey::updateCheck;
}

CopyKey failureKey(UpdateFailure failure) {
  switch (failure) {
    case UpdateFailure::network:
      return CopyKey::updateNetworkError;
    case UpdateFailure::verification:
      return CopyKey::updateVerificationError;
    case UpdateFailure::storage:
      return CopyKey::updateStorageError;
    case UpdateFailure::installation:
    case UpdateFailure::configuration:
      return CopyKey::updateInstallError;
  }
  return CopyKey::updateInstallError;
}

CopyKey sidebarKey(UpdatePhase phase) {
  return phase == UpdatePhase::ready ? CopyKey::updateRestart : titleKey(phase);
}

// ---------------------------------------------------------------- texts

FollowedTexts::FollowedTexts(QWidget& owner, std::function<void()> onChange)
    : QObject(&owner), owner_(owner), onChange_(std::move(onChange)) {
  // The filter lets this object see the owner's events without the owner overriding event(). Being
  // a QObject child of the owner, it is deleted with it, so the reference owner_ stays valid while
  // it is used.
  owner.installEventFilter(this);
}

// strings_ is a QPointer, so it turns null if the AppLocalization is destroyed, and the raw key is
// shown instead of reading a dead object.
QString FollowedTexts::text(CopyKey key) const {
  return strings_ ? strings_->text(key) : QString::fromUtf8(design::rawValue(key));
}

// Does nothing if the environment still yields the same AppLocalization, so repeated Show events
// cost no new render. onChange_ runs last, when text() already answers from the new one.
void FollowedTexts::refresh() {
  design::AppLocalization* found = design::UiEnvironment(owner_).strings();
  if (found == strings_) return;
  if (strings_) disconnect(strings_, nullptr, this, nullptr);
  strings_ = found;
  if (found)
    connect(found, &design::AppLocalization::languageChanged, this, [this] { onChange_(); });
  onChange_();
}

bool FollowedTexts::eventFilter(QObject* watched, QEvent* event) {
  // Qt sends ParentChange only to the widget that is itself reparented. If an ancestor moves
  // instead, a later Show event is what catches the change.
  if (watched == &owner_ &&
      (event->type() == QEvent::ParentChange || event->type() == QEvent::Show)) {
    refresh();
  }
  return QObject::eventFilter(watched, event);
}

// ---------------------------------------------------------------- glyph

UpdateGlyph::UpdateGlyph(QWidget* parent)
    : QWidget(parent), spinner_(new design::BusyIndicator(design::ControlSize::small, this)) {
  setFixedSize(kSide, kSide);
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setAccessibleName({});
  const int side = static_cast<int>(design::busyIndicatorSide(design::ControlSize::small));
  spinner_->setGeometry((kSide - side) / 2, (kSide - side) / 2, side, side);
  spinner_->hide();
}

// A download is a ring only when a progress is present; 0.0 counts as present, so the ring then
// starts empty rather than as a spinner. paintEvent() relies on this when it dereferences the
// progress.
UpdateGlyphKind UpdateGlyph::kindOf(const UpdateState& state) {
  switch (state.phase) {
    case UpdatePhase::downloading:
      return state.progress ? UpdateGlyphKind::ring : UpdateGlyphKind::spinner;
    case UpdatePhase::checking:
    case UpdatePhase::preparing:
    case UpdatePhase::restarting:
      return UpdateGlyphKind::spinner;
    default:
      return UpdateGlyphKind::symbol;
  }
}

const char* UpdateGlyph::symbol() const {
  return state_.phase == UpdatePhase::ready ? "arrow.clockwise" : "arrow.down.circle";
}

void UpdateGlyph::setState(const UpdateState& state) {
  state_ = state;
  kind_ = kindOf(state);
  spinner_->setVisible(kind_ == UpdateGlyphKind::spinner);
  update();
}

void UpdateGlyph::paintEvent(QPaintEvent*) {
  if (kind_ == UpdateGlyphKind::spinner) return;
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QColor ink = design::primaryColor(palette());
  const QRectF box(0, 0, kSide, kSide);
  if (kind_ == UpdateGlyphKind::symbol) {
    design::drawSymbol(painter, symbol(), QRectF(1, 1, 18, 18), ink);
    return;
  }
  // The pen is 2 wide and centred on the path, so a circle inset by 1 strokes from 0 to 20 and is
  // not clipped.
  const QRectF circle = box.adjusted(1, 1, -1, -1);
  painter.setPen(QPen(design::withOpacity(ink, 0.15), 2));
  painter.drawEllipse(circle);
  // A progress of 0.25 gives lround(0.25 * 5760) = 1440 sixteenths, or 90 degrees, so the arc runs
  // from twelve to three o'clock. The clamp keeps a value outside 0 to 1 from drawing more than a
  // full turn or running backwards.
  const double fraction = std::clamp(*state_.progress, 0.0, 1.0);
  painter.setPen(QPen(ink, 2, Qt::SolidLine, Qt::RoundCap));
  // Qt's angles run counter-clockwise from three o'clock in sixteenths of
  // a degree: start at the top and grow clockwise.
  painter.drawArc(circle, 90 * 16, -static_cast<int>(std::lround(fraction * 360 * 16)));
  design::drawSymbol(painter, "arrow.down", QRectF(5, 5, 10, 10), ink);
}

// ---------------------------------------------------------------- card

namespace {

// The card's close button: the "xmark" symbol in the secondary colour.
class CloseButton : public QAbstractButton {
 public:
  explicit CloseButton(QWidget* parent) : QAbstractButton(parent) {
    setFixedSize(20, 20);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    design::drawSymbol(painter, "xmark", QRectF(4, 4, 12, 12), design::secondaryColor(palette()));
  }
};

QLabel* secondaryText(QWidget* parent) {
  auto* label = new design::WrappedLabel(parent);
  label->setFont(design::KelboTypography::supporting());
  QPalette palette = label->palette();
  palette.setColor(QPalette::WindowText, design::secondaryColor(palette));
  label->setPalette(palette);
  return label;
}

// Drives `effect` by `value`; at rest (opacity 1) the effect is off, so
// the widget paints directly.
void followOpacity(QGraphicsOpacityEffect& effect, design::AnimatedValue& value) {
  const auto apply = [&effect](qreal opacity) {
    effect.setOpacity(opacity);
    effect.setEnabled(opacity < 1);
  };
  apply(value.value());
  QObject::connect(&value, &design::AnimatedValue::changed, &effect, apply);
}

// setLayout() also makes the new widget the parent of the widgets already in the layout. That is
// why the callers can create them without one.
QWidget* row(QWidget* parent, QBoxLayout* layout) {
  auto* widget = new QWidget(parent);
  layout->setContentsMargins(0, 0, 0, 0);
  widget->setLayout(layout);
  return widget;
}

}  // namespace

UpdateDetails::UpdateDetails(UpdateSession& session, QWidget* parent)
    : design::KelboSurface(false, parent), session_(session) {
  // The callback is only stored here. render() uses the rows built further down, so nothing may
  // call refresh() before the end of the constructor.
  texts_ = new FollowedTexts(*this, [this] { render(); });
  const QMargins shadow = shadowMargins();
  // The width covers card and shadow: 300 for the card plus the left and right shadow margins.
  // sizeHint() reads it back through minimumWidth().
  setFixedWidth(kWidth + shadow.left() + shadow.right());
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);

  // The rows sit on a content widget of their own, which fades in when the
  // phase changes; the surface stays.
  auto* surface = new QVBoxLayout(this);
  surface->setContentsMargins(0, 0, 0, 0);
  content_ = new QWidget;
  surface->addWidget(content_);
  fade_ = new QGraphicsOpacityEffect(content_);
  content_->setGraphicsEffect(fade_);
  opacity_ = new design::AnimatedValue(content_, 1);
  followOpacity(*fade_, *opacity_);
  auto* stack = new QVBoxLayout(content_);
  stack->setContentsMargins(0, 0, 0, 0);
  stack->setSpacing(static_cast<int>(elementGap));

  auto* header = new QHBoxLayout;
  header->setSpacing(static_cast<int>(controlGap));
  glyph_ = new UpdateGlyph;
  title_ = new design::WholeWordHeading(design::KelboTypography::cardTitle(),
                                        Qt::AlignLeading | Qt::AlignVCenter);
  close_ = new CloseButton(nullptr);
  header->addWidget(glyph_);
  header->addWidget(title_, 1);
  header->addWidget(close_);
  stack->addWidget(row(content_, header));

  auto* release = new QVBoxLayout;
  release->setSpacing(static_cast<int>(elementGap));
  version_ = secondaryText(nullptr);
  notes_ = new QLabel;
  notes_->setFont(design::KelboTypography::body());
  notes_->setWordWrap(true);
  // Markup in the notes is shown as written instead of being interpreted.
  notes_->setTextFormat(Qt::PlainText);
  notes_->setAlignment(Qt::AlignLeading | Qt::AlignTop);
  notes_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  notesArea_ = new QScrollArea;
  notesArea_->setFixedHeight(kNotesHeight);
  notesArea_->setFrameShape(QFrame::NoFrame);
  notesArea_->setWidgetResizable(true);
  notesArea_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  notesArea_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  notesArea_->setWidget(notes_);
  // QScrollArea::setWidget() turns on autoFillBackground for its widget, so switching it off has
  // to come after that call. With both backgrounds off, the card's surface shows behind the notes.
  notesArea_->viewport()->setAutoFillBackground(false);
  notes_->setAutoFillBackground(false);
  release->addWidget(version_);
  release->addWidget(notesArea_);
  releaseRow_ = row(content_, release);
  stack->addWidget(releaseRow_);

  auto* progress = new QVBoxLayout;
  progressBar_ = new QProgressBar;
  progressBar_->setRange(0, 1000);
  progressBar_->setTextVisible(false);
  progressBar_->setFixedHeight(6);
  progressText_ = secondaryText(nullptr);
  progress->addWidget(progressBar_);
  progress->addWidget(progressText_);
  progressRow_ = row(content_, progress);
  stack->addWidget(progressRow_);

  failure_ = secondaryText(content_);
  stack->addWidget(failure_);
  hint_ = secondaryText(content_);
  stack->addWidget(hint_);

  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  using design::KelboActionEmphasis;
  const auto button = [&](KelboActionEmphasis emphasis) {
    auto* made = new design::KelboActionButton({}, emphasis, design::ControlSize::regular);
    buttons->addWidget(made);
    return made;
  };
  cancel_ = button(KelboActionEmphasis::secondary);
  download_ = button(KelboActionEmphasis::primary);
  download_->setObjectName("updates.download");
  restart_ = button(KelboActionEmphasis::primary);
  restart_->setObjectName("updates.restart");
  retry_ = button(KelboActionEmphasis::primary);
  buttonsRow_ = row(content_, buttons);
  stack->addWidget(buttonsRow_);

  // Both steps are needed: a popover listens to dismissRequested() alone, and the session's
  // showingDetails would otherwise stay set when the card sits in a popover. The presenters delete
  // themselves on close, but Qt defers that to the event loop, so session_ can still be used after
  // the signal.
  connect(close_, &QAbstractButton::clicked, this, [this] {
    emit dismissRequested();
    session_.setShowingDetails(false);
  });
  connect(cancel_, &QAbstractButton::clicked, this, [this] { session_.cancel(); });
  connect(download_, &QAbstractButton::clicked, this, [this] { session_.download(); });
  connect(restart_, &QAbstractButton::clicked, this, [this] {
    // Closes only if the session did move to restarting; otherwise the card stays open and shows
    // the state it is in.
    session_.restart();
    if (session_.state().phase == UpdatePhase::restarting) emit dismissRequested();
  });
  connect(retry_, &QAbstractButton::clicked, this, [this] { session_.check(false); });
  connect(&session_, &UpdateSession::stateChanged, this, &UpdateDetails::render);
  // refresh() calls render() itself if it finds an AppLocalization. The direct call covers an
  // environment without one.
  texts_->refresh();
  render();
}

QSize UpdateDetails::sizeHint() const {
  // The wrapped texts are as tall as the fixed width makes them.
  const int width = minimumWidth();
  const int height = heightForWidth(width);
  return {width, height > 0 ? height : design::KelboSurface::sizeHint().height()};
}

bool UpdateDetails::isAnimating() const { return opacity_->isAnimating(); }

QAbstractButton* UpdateDetails::cancelButton() const {
  // isHidden() asks about the button's own flag. isVisible() would be false as long as the card or
  // an ancestor is not on screen.
  return cancel_->isHidden() ? nullptr : cancel_;
}

QAbstractButton* UpdateDetails::primaryButton() const {
  // renderButtons() ties each of the three to a different phase, so at most one is not hidden and
  // the order of the search does not matter.
  for (QAbstractButton* button :
       {static_cast<QAbstractButton*>(download_), static_cast<QAbstractButton*>(restart_),
        static_cast<QAbstractButton*>(retry_)}) {
    if (!button->isHidden()) return button;
  }
  return nullptr;
}

void UpdateDetails::render() {
  const UpdateState& state = session_.state();
  // Fades only on a change of phase. The first render has no shownPhase_ and appears at once, and
  // progress updates while downloading do not restart the fade.
  if (shownPhase_ && *shownPhase_ != state.phase) {
    opacity_->pulse(0, 1,
                    design::KelboMotion::response(design::UiEnvironment(*this).reduceMotion()));
  }
  shownPhase_ = state.phase;
  glyph_->setState(state);
  title_->setText(texts_->text(titleKey(state.phase)));
  close_->setAccessibleName(texts_->text(CopyKey::close));

  releaseRow_->setVisible(state.release.has_value());
  if (state.release) {
    version_->setText(QStringLiteral("KELBO ") + state.release->version);
    notes_->setText(state.release->notes);
    notesArea_->setVisible(!state.release->notes.isEmpty());
  }

  const bool working =
      state.phase == UpdatePhase::downloading || state.phase == UpdatePhase::preparing;
  progressRow_->setVisible(working);
  // Tests whether a progress exists, not its size: at 0.0 the bar shows empty, and only a missing
  // progress puts the text in its place.
  progressBar_->setVisible(working && state.progress);
  progressText_->setVisible(working && !state.progress);
  if (state.progress) {
    progressBar_->setValue(
        static_cast<int>(std::lround(std::clamp(*state.progress, 0.0, 1.0) * 1000)));
  }
  QPalette bar = progressBar_->palette();
  bar.setColor(QPalette::Highlight, design::Brand::controlInk(palette()));
  progressBar_->setPalette(bar);
  progressText_->setText(texts_->text(titleKey(state.phase)));

  failure_->setVisible(state.failure.has_value());
  if (state.failure) failure_->setText(texts_->text(failureKey(*state.failure)));
  hint_->setVisible(state.phase == UpdatePhase::ready);
  hint_->setText(texts_->text(CopyKey::updateLaterHelp));
  renderButtons(state);
}

void UpdateDetails::renderButtons(const UpdateState& state) {
  // Cancel follows canCancel rather than a phase, so it may stand beside one of the other buttons.
  cancel_->setVisible(state.canCancel);
  cancel_->setText(texts_->text(CopyKey::cancel));
  download_->setVisible(state.phase == UpdatePhase::available);
  download_->setText(texts_->text(CopyKey::updateDownload));
  restart_->setVisible(state.phase == UpdatePhase::ready);
  restart_->setText(texts_->text(CopyKey::updateRestart));
  retry_->setVisible(state.phase == UpdatePhase::failed);
  retry_->setText(texts_->text(CopyKey::retry));
  // A row without buttons would leave a band under the last text.
  bool any = false;
  // Uses isHidden() because the row itself may still be hidden from the last render. isVisible()
  // would then be false for every button, and the row would never return.
  for (auto* button : {cancel_, download_, restart_, retry_}) {
    any |= !button->isHidden();
    button->updateGeometry();
  }
  buttonsRow_->setVisible(any);
}

// ---------------------------------------------------------------- popover

UpdatePopover::UpdatePopover(UpdateSession& session, QWidget& anchor, Edge edge)
    : QFrame(anchor.window(), Qt::Popup | Qt::FramelessWindowHint),
      anchor_(anchor),
      edge_(edge),
      details_(new UpdateDetails(session, this)) {
  setAttribute(Qt::WA_TranslucentBackground);
  // Deletion follows a close, so the opener holds the popover in a QPointer and drops it on
  // closed().
  setAttribute(Qt::WA_DeleteOnClose);
  // The card fills the popover but for its shadow's margins.
  design::keepShapedToOutline(*this, [](const QRectF& window) {
    return design::glassSurfaceOutline(
        window.marginsRemoved(design::KelboSurface::shadowMargins()));
  });
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  // As tall as the card, as it grows and as it shrinks.
  layout->setSizeConstraint(QLayout::SetFixedSize);
  layout->addWidget(details_);
  connect(details_, &UpdateDetails::dismissRequested, this, &QWidget::close);
}

void UpdatePopover::present() {
  // The order matters: place() works from size(), so the size must be settled first, and moving
  // before show() keeps the popover from appearing elsewhere and jumping.
  adjustSize();
  place();
  show();
}

void UpdatePopover::place() {
  const QScreen* screen = anchor_.screen();
  if (screen == nullptr) return;
  const QRect anchor(anchor_.mapToGlobal(QPoint(0, 0)), anchor_.size());
  const auto side =
      edge_ == Edge::trailing ? design::PopoverSide::right : design::PopoverSide::below;
  move(design::popoverFrame(anchor, size(), platform::x11::workArea(*screen), side)
           .topLeft()
           .toPoint());
}

void UpdatePopover::resizeEvent(QResizeEvent* event) {
  QFrame::resizeEvent(event);
  // The card grows when the state changes (a check finds an update): the
  // popover is placed again so that it still fits.
  if (isVisible()) place();
}

// Closing hides the window, also when Qt closes the popup on a click outside, so this one place is
// enough to tell the opener. It runs before the deferred deletion.
void UpdatePopover::hideEvent(QHideEvent* event) {
  QFrame::hideEvent(event);
  emit closed();
}

// ---------------------------------------------------------------- sidebar

UpdateSidebarItem::UpdateSidebarItem(UpdateSession& session, QWidget* parent)
    : QAbstractButton(parent),
      session_(session),
      tile_(new design::AnimatedValue(this, 0.07)),
      appearance_(new design::AnimatedValue(this, 1)) {
  setObjectName("updates.sidebar");
  setCursor(Qt::PointingHandCursor);
  setAttribute(Qt::WA_Hover);
  texts_ = new FollowedTexts(*this, [this] { render(); });

  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(8, 8, 8, 8);
  layout->setSpacing(static_cast<int>(controlGap));
  const int tileSide = static_cast<int>(design::KelboNavigationMetrics::iconSize);
  auto* tile = new QWidget;
  tile->setFixedSize(tileSide, tileSide);
  tile->setAttribute(Qt::WA_TransparentForMouseEvents);
  glyph_ = new UpdateGlyph(tile);
  glyph_->move((tileSide - UpdateGlyph::kSide) / 2, (tileSide - UpdateGlyph::kSide) / 2);
  label_ = new design::LimitedText(design::KelboTypography::label(), 2,
                                   design::LimitedText::Tone::primary);
  label_->setAttribute(Qt::WA_TransparentForMouseEvents);
  layout->addWidget(tile);
  layout->addWidget(label_, 1, Qt::AlignVCenter);

  connect(this, &QAbstractButton::clicked, this, &UpdateSidebarItem::toggle);
  connect(tile_, &design::AnimatedValue::changed, this, [this] { update(); });
  auto* fade = new QGraphicsOpacityEffect(this);
  setGraphicsEffect(fade);
  followOpacity(*fade, *appearance_);
  connect(appearance_, &design::AnimatedValue::changed, this, &UpdateSidebarItem::faded);
  connect(&session_, &UpdateSession::stateChanged, this, &UpdateSidebarItem::render);
  texts_->refresh();
  render();
}

bool UpdateSidebarItem::isAnimating() const {
  return tile_->isAnimating() || appearance_->isAnimating();
}

QString UpdateSidebarItem::entryText() const { return label_->text(); }

QSize UpdateSidebarItem::sizeHint() const { return layout()->sizeHint(); }

void UpdateSidebarItem::render() {
  const UpdateState& state = session_.state();
  glyph_->setState(state);
  label_->setText(texts_->text(sidebarKey(state.phase)));
  setAccessibleName(label_->text());
  // The popover is anchored to this entry, so it must not stay open beside an entry that is going
  // away.
  if (!state.showsEntry() && popover_) popover_->close();
  // The entry is a child of the sidebar; never show it as a window of its own.
  if (isWindow()) return;
  const auto motion = design::KelboMotion::response(design::UiEnvironment(*this).reduceMotion());
  if (state.showsEntry()) {
    // A hidden entry starts from 0. One that is still fading out is not hidden, so animateTo(1)
    // turns it round without a jump to 0.
    if (isHidden()) {
      appearance_->pulse(0, 1, motion);
      show();
    } else {
      appearance_->animateTo(1, motion);
    }
  } else if (!isHidden()) {
    appearance_->animateTo(0, motion);
  }
}

void UpdateSidebarItem::faded(qreal opacity) {
  // Leaves the sidebar once faded out, unless the entry came back meanwhile.
  if (opacity <= 0 && !session_.state().showsEntry()) hide();
}

void UpdateSidebarItem::toggle() {
  if (popover_) {
    popover_->close();
    return;
  }
  popover_ = new UpdatePopover(session_, *this, UpdatePopover::Edge::trailing);
  // closed() comes with the hide, ahead of the deferred deletion, so popover_ is null at once and
  // the next toggle opens a new popover.
  connect(popover_, &UpdatePopover::closed, this, [this] { popover_ = nullptr; });
  popover_->present();
}

bool UpdateSidebarItem::event(QEvent* event) {
  if (event->type() == QEvent::ParentChange) render();
  if (hover_.handle(*event, *this)) {
    tile_->animateTo(hover_.isOn() ? 0.12 : 0.07,
                     design::KelboMotion::navigation(design::UiEnvironment(*this).reduceMotion()));
  }
  return QAbstractButton::event(event);
}

void UpdateSidebarItem::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  // The fill is painted by the entry, not by the tile widget. The tile is a direct child, so its
  // geometry() is already in the entry's coordinates, and the glyph is painted over the fill.
  const QWidget* tile = glyph_->parentWidget();
  QPainterPath shape;
  shape.addRoundedRect(QRectF(tile->geometry()), design::KelboNavigationMetrics::iconRadius,
                       design::KelboNavigationMetrics::iconRadius);
  painter.fillPath(shape, design::withOpacity(design::primaryColor(palette()), tile_->value()));
}

// ---------------------------------------------------------------- button

UpdateCheckButton::UpdateCheckButton(UpdateSession& session, QWidget* parent)
    : QPushButton(parent), session_(session) {
  setObjectName("updates.check");
  texts_ = new FollowedTexts(*this, [this] { render(); });
  // The class has a clicked() of its own that hides the signal's name, so the signal has to be
  // named through QPushButton.
  connect(this, &QPushButton::clicked, this, &UpdateCheckButton::clicked);
  connect(&session_, &UpdateSession::stateChanged, this, &UpdateCheckButton::render);
  texts_->refresh();
  render();
}

void UpdateCheckButton::render() {
  const bool disabled = session_.state().phase == UpdatePhase::disabled;
  setText(texts_->text(disabled ? CopyKey::updateDisabled : CopyKey::updateCheck));
  setEnabled(!disabled);
}

void UpdateCheckButton::clicked() {
  // The check starts first, so a new card is built from the state the call leaves behind. An open
  // popover is kept and follows through stateChanged.
  session_.check(false);
  if (popover_) return;
  popover_ = new UpdatePopover(session_, *this, UpdatePopover::Edge::below);
  connect(popover_, &UpdatePopover::closed, this, [this] { popover_ = nullptr; });
  popover_->present();
}

// ---------------------------------------------------------------- host

UpdatePresentationHost::UpdatePresentationHost(UpdateSession& session, QWidget* parent)
    : QWidget(parent), session_(session) {
  setFixedSize(0, 0);
  setAttribute(Qt::WA_TransparentForMouseEvents);
  connect(&session_, &UpdateSession::showingDetailsChanged, this, &UpdatePresentationHost::follow);
  // Covers a session whose showingDetails was already true before the host connected to its
  // signal.
  follow();
}

void UpdatePresentationHost::follow() {
  if (!session_.showingDetails()) {
    if (QDialog* open = sheet_.data()) {
      // sheet_ is cleared before close(), whose finished signal runs the handler below. The
      // handler then finds that this sheet is no longer the current one and that showingDetails is
      // already false, so it writes nothing back.
      sheet_ = nullptr;
      open->close();
    }
    return;
  }
  if (sheet_) return;
  auto* sheet = new QDialog(window());
  sheet->setWindowTitle(design::productName(*this));
  sheet->setAttribute(Qt::WA_DeleteOnClose);
  sheet->setWindowModality(Qt::WindowModal);
  auto* layout = new QVBoxLayout(sheet);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSizeConstraint(QLayout::SetFixedSize);
  auto* details = new UpdateDetails(session_, sheet);
  layout->addWidget(details);
  connect(details, &UpdateDetails::dismissRequested, sheet, &QDialog::reject);
  connect(sheet, &QDialog::finished, this, [this, sheet] {
    // A late finish of an earlier sheet must not drop a newer one. sheet_ is cleared before the
    // flag, because setShowingDetails(false) can lead back into follow().
    if (sheet_ == sheet) sheet_ = nullptr;
    if (session_.showingDetails()) session_.setShowingDetails(false);
  });
  sheet_ = sheet;
  // open() returns at once, so follow() does not wait in a nested event loop; the end of the sheet
  // arrives through finished.
  sheet->open();
}

}  // namespace update
