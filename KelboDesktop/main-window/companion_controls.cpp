/*
 * Drives the controls of one pet instance and lays them out. derive() turns the instance's phases,
 * preferences and storage problem into the buttons and texts that show; place() then sets the
 * geometry of the heading, the actions and the status line by hand, since the widget has no layout
 * of its own. heightForWidth() and place() share their measuring helpers and must stay in step.
 * Clicks go either straight to the instance (pause, hide) or through the three callbacks given at
 * construction. statusText() and statusRetry() hold the rules of the status line, which a storage
 * problem overrides in derive().
 */
#include "main-window/companion_controls.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QMenu>
#include <QPainter>
#include <QToolButton>

#include <algorithm>
#include <cmath>

#include "design/controls/action_label.h"
#include "design/controls/busy_indicator.h"
#include "design/controls/limited_text.h"
#include "design/controls/system_colors.h"
#include "design/layout_tokens.h"
#include "design/symbol_icons.h"
#include "design/typography.h"
#include "design/ui_environment.h"
#include "main-window/companion_status.h"

namespace main_window {

using companions::CompanionPhase;
using design::CopyKey;
using design::KelboActionEmphasis;
using design::LimitedText;
namespace KelboLayout = design::KelboLayout;

namespace {

// Space kept at each side of the label: a label 60 wide asks for a button 84 wide.
constexpr int kLabelPadding = 12;

QHBoxLayout* row(QWidget* owner, qreal spacing) {
  auto* layout = new QHBoxLayout(owner);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(design::points(spacing));
  return layout;
}

}  // namespace

QString homeText(const QWidget& widget, CopyKey key) {
  if (design::AppLocalization* strings = design::UiEnvironment(widget).strings()) {
    return strings->text(key);
  }
  // With no string table the key's raw value is shown. Its size goes along with the pointer, so
  // nothing depends on a terminating null.
  const auto raw = design::rawValue(key);
  return QString::fromUtf8(raw.data(), static_cast<int>(raw.size()));
}

// The base button gets an empty title, because the child label made by setLabel() shows the text;
// the base still supplies the height and its own painting.
LabeledActionButton::LabeledActionButton(KelboActionEmphasis emphasis, QWidget* parent)
    : design::KelboActionButton(QString(), emphasis, design::ControlSize::large, parent) {}

// May be called at every update: the label is made once and only changed afterwards.
void LabeledActionButton::setLabel(const QString& title, const QString& symbol,
                                   const QStringList& alternatives) {
  if (!label_) {
    // Made with its first title, so that it does not fade in from none.
    label_ = new design::KelboActionLabel(title, symbol, alternatives, this);
    // The label lies over the middle of the button and would otherwise take the clicks meant for
    // it.
    label_->setAttribute(Qt::WA_TransparentForMouseEvents);
    label_->setFont(design::KelboTypography::label());
    // A child added to a parent that is already visible stays hidden until it is shown.
    label_->show();
  }
  label_->setWidthAlternatives(alternatives);
  label_->setTitle(title);
  label_->setSymbol(symbol);
  updateGeometry();
  // A new title can change the label's size while the button keeps its own, and then Qt sends no
  // resize event. The label is centred again by hand; the handler ignores its argument, so null
  // will do.
  resizeEvent(nullptr);
}

// The title lives in the label and not in the button's text, so it is handed on from there; before
// the first setLabel() the result is empty.
QString LabeledActionButton::accessibleText() const { return label_ ? label_->title() : QString(); }

// The width comes from the label, the height from the base button. A default QSize is -1 wide, so
// without a label the width is -1 + 24 = 23.
QSize LabeledActionButton::sizeHint() const {
  const QSize label = label_ ? label_->sizeHint() : QSize();
  return {label.width() + 2 * kLabelPadding, design::KelboActionButton::sizeHint().height()};
}

// Keeps the label at its own size and centres it: in a button 100 wide, a label 60 wide starts at
// x = 20.
void LabeledActionButton::resizeEvent(QResizeEvent*) {
  if (!label_) return;
  const QSize label = label_->sizeHint();
  label_->setGeometry((width() - label.width()) / 2, (height() - label.height()) / 2, label.width(),
                      label.height());
}

void LabeledActionButton::paintEvent(QPaintEvent* event) {
  const QColor ink = titleColor();
  // The label paints with its own palette, so the button's current title colour is copied into it
  // before the button is drawn. The palette is touched only when the colour differs, as a palette
  // change brings a repaint of its own.
  if (label_ && label_->palette().color(label_->foregroundRole()) != ink) {
    QPalette palette = label_->palette();
    palette.setColor(label_->foregroundRole(), ink);
    label_->setPalette(palette);
  }
  design::KelboActionButton::paintEvent(event);
}

// Recovering is settled first and can only show the offline text: a remote failure gives no text
// while recovering, but companionHelp while playing.
std::optional<CopyKey> statusText(CompanionPhase phase, HomeRemotePhase remote) {
  if (phase == CompanionPhase::recovering) {
    return remote == HomeRemotePhase::offline ? std::optional(CopyKey::companionOffline)
                                              : std::nullopt;
  }
  switch (remote) {
    case HomeRemotePhase::updating:
      return CopyKey::companionUpdating;
    case HomeRemotePhase::failed:
      return CopyKey::companionHelp;
    case HomeRemotePhase::offline:
      return CopyKey::companionOffline;
    case HomeRemotePhase::unavailable:
      return CopyKey::desktopUnavailable;
    default:
      return std::nullopt;
  }
}

// A failed pet already has a retry among its actions, so the line offers no second one. Testing
// statusText() first rules out recovering with a remote failure, which has no line to put a button
// on.
bool statusRetry(CompanionPhase phase, HomeRemotePhase remote) {
  return statusText(phase, remote) && phase != CompanionPhase::failed &&
         (remote == HomeRemotePhase::failed || remote == HomeRemotePhase::offline);
}

// Members are initialised in the order the class declares them, and that order matters: actions_
// and statusLine_ must exist before the controls that take them as parent, and menuButton_ before
// menu_ and its items.
CompanionPetControls::CompanionPetControls(HomeInstance& instance, const QString& name,
                                           Action locate, Action stop, Action retry,
                                           QWidget* parent)
    : QWidget(parent),
      instance_(&instance),
      locateAction_(std::move(locate)),
      stopAction_(std::move(stop)),
      retryAction_(std::move(retry)),
      name_(new LimitedText(design::KelboTypography::cardTitle(), 2, LimitedText::Tone::primary,
                            this)),
      badge_(new design::CompanionStatus(instance.phase(), this)),
      actions_(new QWidget(this)),
      retry_(new design::KelboActionButton(QString(), KelboActionEmphasis::primary,
                                           design::ControlSize::large, actions_)),
      cancel_(new design::KelboActionButton(QString(), KelboActionEmphasis::secondary,
                                            design::ControlSize::large, actions_)),
      locate_(new LabeledActionButton(KelboActionEmphasis::primary, actions_)),
      pause_(new LabeledActionButton(KelboActionEmphasis::secondary, actions_)),
      menuButton_(new QToolButton(actions_)),
      menu_(new QMenu(menuButton_)),
      hideItem_(menu_->addAction(QString())),
      stopItem_(menu_->addAction(QString())),
      statusLine_(new QWidget(this)),
      statusProgress_(new design::BusyIndicator(design::ControlSize::small, statusLine_)),
      statusLabel_(new LimitedText(design::KelboTypography::supporting(), 2,
                                   LimitedText::Tone::secondary, statusLine_)),
      statusRetry_(new design::KelboActionButton(QString(), KelboActionEmphasis::secondary,
                                                 design::ControlSize::large, statusLine_)) {
  auto* actionRow = row(actions_, KelboLayout::textGap);
  // All the controls are added once. A hidden one takes no room in the layout, so the size hint of
  // actions_ measures just what the current phase shows.
  for (QWidget* control :
       std::initializer_list<QWidget*>{retry_, cancel_, locate_, pause_, menuButton_}) {
    actionRow->addWidget(control, 0, Qt::AlignVCenter);
  }
  menuButton_->setMenu(menu_);
  menuButton_->setPopupMode(QToolButton::InstantPopup);
  menuButton_->setAutoRaise(true);
  menuButton_->setFixedSize(24, 24);
  menuButton_->setIcon(QIcon(
      QPixmap::fromImage(design::symbolImage("ellipsis", 32, design::primaryColor(palette())))));
  // Removes the arrow Qt draws on a tool button with a menu, leaving just the ellipsis.
  menuButton_->setStyleSheet(QStringLiteral("QToolButton::menu-indicator { image: none; }"));

  auto* statusRow = row(statusLine_, KelboLayout::textGap);
  statusRow->addWidget(statusProgress_, 0, Qt::AlignVCenter);
  // The text takes the spare width, which moves the retry button to the far end.
  statusRow->addWidget(statusLabel_, 1, Qt::AlignVCenter);
  statusRow->addWidget(statusRetry_, 0, Qt::AlignVCenter);

  connect(retry_, &QAbstractButton::clicked, this, [this] { retryAction_(); });
  // Cancelling a pet on its way is the same request as stopping a running one.
  connect(cancel_, &QAbstractButton::clicked, this, [this] { stopAction_(); });
  connect(locate_, &QAbstractButton::clicked, this, [this] { locateAction_(); });
  connect(pause_, &QAbstractButton::clicked, this, [this] {
    // instance_ turns null when the instance is destroyed, so a later click does nothing.
    if (instance_) instance_->togglePause();
  });
  connect(hideItem_, &QAction::triggered, this, [this] {
    if (instance_) instance_->toggleHidden();
  });
  connect(stopItem_, &QAction::triggered, this, [this] { stopAction_(); });
  connect(statusRetry_, &QAbstractButton::clicked, this, [this] { retryAction_(); });
  connect(&instance, &HomeInstance::changed, this, &CompanionPetControls::derive);

  QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  // The height depends on the width, as a narrow card stacks its rows and wraps the name.
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
  setName(name);
  derive();
}

// A longer name can need a second line without any change of width, so no resize event can be
// relied on to place the children anew.
void CompanionPetControls::setName(const QString& name) {
  name_->setText(name);
  updateGeometry();
  place();
}

// Reads everything afresh instead of tracking what changed, so it can be called at any time. Once
// the instance is gone it returns early and the last state stays on screen.
void CompanionPetControls::derive() {
  if (!instance_) return;
  const CompanionPhase phase = instance_->phase();
  const HomeRemotePhase remote = instance_->remotePhase();
  const companions::SavedPreferences saved = instance_->saved();
  badge_->setPhase(phase);

  retry_->setText(homeText(*this, CopyKey::retry));
  cancel_->setText(homeText(*this, CopyKey::cancel));
  // A pet waiting (for room to store it) is on its way, as one preparing.
  const bool onItsWay = phase == CompanionPhase::preparing || phase == CompanionPhase::idle;
  retry_->setVisible(phase == CompanionPhase::failed);
  cancel_->setVisible(onItsWay);
  // Whatever is neither failed nor on its way counts as running, so recovering, paused, hidden and
  // resting pets keep locate and pause.
  const bool running = phase != CompanionPhase::failed && !onItsWay;
  locate_->setVisible(running);
  pause_->setVisible(running);
  const bool dock = saved.presentation == app_base::PresentationTarget::dock;
  locate_->setLabel(homeText(*this, dock ? CopyKey::showDock : CopyKey::showDesktop),
                    dock ? QStringLiteral("dock.rectangle") : QStringLiteral("macwindow"), {});
  // Both titles are passed whichever one shows, so the button keeps one width when the pet is
  // paused or resumed.
  const QStringList pauseTexts{homeText(*this, CopyKey::pause), homeText(*this, CopyKey::resume)};
  pause_->setLabel(saved.userPaused ? pauseTexts[1] : pauseTexts[0],
                   saved.userPaused ? QStringLiteral("sparkle") : QStringLiteral("pause.fill"),
                   pauseTexts);
  // The title follows the pet's own pause and the enabled state follows the group's, so the button
  // can read resume and still be disabled.
  pause_->setEnabled(!instance_->groupPaused());
  menuButton_->setToolTip(homeText(*this, CopyKey::companionActions));
  hideItem_->setText(homeText(*this, saved.hidden ? CopyKey::show : CopyKey::hide));
  stopItem_->setText(homeText(*this, CopyKey::companionStop));

  const auto status = statusText(phase, remote);
  const std::optional<StorageProblem> problem = instance_->storageProblem();
  // A storage problem is enough to show the line, even in a phase without a status of its own.
  statusLine_->setVisible(status.has_value() || problem.has_value());
  if (status || problem) {
    statusProgress_->setVisible(!problem && remote == HomeRemotePhase::updating);
    // The problem outranks the status. Where there is none, the enclosing test guarantees that the
    // status has a value.
    statusLabel_->setText(problem ? storageProblemText(*this, *problem) : homeText(*this, *status));
    statusRetry_->setText(homeText(*this, CopyKey::retry));
    // A pet that lacks storage is prepared once the volume takes it.
    statusRetry_->setVisible(!problem && statusRetry(phase, remote));
  }
  // Texts and visibility may have changed the height: the parent is asked for a new one, and the
  // children are arranged in the present size meanwhile.
  updateGeometry();
  place();
}

// Compares the full row with the width. Say the name takes 100, the badge 80, the actions 200 and
// the gaps 8 and 16: the row then needs 404.
bool CompanionPetControls::fitsWide(int width) const {
  const QSize badge = badge_->sizeHint();
  const int nameWidth = name_->sizeHint().width();
  const int needed = nameWidth + design::points(KelboLayout::controlGap) + badge.width() +
                     design::points(KelboLayout::elementGap) + actions_->sizeHint().width();
  return needed <= width;
}

// The name gets what the badge and the gap leave, but at least 1, so it is not measured at zero or
// a negative width. placeHeading() repeats this sum and has to stay equal to it.
int CompanionPetControls::headingHeight(int width) const {
  const int nameWidth =
      width - design::points(KelboLayout::controlGap) - badge_->sizeHint().width();
  return std::max(name_->heightForWidth(std::max(nameWidth, 1)), badge_->sizeHint().height());
}

// Meant for widths that pass fitsWide(); in narrower ones the result can drop below zero.
int CompanionPetControls::wideHeadingWidth(int width) const {
  return width - actions_->sizeHint().width() - design::points(KelboLayout::elementGap);
}

// Adds up the same parts and gaps that place() lays out, so a change to one needs the same change
// in the other.
int CompanionPetControls::heightForWidth(int width) const {
  const int actions = actions_->sizeHint().height();
  int height = fitsWide(width)
                   ? std::max(headingHeight(wideHeadingWidth(width)), actions)
                   : headingHeight(width) + design::points(KelboLayout::controlGap) + actions;
  // isHidden() tells what was asked of the line itself, so the height is right even before the
  // window is shown.
  if (!statusLine_->isHidden()) {
    height += design::points(KelboLayout::controlGap) + statusHeight(width);
  }
  return height;
}

QSize CompanionPetControls::sizeHint() const {
  const int width = name_->sizeHint().width() + badge_->sizeHint().width() +
                    actions_->sizeHint().width() + design::points(KelboLayout::elementGap) * 2;
  return {width, heightForWidth(width)};
}

// Uses the stacked form, where badge and actions stand in different rows and the wider of the two
// counts.
QSize CompanionPetControls::minimumSizeHint() const {
  const int width = std::max(badge_->sizeHint().width(), actions_->sizeHint().width());
  return {width, heightForWidth(width)};
}

// QWidget gives -1 for a layout whose height does not depend on its width; taking the larger value
// covers that too.
int CompanionPetControls::statusHeight(int width) const {
  // A long status wraps to its second line.
  return std::max(statusLine_->heightForWidth(width), statusLine_->sizeHint().height());
}

void CompanionPetControls::place() {
  const int width = this->width();
  wide_ = fitsWide(width);
  const QSize actions = actions_->sizeHint();
  int y = 0;
  if (wide_) {
    const int headingWidth = wideHeadingWidth(width);
    const int rowHeight = std::max(headingHeight(headingWidth), actions.height());
    // Centred in the row: a heading 24 high in a row of 40 starts at y = 8.
    placeHeading(QRect(0, (rowHeight - headingHeight(headingWidth)) / 2, headingWidth,
                       headingHeight(headingWidth)));
    actions_->setGeometry(width - actions.width(), (rowHeight - actions.height()) / 2,
                          actions.width(), actions.height());
    y = rowHeight;
  } else {
    placeHeading(QRect(0, 0, width, headingHeight(width)));
    y = headingHeight(width) + design::points(KelboLayout::controlGap);
    actions_->setGeometry(0, y, actions.width(), actions.height());
    y += actions.height();
  }
  if (!statusLine_->isHidden()) {
    y += design::points(KelboLayout::controlGap);
    statusLine_->setGeometry(0, y, width, statusHeight(width));
  }
}

// The name and the badge are placed here with the very sizes the heights
// above were measured with, so the name always has the lines it needs.
void CompanionPetControls::placeHeading(const QRect& heading) {
  heading_ = heading;
  const QSize badge = badge_->sizeHint();
  const int nameWidth =
      std::max(heading.width() - design::points(KelboLayout::controlGap) - badge.width(), 1);
  const int nameHeight = name_->heightForWidth(nameWidth);
  // QRect::right() is left + width - 1, hence the + 1 below: in a heading 300 wide from x = 0 a
  // badge 80 wide starts at 299 + 1 - 80 = 220. Right to left, name and badge swap sides.
  const bool leftToRight = layoutDirection() == Qt::LeftToRight;
  const QRect name(leftToRight ? heading.left() : heading.right() + 1 - nameWidth,
                   heading.top() + (heading.height() - nameHeight) / 2, nameWidth, nameHeight);
  const QRect plate(leftToRight ? heading.right() + 1 - badge.width() : heading.left(),
                    heading.top() + (heading.height() - badge.height()) / 2, badge.width(),
                    badge.height());
  name_->setGeometry(name);
  badge_->setGeometry(plate);
}

bool CompanionPetControls::event(QEvent* event) {
  // A child's size hint changed (the badge's phase, an action's label).
  if (event->type() == QEvent::LayoutRequest) {
    // No layout catches the request here, so it is passed up to the parent and answered by placing
    // the children again.
    updateGeometry();
    place();
  }
  return QWidget::event(event);
}

void CompanionPetControls::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Hidden, it was told of no child's change.
  place();
}

void CompanionPetControls::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  place();
}

void CompanionPetControls::changeEvent(QEvent* event) {
  // The menu icon is an image with the colour already in its pixels, so a new palette needs a new
  // image.
  if (event->type() == QEvent::PaletteChange) {
    menuButton_->setIcon(QIcon(
        QPixmap::fromImage(design::symbolImage("ellipsis", 32, design::primaryColor(palette())))));
  }
  QWidget::changeEvent(event);
}

}  // namespace main_window
