/*
 * Stacks a title, a text, two store actions side by side and a return button, placing them by hand
 * instead of through a QLayout. The constructor makes and connects the children, then calls
 * render, which sets the texts and places everything; render is also the callback given to
 * FollowedStrings. heightForWidth and place add up the same column separately, so a change to one
 * has to be made in the other. Whether Escape acts is decided in followPopovers, from the active
 * flag and the state of both popovers.
 */
#include "main-window/account_download_guide.h"

#include <QAbstractButton>
#include <QFontMetrics>
#include <QLabel>
#include <QPainter>
#include <QShortcut>

#include "design/controls/store_download_badge.h"
#include "design/controls/system_colors.h"
#include "design/layout_tokens.h"
#include "design/typography.h"
#include "main-window/login_environment.h"
#include "main-window/store_download_action.h"

namespace main_window {

using design::CopyKey;
namespace KelboLayout = design::KelboLayout;
using app_base::MobileStoreLinks;

namespace {

constexpr int kSectionGap = static_cast<int>(KelboLayout::sectionGap);
constexpr int kTextGap = static_cast<int>(KelboLayout::textGap);

// A plain, underlined text button in the secondary colour.
class ReturnButton : public QAbstractButton {
 public:
  explicit ReturnButton(QWidget* parent) : QAbstractButton(parent) {
    QFont underlined = design::KelboTypography::label();
    underlined.setUnderline(true);
    setFont(underlined);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setObjectName(QStringLiteral("login.return"));
  }

  QSize sizeHint() const override {
    const QFontMetrics metrics(font());
    // The text is drawn centred, so the 4 extra pixels leave 2 on each side.
    return {metrics.horizontalAdvance(text()) + 4, metrics.height() + 4};
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    // The colour is read from the palette at each paint rather than stored, so a changed palette
    // shows at the next repaint.
    painter.setPen(design::secondaryColor(palette()));
    painter.setFont(font());
    painter.drawText(rect(), Qt::AlignCenter, text());
  }
};

}  // namespace

// strings_ is initialised before the labels, buttons and stores that render uses. Its callback
// therefore must not run during construction; the first render is the call at the end of the body.
AccountDownloadGuide::AccountDownloadGuide(std::function<void()> returnToSignIn,
                                           StoreAction storeAction, QWidget* parent,
                                           CodeSource codes)
    : QWidget(parent),
      returnToSignIn_(std::move(returnToSignIn)),
      storeAction_(std::move(storeAction)),
      strings_(new FollowedStrings(*this, [this] { render(); })),
      title_(new design::WholeWordHeading(design::KelboLoginLayout::guideTitle(),
                                          Qt::AlignHCenter | Qt::AlignTop, this)),
      body_(centredText(design::KelboTypography::body(), this)),
      return_(new ReturnButton(this)),
      escape_(new QShortcut(QKeySequence(Qt::Key_Escape), this)) {
  setObjectName(QStringLiteral("login.accountSetup"));
  // QLabel draws its text in the WindowText role. The label's own palette is copied so that its
  // other colours stay as they were.
  QPalette secondary = body_->palette();
  secondary.setColor(QPalette::WindowText, design::secondaryColor(palette()));
  body_->setPalette(secondary);
  if (!codes) codes = &StoreDownloadAction::codeFor;
  // storeAction() takes index 0 for the App Store and index 1 for Google Play, so the order of
  // kAllMobileStoreLinks matters here, and stores_ has room for two entries.
  for (size_t index = 0; index < app_base::kAllMobileStoreLinks.size(); ++index) {
    const MobileStoreLinks store = app_base::kAllMobileStoreLinks[index];
    stores_[index] = new StoreDownloadAction(
        store,
        [this, store] {
          // storeAction_ is read when the callback runs, not captured, so one set later through
          // setStoreAction takes effect for existing badges. It may be empty.
          if (storeAction_) storeAction_(store);
        },
        codes(store), this);
    connect(stores_[index], &StoreDownloadAction::showingCodeChanged, this,
            &AccountDownloadGuide::followPopovers);
  }
  // Side by side, the two calls to action read at one size.
  stores_[0]->badge()->matchTitleSize(stores_[1]->badge());
  stores_[1]->badge()->matchTitleSize(stores_[0]->badge());
  // The shortcut answers wherever the focus is in the window, even outside the guide, so enabling
  // and disabling it is what limits Escape.
  escape_->setContext(Qt::WindowShortcut);
  // Unlike storeAction_, this callback is called without a check for empty, so the creator has to
  // supply one.
  connect(return_, &QAbstractButton::clicked, this, [this] { returnToSignIn_(); });
  connect(escape_, &QShortcut::activated, this, [this] { returnToSignIn_(); });
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  render();
}

StoreDownloadAction* AccountDownloadGuide::storeAction(MobileStoreLinks store) const {
  return stores_[store == MobileStoreLinks::appStore ? 0 : 1];
}

void AccountDownloadGuide::setActive(bool active) {
  active_ = active;
  // Enabling the shortcut directly would be wrong while a popover is open, so the state is worked
  // out again from both conditions.
  followPopovers();
}

void AccountDownloadGuide::followPopovers() {
  const bool popoverOpen =
      std::any_of(stores_.begin(), stores_.end(),
                  [](const StoreDownloadAction* s) { return s->showingCode(); });
  // An inactive guide keeps Escape off even after its popover closes; an active one gets it back
  // at that moment, through showingCodeChanged.
  escape_->setEnabled(active_ && !popoverOpen);
}

void AccountDownloadGuide::render() {
  title_->setText(strings_->text(CopyKey::accountSetupTitle));
  body_->setText(strings_->text(CopyKey::accountSetupBody));
  const QString scan = strings_->text(CopyKey::downloadScan);
  storeAction(MobileStoreLinks::appStore)
      ->setTexts(strings_->text(CopyKey::downloadAppStore), scan);
  storeAction(MobileStoreLinks::googlePlay)
      ->setTexts(strings_->text(CopyKey::downloadGooglePlay), scan);
  return_->setText(strings_->text(CopyKey::accountSetupReturn));
  return_->setToolTip(strings_->text(CopyKey::accountSetupSignInHint));
  return_->setAccessibleName(return_->text());
  // The new texts can change the height needed, so the parent's layout is told. The children are
  // then placed at once, because no resize event comes if the guide keeps its size.
  updateGeometry();
  place();
}

int AccountDownloadGuide::badgeHeight(int storeWidth) const {
  int height = 0;
  for (const StoreDownloadAction* store : stores_) {
    height = std::max(height, store->badge()->heightForWidth(storeWidth));
  }
  return height;
}

int AccountDownloadGuide::storeRowHeight(int storeWidth) const {
  const int badge = badgeHeight(storeWidth);
  int row = 0;
  for (const StoreDownloadAction* store : stores_) {
    // Each store is measured with the shared badge height rather than its own, as place sets it;
    // otherwise the row could come out shorter than what is drawn.
    row = std::max(row, store->heightWithBadge(badge));
  }
  return row;
}

int AccountDownloadGuide::heightForWidth(int width) const {
  // The gap is taken off before halving: with a gap of 12, a width of 400 gives 194 for each
  // store. An odd pixel is dropped by the integer division.
  const int row = storeRowHeight((width - design::kControlGapPixels) / 2);
  return title_->heightForWidth(width) + kTextGap + body_->heightForWidth(width) + kSectionGap +
         row + kSectionGap + return_->sizeHint().height();
}

QSize AccountDownloadGuide::sizeHint() const {
  const int width = static_cast<int>(design::KelboLoginLayout::guideWidth);
  return {width, heightForWidth(width)};
}

// place moves the children and leaves the guide's own size alone, so it does not trigger another
// resize here.
void AccountDownloadGuide::resizeEvent(QResizeEvent*) { place(); }

void AccountDownloadGuide::place() {
  const int width = this->width();
  int y = 0;
  const int titleHeight = title_->heightForWidth(width);
  title_->setGeometry(0, y, width, titleHeight);
  y += titleHeight + kTextGap;
  const int bodyHeight = body_->heightForWidth(width);
  body_->setGeometry(0, y, width, bodyHeight);
  y += bodyHeight + kSectionGap;
  // Both badges take the taller one's height, whatever their titles wrap to.
  const int storeWidth = (width - design::kControlGapPixels) / 2;
  const int badge = badgeHeight(storeWidth);
  for (size_t index = 0; index < stores_.size(); ++index) {
    stores_[index]->setBadgeHeight(badge);
    // At a width of 400 with a gap of 12, the stores start at x = 0 and x = 206.
    stores_[index]->setGeometry(static_cast<int>(index) * (storeWidth + design::kControlGapPixels),
                                y, storeWidth, stores_[index]->heightWithBadge(badge));
  }
  y += storeRowHeight(storeWidth) + kSectionGap;
  const QSize button = return_->sizeHint();
  // The button keeps the size of its text and is centred, instead of being stretched across the
  // column.
  return_->setGeometry((width - button.width()) / 2, y, button.width(), button.height());
}

}  // namespace main_window
