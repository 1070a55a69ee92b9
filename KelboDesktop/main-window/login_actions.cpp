/*
 * Draws the two provider buttons, the progress of a sign-in, a cancel button and an error line,
 * and switches between them as the session moves on. Clicks and Escape only call the callbacks
 * given to the constructor; the session changes elsewhere, and the next render() reads it and sets
 * texts, enabled states and fades. render() ends in place(), which lays the parts out by hand from
 * the same height functions that heightForWidth() uses, so the size asked for and the layout
 * agree.
 */
#include "main-window/login_actions.h"

#include <QLabel>
#include <QPainter>
#include <QShortcut>

#include "design/controls/action_button.h"
#include "design/controls/busy_indicator.h"
#include "design/controls/provider_sign_in_button.h"
#include "design/controls/system_colors.h"
#include "design/layout_tokens.h"
#include "design/typography.h"
#include "design/word_wrap.h"
#include "main-window/account_error_text.h"
#include "main-window/login_environment.h"

namespace main_window {

using account::LoginProvider;
using account::LoginStage;
using design::CopyKey;
namespace KelboLayout = design::KelboLayout;
namespace KelboLoginLayout = design::KelboLoginLayout;

namespace {

constexpr int kIconSide = static_cast<int>(KelboLayout::providerIconSize);
constexpr int kFeedbackHeight = static_cast<int>(KelboLoginLayout::feedbackHeight);

// Every value other than apple maps to google, here and in identifier() and providerButton();
// another provider would need its own case in all three.
design::SignInProvider signInProvider(LoginProvider provider) {
  return provider == LoginProvider::apple ? design::SignInProvider::apple
                                          : design::SignInProvider::google;
}

QString identifier(LoginProvider provider) {
  return provider == LoginProvider::apple ? QStringLiteral("login.apple")
                                          : QStringLiteral("login.google");
}

}  // namespace

LoginMark::LoginMark(QWidget* parent)
    : QWidget(parent), indicator_(new design::BusyIndicator(design::ControlSize::small, this)) {
  setFixedSize(kIconSide, kIconSide);
  indicator_->setGeometry(rect());
  indicator_->hide();
}

// Hides QWidget::show() for callers of this class and leaves the mark's own visibility alone; only
// the indicator is shown or hidden here.
void LoginMark::show(LoginProvider provider, bool completing) {
  provider_ = provider;
  completing_ = completing;
  indicator_->setVisible(completing);
  update();
}

void LoginMark::paintEvent(QPaintEvent*) {
  // The logo is left out while completing, or it would show behind the indicator, which covers the
  // same square.
  if (completing_) return;
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  design::paintProviderSignInIcon(painter, signInProvider(provider_), QRectF(rect()),
                                  design::primaryColor(palette()));
}

// The session and the strings are kept by reference and must outlive this widget, and both
// callbacks must hold a function, since they are called unchecked. The fades come last because
// each wraps a widget made above it. render() closes the constructor: it makes the provider
// buttons, whose pointers are null until then and which the height functions dereference.
LoginActions::LoginActions(account::SignInState& session, std::function<void(LoginProvider)> signIn,
                           std::function<void()> cancel, FollowedStrings& strings, QWidget* parent)
    : QWidget(parent),
      session_(session),
      signIn_(std::move(signIn)),
      cancelAction_(std::move(cancel)),
      strings_(strings),
      providers_(new QWidget(this)),
      google_(nullptr),
      apple_(nullptr),
      progress_(new QWidget(this)),
      mark_(new LoginMark(progress_)),
      message_(centredText(design::KelboTypography::label(), progress_)),
      cancel_(new design::KelboActionButton(QString(), design::KelboActionEmphasis::secondary,
                                            design::ControlSize::small, this)),
      error_(centredText(design::KelboTypography::supporting(), this)),
      escape_(new QShortcut(QKeySequence(Qt::Key_Escape), this)),
      providerFade_(new OpacityFade(*providers_, 1)),
      progressFade_(new OpacityFade(*progress_, 0)),
      cancelFade_(new OpacityFade(*cancel_, 0)) {
  message_->setObjectName(QStringLiteral("login.progress"));
  message_->setAlignment(Qt::AlignCenter);
  cancel_->setObjectName(QStringLiteral("login.cancel"));
  error_->setObjectName(QStringLiteral("login.error"));
  error_->setAlignment(Qt::AlignCenter);
  QPalette red = error_->palette();
  red.setColor(QPalette::WindowText, QColor(255, 59, 48));
  error_->setPalette(red);
  // Escape works wherever the focus is in the window, not just inside this widget.
  escape_->setContext(Qt::WindowShortcut);
  connect(cancel_, &QAbstractButton::clicked, this, [this] { cancelAction_(); });
  connect(escape_, &QShortcut::activated, this, [this] { cancelAction_(); });
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  render();
}

// An absent stage equals neither value, so the result is false when no sign-in runs.
bool LoginActions::completing(std::optional<LoginStage> stage) {
  return stage == LoginStage::exchanging || stage == LoginStage::committing;
}

bool LoginActions::choosing(std::optional<LoginStage> stage) {
  return !stage || stage == LoginStage::starting;
}

design::ProviderSignInButton* LoginActions::makeProviderButton(LoginProvider provider,
                                                               const QString& title,
                                                               const QString& pendingTitle) {
  auto* button = new design::ProviderSignInButton(signInProvider(provider), title, pendingTitle,
                                                  false, providers_);
  button->setObjectName(identifier(provider));
  connect(button, &QAbstractButton::clicked, this, [this, provider] { signIn_(provider); });
  // A child added to a parent that is already on screen stays hidden until shown, as happens when
  // a language change remakes the buttons.
  button->show();
  return button;
}

design::ProviderSignInButton* LoginActions::providerButton(LoginProvider provider) const {
  return provider == LoginProvider::apple ? apple_ : google_;
}

qreal LoginActions::providerOpacity() const { return providerFade_->opacity(); }
qreal LoginActions::progressOpacity() const { return progressFade_->opacity(); }
qreal LoginActions::cancelOpacity() const { return cancelFade_->opacity(); }

// Example: at `starting` the provider group stays in view with the pending button marked and both
// disabled. At `waitingForBrowser` the providers fade out and the progress group fades in with the
// logo. At `exchanging` the busy indicator and the completing text take over.
void LoginActions::render() {
  const auto pending = session_.pending();
  const auto stage = session_.stage();
  const bool isChoosing = choosing(stage);
  const bool isCompleting = completing(stage);

  // The provider buttons take their titles when made; new texts make them
  // anew.
  const QString pendingTitle = strings_.text(CopyKey::loginPending);
  const QString googleTitle = strings_.text(CopyKey::loginGoogle);
  const QString appleTitle = strings_.text(CopyKey::loginApple);
  const QStringList titles{googleTitle, appleTitle, pendingTitle};
  // The list starts empty, so the first render always makes the buttons, and deleting the two null
  // pointers then does nothing. Later renders with equal titles keep the buttons and their focus.
  if (titles != buttonTitles_) {
    buttonTitles_ = titles;
    delete google_;
    delete apple_;
    google_ = makeProviderButton(LoginProvider::google, googleTitle, pendingTitle);
    apple_ = makeProviderButton(LoginProvider::apple, appleTitle, pendingTitle);
  }
  const bool buttonsEnabled = !pending && !session_.restoring() && !session_.signingOut();
  // Has to come before the loop disables the buttons, while the focus is still in the group.
  if (!buttonsEnabled) releaseFocus(*providers_);
  for (design::ProviderSignInButton* button : {google_, apple_}) {
    const LoginProvider provider = button == apple_ ? LoginProvider::apple : LoginProvider::google;
    button->setPending(pending == provider);
    button->setEnabled(buttonsEnabled);
  }
  // A group fading out stays visible until its opacity reaches 0, so it has to stop taking clicks
  // as soon as the fade starts.
  providers_->setAttribute(Qt::WA_TransparentForMouseEvents, !isChoosing);
  providerFade_->show(isChoosing);

  mark_->show(pending.value_or(LoginProvider::google), isCompleting);
  message_->setText(
      strings_.text(isCompleting ? CopyKey::loginCompleting : CopyKey::loginWaitingBrowser));
  progressFade_->show(!isChoosing);

  cancel_->setText(strings_.text(CopyKey::cancel));
  if (!session_.canCancelSignIn()) releaseFocus(*cancel_);
  cancel_->setEnabled(session_.canCancelSignIn());
  // Read back from the button after it was set, so the shortcut and the button cannot disagree.
  escape_->setEnabled(cancel_->isEnabled());
  // Follows pending rather than canCancelSignIn(): a sign-in past the point of cancelling keeps
  // the button in view, disabled.
  cancelFade_->show(pending.has_value());

  const auto error = session_.error();
  error_->setVisible(error.has_value());
  if (error) error_->setText(strings_.text(errorKey(*error)));
  updateGeometry();
  // New texts can change heights while the widget keeps its size, and then no resize event would
  // lay the parts out again.
  place();
}

int LoginActions::providerHeight(int width) const {
  return google_->heightForWidth(width) + design::kControlGapPixels + apple_->heightForWidth(width);
}

// Measures both texts, not just the one on show. If they wrap to 20 and 40 pixels, 40 is reserved
// at both stages and the group does not jump.
int LoginActions::messageHeight(int width) const {
  const QFont& font = design::KelboTypography::label();
  return std::max(design::wrappedHeight(strings_.text(CopyKey::loginWaitingBrowser), font, width),
                  design::wrappedHeight(strings_.text(CopyKey::loginCompleting), font, width));
}

int LoginActions::progressHeight(int width) const {
  return kIconSide + design::kControlGapPixels + messageHeight(width);
}

int LoginActions::feedbackTop() const {
  return std::max(providerHeight(width()), progressHeight(width()));
}

// The taller group sets the upper slot. With groups of 96 and 80 pixels the feedback slot starts
// at 96, and the total is 96 plus kFeedbackHeight.
int LoginActions::heightForWidth(int width) const {
  return std::max(providerHeight(width), progressHeight(width)) + kFeedbackHeight;
}

QSize LoginActions::sizeHint() const {
  const int width = static_cast<int>(KelboLoginLayout::buttonWidth);
  return {width, heightForWidth(width)};
}

void LoginActions::resizeEvent(QResizeEvent*) { place(); }

// Centres each group in the upper slot: with a slot of 96, a group of 80 starts at (96 - 80) / 2 =
// 8 and the one of 96 at 0. The cancel button and the error line are both centred in the feedback
// slot, so they share one place.
void LoginActions::place() {
  const int width = this->width();
  const int slot = feedbackTop();
  const int providers = providerHeight(width);
  providers_->setGeometry(0, (slot - providers) / 2, width, providers);
  google_->setGeometry(0, 0, width, google_->heightForWidth(width));
  apple_->setGeometry(0, google_->height() + design::kControlGapPixels, width,
                      apple_->heightForWidth(width));

  const int progress = progressHeight(width);
  progress_->setGeometry(0, (slot - progress) / 2, width, progress);
  mark_->move((width - kIconSide) / 2, 0);
  message_->setGeometry(0, kIconSide + design::kControlGapPixels, width, messageHeight(width));

  const QSize cancel = cancel_->sizeHint();
  cancel_->setGeometry((width - cancel.width()) / 2, slot + (kFeedbackHeight - cancel.height()) / 2,
                       cancel.width(), cancel.height());
  const int error = design::wrappedHeight(error_->text(), error_->font(), width);
  error_->setGeometry(0, slot + (kFeedbackHeight - error) / 2, width, error);
}

}  // namespace main_window
