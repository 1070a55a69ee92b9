/*
 * Builds the sign-in page and places its parts by hand in a column inside a scroll area. A change
 * of session or language runs one render, which swaps buttons and guide, updates the hero and the
 * buttons, and then computes the geometry. That order matters: measuring reads which alternative
 * shows and asks it for its height. A resize, or a layout request reaching the column, repeats the
 * placing alone.
 */
#include "main-window/login_view.h"

#include <QScrollArea>
#include <QScrollBar>

#include <cmath>

#include "design/brand_wordmark.h"
#include "design/controls/brand_tagline.h"
#include "design/controls/page_wheel.h"
#include "design/controls/window_chrome.h"
#include "design/layout_tokens.h"
#include "design/typography.h"
#include "main-window/account_download_guide.h"
#include "main-window/language_picker.h"
#include "main-window/login_actions.h"
#include "main-window/login_environment.h"
#include "main-window/login_hero.h"

namespace main_window {

namespace KelboLayout = design::KelboLayout;
namespace KelboLoginLayout = design::KelboLoginLayout;

namespace {

constexpr int kElementGap = static_cast<int>(KelboLayout::elementGap);
constexpr int kPageInset = static_cast<int>(KelboLoginLayout::pageInset);
constexpr int kGuideHeroLimit = 200;

int whole(qreal points) { return static_cast<int>(std::lround(points)); }

}  // namespace

// The members depend on their declared order: the parts need the column as parent, and the buttons
// take the strings made before them. The column starts without a parent and passes to the scroll
// area at setWidget.
LoginView::LoginView(account::SignInState& session, LoginViewActions actions,
                     const platform::resources::ResourceFolder& resourceFolder, QWidget* parent)
    : QWidget(parent),
      session_(session),
      shell_(std::move(actions)),
      strings_(new FollowedStrings(*this, [this] { render(); })),
      scroll_(new QScrollArea(this)),
      column_(new QWidget),
      wordmark_(new design::BrandWordmark(design::BrandWordmark::Placement::login, column_)),
      tagline_(new design::BrandTagline(column_)),
      hero_(new LoginHero(resourceFolder, column_)),
      actions_(new LoginActions(
          session,
          [this](account::LoginProvider provider) {
            // Callers may leave an action empty, and calling an empty std::function throws.
            if (shell_.signIn) shell_.signIn(provider);
          },
          [this] {
            if (shell_.cancelSignIn) shell_.cancelSignIn();
          },
          *strings_, column_)),
      actionsFade_(new OpacityFade(*actions_, 1)),
      picker_(new LanguagePicker(column_)) {
  setPalette(lightPalette());
  setAutoFillBackground(true);
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // The page sizes the column itself in place(); a resizable widget would be given its size by the
  // scroll area instead.
  scroll_->setWidgetResizable(false);
  scroll_->setWidget(column_);
  design::scrollPageOnWheel(*scroll_);
  column_->installEventFilter(this);
  picker_->setFont(design::KelboTypography::supporting());
  picker_->setControlSize(design::ControlSize::small);
  session_.observe(this, [this] { render(); });
  // Shows the session as it already stands: one that needs account setup opens the guide here,
  // without waiting for a change.
  render();
}

int LoginView::heroSide(qreal height, bool guide) {
  // A page 660 high gives 260 for the buttons and 200 for the guide; one 540 high gives 180 for
  // both, as the limit is not reached.
  const int side = whole(KelboLoginLayout::heroSize(height));
  return guide ? std::min(side, kGuideHeroLimit) : side;
}

qreal LoginView::actionsOpacity() const { return actionsFade_->opacity(); }
qreal LoginView::guideOpacity() const { return guideFade_ ? guideFade_->opacity() : 0; }

void LoginView::render() {
  design::applyKelboWindowChrome(*this);
  showGuide(session_.requiresAccountSetup());
  hero_->setActive(!session_.pending().has_value());
  actions_->render();
  place();
}

void LoginView::showGuide(bool shown) {
  // Renders also come from changes that have nothing to do with the guide. Without this return,
  // each of them would rebuild an open guide and close its popovers.
  if (shown == guideShown_) return;
  guideShown_ = shown;
  tagline_->setVisible(!shown);
  if (shown) {
    // Each showing starts afresh, with every popover closed.
    delete guide_;
    // Returning changes the session, whose render comes back here with `shown` false. That pass
    // just fades the guide and leaves the object alive, so the guide is not destroyed inside its
    // own callback.
    guide_ = new AccountDownloadGuide([this] { session_.returnToSignIn(); },
                                      [this](app_base::MobileStoreLinks store) {
                                        if (shell_.store) shell_.store(store);
                                      },
                                      column_);
    // Starts at opacity 0, so the show below fades the new guide in.
    guideFade_ = new OpacityFade(*guide_, 0);
    guide_->show();
  }
  // The alternative that leaves takes no clicks while it fades.
  if (guide_) {
    guide_->setActive(shown);
    guide_->setAttribute(Qt::WA_TransparentForMouseEvents, !shown);
    guideFade_->show(shown);
  }
  actions_->setAttribute(Qt::WA_TransparentForMouseEvents, shown);
  actionsFade_->show(!shown);
  (shown ? static_cast<QWidget*>(guide_.data()) : actions_)->raise();
}

// The parts take their texts after the page has placed them, the guide and
// the picker from strings of their own: the size they then ask for comes
// as a layout request to the column, which has no layout.
bool LoginView::eventFilter(QObject* watched, QEvent* event) {
  if (watched == column_ && event->type() == QEvent::LayoutRequest) place();
  return QWidget::eventFilter(watched, event);
}

void LoginView::resizeEvent(QResizeEvent*) {
  scroll_->setGeometry(rect());
  place();
}

// The page's parts as they stand in a page `pageWidth` wide and
// `pageHeight` high.
struct LoginView::Measures {
  // heroTop and heroBottom are the gaps above and below the hero, not positions.
  int columnWidth;
  QSize wordmark;
  int taglineHeight;
  int hero;
  int heroTop;
  int heroBottom;
  int actionsWidth;
  int guideWidth;
  QSize picker;
  // All but the page's inset and the two spacers.
  int fixed;
};

LoginView::Measures LoginView::measure(int pageWidth, int pageHeight) const {
  const bool guide = guideShown_;
  Measures m;
  // A page 820 wide gets the full 480, one 500 wide gets 436, and one 50 wide gets 0 rather than a
  // negative width.
  m.columnWidth =
      std::max(0, std::min(whole(KelboLoginLayout::contentWidth), pageWidth - 2 * kPageInset));
  m.wordmark = wordmark_->sizeHint();
  m.taglineHeight = guide ? 0 : tagline_->sizeHint().height();
  const int titleHeight =
      m.wordmark.height() + (guide ? 0 : whole(KelboLoginLayout::titleGap) + m.taglineHeight);
  m.hero = heroSide(pageHeight, guide);
  m.heroTop = guide ? kElementGap : whole(KelboLoginLayout::heroGap);
  m.heroBottom = guide ? kElementGap : whole(KelboLoginLayout::actionGap);
  m.actionsWidth = std::min(whole(KelboLoginLayout::buttonWidth), m.columnWidth);
  m.guideWidth = std::min(whole(KelboLoginLayout::guideWidth), m.columnWidth);
  // Just the alternative that shows counts towards the height; one that is fading out does not
  // lengthen the page.
  const int actionHeight = guide && guide_ ? guide_->heightForWidth(m.guideWidth)
                                           : actions_->heightForWidth(m.actionsWidth);
  m.picker = picker_->sizeHint();
  m.fixed = kElementGap + titleHeight + m.heroTop + m.hero + m.heroBottom + actionHeight +
            whole(KelboLayout::sectionGap) + m.picker.height();
  return m;
}

// Measures twice: at the full width to decide on the scroll bar, then at the width left beside it.
// The decision is not taken again after the second pass, so the bar cannot flip on and off between
// the two widths.
void LoginView::place() {
  const int pageHeight = height();
  // A page its window cuts shows its scroll bar, as the other pages do, and
  // the column takes the width beside it.
  const bool cut = measure(width(), pageHeight).fixed + 2 * kPageInset > pageHeight;
  scroll_->setVerticalScrollBarPolicy(cut ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
  const int pageWidth = width() - (cut ? scroll_->verticalScrollBar()->sizeHint().width() : 0);
  const Measures m = measure(pageWidth, pageHeight);
  const int left = (pageWidth - m.columnWidth) / 2;
  // With 700 fixed, a page 900 high keeps its height and has 900 - 64 - 700 = 136 to spare, 68 for
  // each spacer. With 600 fixed, a page 560 high grows its column to 664 and has nothing to spare.
  const int contentHeight = std::max(pageHeight, m.fixed + 2 * kPageInset);
  // The free height goes to the two spacers alike.
  const int spare = contentHeight - 2 * kPageInset - m.fixed;
  column_->resize(pageWidth, contentHeight);

  int y = kPageInset + kElementGap + spare / 2;
  wordmark_->setGeometry(left + (m.columnWidth - m.wordmark.width()) / 2, y, m.wordmark.width(),
                         m.wordmark.height());
  y += m.wordmark.height();
  if (!guideShown_) {
    y += whole(KelboLoginLayout::titleGap);
    tagline_->setGeometry(left, y, m.columnWidth, m.taglineHeight);
    y += m.taglineHeight;
  }
  y += m.heroTop;
  hero_->setGeometry(left + (m.columnWidth - m.hero) / 2, y, m.hero, m.hero);
  y += m.hero + m.heroBottom;
  // Buttons and guide share the same top, so that one fades out where the other fades in. Both are
  // placed while a guide exists, even the one that is leaving.
  actions_->setGeometry(left + (m.columnWidth - m.actionsWidth) / 2, y, m.actionsWidth,
                        actions_->heightForWidth(m.actionsWidth));
  if (guide_) {
    guide_->setGeometry(left + (m.columnWidth - m.guideWidth) / 2, y, m.guideWidth,
                        guide_->heightForWidth(m.guideWidth));
  }
  // Counted up from the foot, so an odd spare unit ends up in the lower spacer: of 135, 67 go
  // above the wordmark and 68 above the picker.
  y = contentHeight - kPageInset - m.picker.height();
  picker_->setGeometry(left + (m.columnWidth - m.picker.width()) / 2, y, m.picker.width(),
                       m.picker.height());
}

}  // namespace main_window
