/*
 * Builds the account page and runs its sign-out question. The constructor assembles the card and
 * the button; render() fills in the texts and the button's state, and is called at the end of
 * construction, by setSigningOut() and as the callback given to strings_. A click on the button
 * leads to confirm(), which opens a message box whose sign-out button calls signOut_. The page
 * does not set signingOut_ on its own when that happens: the owner reports it through
 * setSigningOut().
 */
#include "main-window/account_view.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

#include "design/controls/action_button.h"
#include "design/controls/action_label.h"
#include "design/controls/avatar_view.h"
#include "design/controls/glass_surface.h"
#include "design/controls/page_scaffold.h"
#include "design/controls/system_colors.h"
#include "design/layout_tokens.h"
#include "design/typography.h"
#include "design/ui_environment.h"
#include "main-window/login_environment.h"

namespace main_window {

using design::CopyKey;
namespace KelboLayout = design::KelboLayout;

// A secondary action whose title is an action label, so it keeps the width
// of its widest title; accessibility tools read the label's title.
class SignOutButton : public design::KelboActionButton {
 public:
  explicit SignOutButton(QWidget* parent)
      : KelboActionButton(QString(), design::KelboActionEmphasis::secondary,
                          design::ControlSize::large, parent),
        label_(new design::KelboActionLabel(QString(), std::nullopt, {}, this)) {
    // The label lies over the button's middle; without this, it would be the target of clicks
    // there.
    label_->setAttribute(Qt::WA_TransparentForMouseEvents);
    setObjectName(QStringLiteral("account.signOut"));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  }

  design::KelboActionLabel* label() const { return label_; }

  // The width comes from the label and the height from the base button, whose own title is empty.
  // A label 80 wide gives 80 + 2 * 16 = 112.
  QSize sizeHint() const override {
    const QSize inner = label_->sizeHint();
    return {inner.width() + 2 * kPadding, KelboActionButton::sizeHint().height()};
  }
  QString accessibleText() const override { return label_->title(); }

 protected:
  // The label is in no layout, so it is centred by hand at its preferred size whenever the button
  // is resized.
  void resizeEvent(QResizeEvent*) override {
    const QSize inner = label_->sizeHint();
    label_->setGeometry((width() - inner.width()) / 2, (height() - inner.height()) / 2,
                        inner.width(), inner.height());
  }

 private:
  static constexpr int kPadding = 16;
  design::KelboActionLabel* label_;
};

AccountView::AccountView(account::LocalAccount account, bool signingOut,
                         std::function<void()> signOut, QWidget* parent)
    : QWidget(parent),
      account_(std::move(account)),
      signingOut_(signingOut),
      signOut_(std::move(signOut)),
      strings_(new FollowedStrings(*this, [this] { render(); })) {
  auto* card = new design::KelboSurface(false);
  auto* row = new QHBoxLayout(card);
  const int inset = static_cast<int>(KelboLayout::cardInset);
  const QMargins shadow = design::KelboSurface::shadowMargins();
  // The card's widget includes room for its shadow, so the inset is added to the shadow's margin
  // on each side to count from the visible edge.
  row->setContentsMargins(shadow.left() + inset, shadow.top() + inset, shadow.right() + inset,
                          shadow.bottom() + inset);
  row->setSpacing(static_cast<int>(KelboLayout::elementGap));
  avatar_ = new design::AvatarView(account_.avatarURL, QString::fromStdString(account_.displayName),
                                   48, card);
  row->addWidget(avatar_, 0, Qt::AlignVCenter);
  auto* lines = new QVBoxLayout;
  lines->setSpacing(static_cast<int>(KelboLayout::smallGap));
  name_ = new QLabel(QString::fromStdString(account_.displayName), card);
  name_->setFont(design::KelboTypography::cardTitle());
  // The name is free text. QLabel's automatic format would render a name that looks like HTML;
  // this shows it as typed.
  name_->setTextFormat(Qt::PlainText);
  const std::string_view providerTitle = account::title(account_.provider);
  // Passes the length along because a string_view need not end in a null character.
  provider_ = new QLabel(QString::fromUtf8(providerTitle.data(), providerTitle.size()), card);
  provider_->setFont(design::KelboTypography::supporting());
  QPalette secondary = provider_->palette();
  secondary.setColor(QPalette::WindowText, design::secondaryColor(palette()));
  provider_->setPalette(secondary);
  lines->addWidget(name_);
  lines->addWidget(provider_);
  row->addLayout(lines, 1);

  button_ = new SignOutButton(nullptr);
  connect(button_, &QAbstractButton::clicked, this, &AccountView::confirm);

  auto* content = new design::KelboPageContent;
  content->addWidget(card);
  content->addWidget(button_);
  page_ =
      new design::KelboPage(QString(), QString(), content, design::KelboPageLayout::content, this);
  auto* fill = new QVBoxLayout(this);
  fill->setContentsMargins(0, 0, 0, 0);
  fill->addWidget(page_);
  render();
}

QWidget* AccountView::signOutButton() const { return button_; }
design::KelboActionLabel* AccountView::signOutLabel() const { return button_->label(); }

void AccountView::setSigningOut(bool signingOut) {
  signingOut_ = signingOut;
  render();
}

void AccountView::render() {
  // strings_ holds this function as its callback before the constructor's body has built the page.
  // A call that comes ahead of page_ returns here, and the constructor's last line fills the
  // texts.
  if (!page_) return;
  page_->heading()->titleText()->setText(strings_->text(CopyKey::account));
  const QString logout = strings_->text(CopyKey::logout);
  const QString loggingOut = strings_->text(CopyKey::loggingOut);
  // Both titles are handed over each time, so the label can reserve the wider one and switching
  // between them leaves the button's width alone.
  button_->label()->setWidthAlternatives({logout, loggingOut});
  button_->label()->setTitle(signingOut_ ? loggingOut : logout);
  button_->setEnabled(!signingOut_);
  // The first call tells the layout that the preferred size may have changed; the resize applies
  // it at once, without waiting for the next layout pass.
  button_->updateGeometry();
  button_->resize(button_->sizeHint());
}

// Does nothing during a sign-out or while a question is open, so repeated clicks leave a single
// box. The box deletes itself on close, which turns the QPointer confirmation_ null and lets the
// next click ask again.
void AccountView::confirm() {
  if (signingOut_ || confirmation_) return;
  auto* box = new QMessageBox(this);
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setWindowModality(Qt::WindowModal);
  box->setIcon(QMessageBox::Warning);
  // Untitled, a box would be titled with the executable's name.
  box->setWindowTitle(design::productName(*this));
  box->setText(strings_->text(CopyKey::confirmLogout));
  box->setInformativeText(strings_->text(CopyKey::logoutHelp));
  QPushButton* logout =
      box->addButton(strings_->text(CopyKey::logout), QMessageBox::DestructiveRole);
  logout->setObjectName(QStringLiteral("account.confirmSignOut"));
  QPushButton* cancel = box->addButton(strings_->text(CopyKey::cancel), QMessageBox::RejectRole);
  // Return pressed straight away, Escape and closing the box all come down to Cancel, so signing
  // out takes a deliberate choice.
  box->setDefaultButton(cancel);
  box->setEscapeButton(cancel);
  // With the page as context, the connection ends if the page is destroyed. The check is needed
  // because calling an empty std::function throws.
  connect(logout, &QPushButton::clicked, this, [this] {
    if (signOut_) signOut_();
  });
  confirmation_ = box;
  // Returns at once with the box still open, so the answer arrives later through the connection
  // above and not as a result here.
  box->open();
}

}  // namespace main_window
