/*
 * Keeps the main window's content in step with the account session and the shell state. Session
 * and route changes lead to follow(), which compares what is built with what should show and
 * replaces only the part that differs: the sign-in page, the whole split view, or just the page.
 * After that it reports the screen, so the hooks run once the new content is in place. The stack
 * holds the sign-in page or the split view; route pages live in a holder inside the split view.
 */
#include "main-window/app_shell.h"

#include <QGraphicsOpacityEffect>
#include <QStackedLayout>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include "account/account_session.h"
#include "design/app_localization.h"
#include "design/brand.h"
#include "design/controls/content_change.h"
#include "design/controls/page_scaffold.h"
#include "design/motion.h"
#include "design/ui_environment.h"
#include "main-window/account_view.h"
#include "main-window/app_sidebar.h"
#include "main-window/shell_state.h"

namespace main_window {

using Screen = analytics::AnalyticsEvent::Screen;

ShellSession::~ShellSession() = default;

AccountShellSession::AccountShellSession(account::AccountSession& session, QObject* parent)
    : ShellSession(parent), session_(session) {
  connect(&session_, &account::AccountSession::changed, this, &ShellSession::changed);
}

std::optional<account::LocalAccount> AccountShellSession::account() const {
  return session_.account();
}

bool AccountShellSession::requiresAccountSetup() const { return session_.requiresAccountSetup(); }

AppShell::AppShell(ShellSession& session, ShellState& state, design::AppLocalization& strings,
                   ShellActions actions, AppShellPages pages, AppShellHooks hooks, QWidget* parent)
    : QWidget(parent),
      session_(session),
      state_(state),
      strings_(strings),
      actions_(std::move(actions)),
      pages_(std::move(pages)),
      hooks_(std::move(hooks)) {
  setObjectName(QStringLiteral("shell"));
  stack_ = new QStackedLayout(this);
  stack_->setContentsMargins(0, 0, 0, 0);
  // The update sheet's host takes no room: it only attaches the sheet to
  // the window.
  if (pages_.updateHost) {
    QWidget* host = pages_.updateHost();
    host->setParent(this);
    host->setFixedSize(0, 0);
  }
  applyPalette();
  connect(&session_, &ShellSession::changed, this, &AppShell::follow);
  connect(&state_, &ShellState::routeChanged, this, &AppShell::follow);
  connect(&state_, &ShellState::signingOutChanged, this, [this](bool signingOut) {
    // Only an AccountView is told; the cast gives null for another kind of page and for none. An
    // account page built later starts with the current value through makePage().
    if (auto* view = qobject_cast<AccountView*>(page_.data())) view->setSigningOut(signingOut);
  });
  // Pages take their texts when they are built, so a language change (the
  // system's, picked up on activation) builds the page shown again. The
  // settings page, where the language is chosen, retitles itself.
  connect(&strings_, &design::AppLocalization::languageChanged, this, [this] {
    // A scaffold in place of the settings page keeps the title it was built with, so it is rebuilt
    // too. While signed out there is no holder and showPage() returns at once.
    if (pageIsScaffold_ || pageRoute_ != AppRoute::settings) showPage();
  });
  follow();
}

AppShell::~AppShell() = default;

Screen AppShell::screen() const {
  if (session_.account()) return main_window::screen(state_.route());
  return session_.requiresAccountSetup() ? Screen::accountSetup : Screen::login;
}

qreal AppShell::fadeOpacity() const {
  QWidget* current = stack_->currentWidget();
  auto* effect =
      current ? qobject_cast<QGraphicsOpacityEffect*>(current->graphicsEffect()) : nullptr;
  return effect ? effect->opacity() : 1.0;
}

void AppShell::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (appeared_) return;
  appeared_ = true;
  // The first report is made here, without the refresh hook even when the first screen is home.
  // Later changes go through reportScreen().
  reported_ = screen();
  if (hooks_.trackScreen) hooks_.trackScreen(*reported_);
}

void AppShell::follow() {
  // A branch does nothing when what is built already fits, so repeated signals are harmless. An
  // account with another id rebuilds sidebar and page; a new route under the same id replaces only
  // the page.
  const std::optional<account::LocalAccount> account = session_.account();
  if (!account) {
    if (!signIn_) showSignedOut();
  } else if (!split_ || shownAccount_ != account->id) {
    showSignedIn(*account);
  } else if (pageRoute_ != state_.route()) {
    showPage();
  }
  reportScreen();
}

void AppShell::reportScreen() {
  if (!appeared_) return;
  const Screen now = screen();
  // A repeated signal, such as setting the same route again, ends here without a second report or
  // refresh.
  if (reported_ == now) return;
  reported_ = now;
  if (hooks_.trackScreen) hooks_.trackScreen(now);
  if (now == Screen::home && hooks_.refreshIfNeeded) hooks_.refreshIfNeeded();
}

void AppShell::clearContent() {
  // Deletion waits for the event loop, so a widget whose signal led here can finish its handler.
  if (signIn_) signIn_->deleteLater();
  if (split_) split_->deleteLater();
  for (QWidget* gone : {static_cast<QWidget*>(signIn_), static_cast<QWidget*>(split_)}) {
    if (gone) stack_->removeWidget(gone);
  }
  // The widgets still exist until then, so the guarded pointers would not be null yet; follow()
  // and showPage() test them and must see nothing built.
  signIn_ = nullptr;
  split_ = nullptr;
  sidebar_ = nullptr;
  detail_ = nullptr;
  pageHolder_ = nullptr;
  page_ = nullptr;
  pageRoute_.reset();
  shownAccount_.reset();
}

void AppShell::showSignedOut() {
  clearContent();
  signIn_ = pages_.login ? pages_.login() : new QWidget;
  signIn_->setObjectName(QStringLiteral("shell.signIn"));
  stack_->addWidget(signIn_);
  stack_->setCurrentWidget(signIn_);
  fadeIn(*signIn_);
}

void AppShell::showSignedIn(const account::LocalAccount& account) {
  clearContent();
  split_ = new QSplitter(Qt::Horizontal);
  split_->setObjectName(QStringLiteral("shell.split"));
  split_->setChildrenCollapsible(false);
  split_->setHandleWidth(1);

  QWidget* updateEntry = pages_.updateEntry ? pages_.updateEntry() : nullptr;
  sidebar_ = new AppSidebar(state_, account, updateEntry);
  sidebar_->setMinimumWidth(kSidebarMinimum);
  sidebar_->setMaximumWidth(kSidebarMaximum);
  split_->addWidget(sidebar_);

  pageHolder_ = new QWidget;
  auto* holderLayout = new QVBoxLayout(pageHolder_);
  holderLayout->setContentsMargins(0, 0, 0, 0);
  detail_ = new design::KelboContentChange(pageHolder_, 0);
  detail_->setObjectName(QStringLiteral("shell.detail"));
  split_->addWidget(detail_);
  split_->setStretchFactor(0, 0);
  split_->setStretchFactor(1, 1);
  // At a width of 820 this asks for 185 and 635; below 370 the page's share stays at 185. The
  // stretch factors above give later changes in width to the page.
  split_->setSizes({kSidebarIdeal, std::max(width() - kSidebarIdeal, kSidebarIdeal)});

  shownAccount_ = account.id;
  stack_->addWidget(split_);
  stack_->setCurrentWidget(split_);
  // The split view is in the stack by now, so the page is built with parents that reach the
  // window.
  showPage();
  fadeIn(*split_);
}

void AppShell::showPage() {
  if (!pageHolder_) return;
  if (page_) page_->deleteLater();
  const AppRoute route = state_.route();
  page_ = makePage(route);
  pageRoute_ = route;
  pageHolder_->layout()->addWidget(page_);
  // data() is read up to its terminator, which holds because the raw values are views of whole
  // string literals.
  detail_->setValue(QString::fromUtf8(rawValue(route).data()));
}

QWidget* AppShell::makePage(AppRoute route) {
  pageIsScaffold_ = false;
  QWidget* page = nullptr;
  switch (route) {
    case AppRoute::companion:
      if (pages_.home) page = pages_.home(pageHolder_);
      break;
    case AppRoute::works:
      if (pages_.works) page = pages_.works(hooks_.setPreviewAudible, pageHolder_);
      break;
    case AppRoute::settings:
      if (pages_.settings) {
        page = pages_.settings({actions_.passThrough, actions_.reset, actions_.clean}, pageHolder_);
      }
      break;
    case AppRoute::account:
      // account() returns by value, so the reference the factory gets lasts only for the call; a
      // page that needs the account later must copy it.
      if (pages_.account && session_.account()) {
        page =
            pages_.account(*session_.account(), state_.signingOut(), actions_.signOut, pageHolder_);
      }
      break;
  }
  if (!page) {
    // Reached by a missing factory and by one that returned null. The language handler reads the
    // flag.
    pageIsScaffold_ = true;
    page = scaffold(route);
  }
  page->setObjectName(QStringLiteral("page.") + QString::fromUtf8(rawValue(route).data()));
  return page;
}

QWidget* AppShell::scaffold(AppRoute route) const {
  return new design::KelboPage(strings_.text(titleKey(route)), QString(), new QWidget);
}

void AppShell::fadeIn(QWidget& widget) {
  const std::optional<design::KelboAnimation> motion =
      design::KelboMotion::response(design::UiEnvironment(*this).reduceMotion());
  // A hidden shell, as during construction, gets its content at full opacity with no effect.
  if (!motion || !isVisible()) return;
  auto* effect = new QGraphicsOpacityEffect(&widget);
  effect->setOpacity(0);
  widget.setGraphicsEffect(effect);
  // Owned by the effect, which the widget owns, so deleting the content in mid-fade removes the
  // animation with it.
  auto* animation = new QVariantAnimation(effect);
  motion->applyTo(*animation);
  animation->setStartValue(0.0);
  animation->setEndValue(1.0);
  QPointer<QWidget> target(&widget);
  connect(animation, &QVariantAnimation::valueChanged, effect,
          [effect](const QVariant& value) { effect->setOpacity(value.toReal()); });
  connect(animation, &QVariantAnimation::finished, &widget, [target] {
    // At rest the page paints without an effect.
    if (target) target->setGraphicsEffect(nullptr);
  });
  animation->start(QAbstractAnimation::DeleteWhenStopped);
}

void AppShell::applyPalette() {
  QPalette palette = this->palette();
  const QColor canvas = design::Brand::canvas(palette);
  // The tint of the standard controls (sliders, check boxes, selections).
  palette.setColor(QPalette::Highlight, design::Brand::controlInk(palette));
  palette.setColor(QPalette::HighlightedText, canvas);
  palette.setColor(QPalette::Window, canvas);
  setPalette(palette);
  setAutoFillBackground(true);
}

}  // namespace main_window
