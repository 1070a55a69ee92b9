/*
 * Offers a store's download page through a badge and, when a QR code was given, through a popover
 * opened by a small button under the badge. Both ways run the same action: the badge through the
 * openUrl closure installed on it, the button through toggleCode() as the popover opens. popover_
 * is the state they turn on: toggleCode() sets it, and the popover's closed signal, sent once from
 * hideEvent(), clears it. Heights for the layout and the positions set by place() come from the
 * same badgeHeightAt().
 */
#include "main-window/store_download_action.h"

#include <QEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QVBoxLayout>

#include "design/controls/glass_surface.h"
#include "design/controls/store_download_badge.h"
#include "design/controls/system_colors.h"
#include "design/layout_tokens.h"
#include "design/popover_placement.h"
#include "design/symbol_icons.h"
#include "design/typography.h"
#include "design/ui_environment.h"
#include "main-window/login_environment.h"
#include "platform/x11/work_area.h"
#include "works/qr_code_renderer.h"

namespace main_window {

namespace KelboLayout = design::KelboLayout;
using app_base::MobileStoreLinks;

namespace {

constexpr QSize kGlyphBox(28, 24);
constexpr int kGlyphPadding = static_cast<int>(KelboLayout::smallGap);

// The code, scaled by whole source pixels: never blended.
class CodeView : public QWidget {
 public:
  CodeView(const QImage& code, const QString& label, QWidget* parent)
      : QWidget(parent), code_(code) {
    setFixedSize(QRCodePopover::kCodeSide, QRCodePopover::kCodeSide);
    setAccessibleName(label);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
    painter.drawImage(QRectF(rect()), code_);
  }

 private:
  QImage code_;
};

}  // namespace

QRCodeButton::QRCodeButton(QWidget* parent) : QAbstractButton(parent) {
  design::installControlAccessibility();
  setFont(design::KelboTypography::caption());
  setCursor(Qt::PointingHandCursor);
  setFocusPolicy(Qt::StrongFocus);
  // Makes Qt send hover events to event(), where hover_ takes them; glyphColor() depends on it.
  setAttribute(Qt::WA_Hover);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QColor QRCodeButton::glyphColor() const {
  return hover_.isOn() ? design::primaryColor(palette()) : design::secondaryColor(palette());
}

QSize QRCodeButton::sizeHint() const {
  // The padding adds height for clicks above and below the box; paintEvent() centres the box in
  // whatever size results.
  return {kGlyphBox.width(), kGlyphBox.height() + 2 * kGlyphPadding};
}

void QRCodeButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF box((width() - kGlyphBox.width()) / 2.0, (height() - kGlyphBox.height()) / 2.0,
                   kGlyphBox.width(), kGlyphBox.height());
  // The symbol a little taller than the caption's letters, centred in its
  // box; the whole box takes the clicks.
  constexpr qreal side = 14;
  design::drawSymbol(painter, "qrcode",
                     QRectF(box.center() - QPointF(side, side) / 2, QSizeF(side, side)),
                     glyphColor());
}

bool QRCodeButton::event(QEvent* event) {
  // Repaints just when handle() returns true. The event still goes to the base class, which needs
  // it for clicks and focus.
  if (hover_.handle(*event, *this)) update();
  return QAbstractButton::event(event);
}

const StoreDownloadAction::Codes& StoreDownloadAction::codes() {
  // Built at the first call and kept until the process ends, so the codes are drawn once and the
  // returned reference stays valid.
  static const Codes made = [] {
    Codes codes;
    for (const MobileStoreLinks store : app_base::kAllMobileStoreLinks) {
      codes.emplace_back(store, works::QRCodeRenderer::image(app_base::url(store)));
    }
    return codes;
  }();
  return made;
}

// None for a store that codes() does not list. The returned QImage shares its pixels with the kept
// one until either is changed.
std::optional<QImage> StoreDownloadAction::codeFor(MobileStoreLinks store) {
  for (const auto& [candidate, image] : codes()) {
    if (candidate == store) return image;
  }
  return std::nullopt;
}

StoreDownloadAction::StoreDownloadAction(MobileStoreLinks store, std::function<void()> action,
                                         std::optional<QImage> code, QWidget* parent)
    : QWidget(parent),
      store_(store),
      action_(std::move(action)),
      code_(std::move(code)),
      badge_(new design::StoreDownloadBadge(store, QString(), this)) {
  badge_->setObjectName(store == MobileStoreLinks::appStore ? QStringLiteral("login.store.apple")
                                                            : QStringLiteral("login.store.google"));
  // The badge's store page still opens in the browser, after the action.
  // The badge keeps the texts around it; its window's own state counts.
  design::UiEnvironment::Values values;
  values.strings = design::UiEnvironment(*this).strings();
  values.openUrl = [this](const QUrl&) {
    if (action_) action_();
    return design::OpenUrlResult::systemAction;
  };
  design::UiEnvironment::install(*badge_, std::move(values));
  // Without a code there is no button, and codeButton_ is what the sizing, placing and text
  // methods test.
  if (code_) {
    codeButton_ = new QRCodeButton(this);
    connect(codeButton_, &QAbstractButton::clicked, this, &StoreDownloadAction::toggleCode);
  }
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
}

// False also between the popover's creation and its show() in toggleCode().
bool StoreDownloadAction::showingCode() const { return popover_ && popover_->isVisible(); }

void StoreDownloadAction::setTexts(const QString& storeTitle, const QString& scan) {
  // Kept for toggleCode(), which hands them to the next popover; one that is already open keeps
  // the texts it was built with.
  storeTitle_ = storeTitle;
  scan_ = scan;
  badge_->setText(storeTitle);
  badge_->setAccessibleName(storeTitle);
  if (codeButton_) {
    codeButton_->setAccessibleName(storeTitle + QStringLiteral(", ") + scan);
    codeButton_->setToolTip(scan);
  }
  // A new title can change the badge's height. The layout is told, and place() runs at once
  // because no resize event comes if the widget's size stays the same.
  updateGeometry();
  place();
}

void StoreDownloadAction::setBadgeHeight(int height) {
  if (height == badgeHeight_) return;
  badgeHeight_ = height;
  updateGeometry();
  place();
}

int StoreDownloadAction::badgeHeightAt(int width) const {
  // badgeHeight_ is a lower bound, not a fixed height: with 40 set and a badge that needs 52 at
  // this width the result is 52, and with 60 set it is 60.
  return std::max(badgeHeight_, badge_->heightForWidth(width));
}

int StoreDownloadAction::heightWithBadge(int badgeHeight) const {
  if (!codeButton_) return badgeHeight;
  // The gap and button height must match those in place(), or the button would be cut off or leave
  // a space below.
  return badgeHeight + static_cast<int>(KelboLayout::controlGap) + codeButton_->sizeHint().height();
}

int StoreDownloadAction::heightForWidth(int width) const {
  return heightWithBadge(badgeHeightAt(width));
}

QSize StoreDownloadAction::sizeHint() const {
  // The badge alone sets the preferred width; the height then follows from the same rule that
  // heightForWidth() uses.
  const int width = badge_->sizeHint().width();
  return {width, heightForWidth(width)};
}

void StoreDownloadAction::resizeEvent(QResizeEvent*) { place(); }

void StoreDownloadAction::place() {
  const int badgeHeight = badgeHeightAt(width());
  badge_->setGeometry(0, 0, width(), badgeHeight);
  if (codeButton_) {
    const QSize button = codeButton_->sizeHint();
    codeButton_->setGeometry((width() - button.width()) / 2,
                             badgeHeight + static_cast<int>(KelboLayout::controlGap),
                             button.width(), button.height());
  }
}

void StoreDownloadAction::toggleCode() {
  // A click while the popover is open closes it. close() leads to hideEvent() and the closed
  // signal, whose handler below clears popover_, so nothing is reset here.
  if (popover_) {
    popover_->close();
    return;
  }
  if (!code_ || !codeButton_) return;
  popover_ = new QRCodePopover(storeTitle_, *code_, scan_, *codeButton_);
  // popover_ is cleared before the signal goes out, so a listener that asks showingCode() gets
  // false.
  connect(popover_, &QRCodePopover::closed, this, [this] {
    popover_ = nullptr;
    emit showingCodeChanged(false);
  });
  // Moved before it is shown, so that it does not appear elsewhere first; its size is already
  // final from the constructor's adjustSize().
  popover_->placeAt(*codeButton_);
  popover_->show();
  emit showingCodeChanged(true);
  // Runs when the code is opened, not when it is closed.
  if (action_) action_();
}

QRCodePopover::QRCodePopover(const QString& storeTitle, const QImage& code, const QString& scan,
                             QWidget& anchor)
    : QWidget(&anchor, Qt::Popup), code_(code), anchor_(&anchor) {
  setAttribute(Qt::WA_DeleteOnClose);
  // A popup is a window and does not take its parent's palette by itself. It is set first because
  // the hint's colour below is derived from it.
  setPalette(anchor.palette());
  auto* column = new QVBoxLayout(this);
  const int inset = static_cast<int>(KelboLayout::cardInset);
  column->setContentsMargins(inset, inset, inset, inset);
  column->setSpacing(static_cast<int>(KelboLayout::elementGap));
  auto* title = centredText(design::KelboTypography::cardTitle(), this);
  title->setText(storeTitle);
  auto* hint = centredText(design::KelboTypography::supporting(), this);
  hint->setText(scan);
  QPalette secondary = hint->palette();
  secondary.setColor(QPalette::WindowText, design::secondaryColor(palette()));
  hint->setPalette(secondary);
  column->addWidget(title);
  column->addWidget(new CodeView(code_, scan, this), 0, Qt::AlignHCenter);
  column->addWidget(hint);
  // Comes after the last widget is added, since placeAt() reads size() before the popover is
  // shown.
  adjustSize();
}

void QRCodePopover::placeAt(const QWidget& anchor) {
  const QScreen* screen = anchor.screen();
  if (screen == nullptr) return;
  // In global coordinates, as move() needs for a window.
  const QRect button(anchor.mapToGlobal(QPoint(0, 0)), anchor.size());
  move(design::popoverFrame(button, size(), platform::x11::workArea(*screen),
                            design::PopoverSide::below)
           .topLeft()
           .toPoint());
}

void QRCodePopover::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.fillRect(rect(), palette().color(QPalette::Window));
  design::paintGlassSurface(painter, QRectF(rect()), design::GlassLook::of(*this, false),
                            palette());
}

void QRCodePopover::mousePressEvent(QMouseEvent* event) {
  // A press on the anchor closes the popover and must not open it again.
  if (anchor_ && QRect(anchor_->mapToGlobal(QPoint(0, 0)), anchor_->size())
                     .contains(event->globalPosition().toPoint())) {
    // Without this attribute Qt may send the press that closed a popup on to the widget under it,
    // here the button, whose click would find popover_ null and open a new one. It has to be set
    // before the base handler below, which closes a popup on a press outside it.
    setAttribute(Qt::WA_NoMouseReplay);
  }
  QWidget::mousePressEvent(event);
}

void QRCodePopover::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  // close() below and later hides can lead back here; the flag keeps closed() to one emission for
  // each popover.
  if (closed_) return;
  closed_ = true;
  emit closed();
  // A popover hidden by other means than close() would not be deleted, because WA_DeleteOnClose
  // acts on closing alone.
  close();
}

}  // namespace main_window
