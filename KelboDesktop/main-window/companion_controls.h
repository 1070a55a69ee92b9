// The controls of the selected pet's running companion on the home page:
// the pet's name with its phase badge, the primary control of the phase
// (retry a failed pet, cancel a preparing one, else locate and pause or
// resume), the actions menu (hide or show, stop), and, while the pet's
// preparation is updating, offline, failed or unavailable, a status line
// with an optional retry. Heading and controls share a row when it fits
// the card, else they stack.
//
// It reads the instance at every change the instance announces; the
// instance is the workspace's and may go first (the controls then show
// nothing new). Widgets; GUI thread only.
#pragma once

#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

#include "design/controls/action_button.h"
#include "design/copy_key.h"
#include "main-window/home_workspace.h"

class QMenu;
class QToolButton;

namespace design {
class BusyIndicator;
class CompanionStatus;
class KelboActionLabel;
class LimitedText;
}  // namespace design

namespace main_window {

// The text of `key` in the window of `widget`, or the key's name.
QString homeText(const QWidget& widget, design::CopyKey key);

// An action button whose face is a KelboActionLabel: a symbol and a title
// that keeps the width of its widest alternative.
class LabeledActionButton : public design::KelboActionButton {
  Q_OBJECT

 public:
  LabeledActionButton(design::KelboActionEmphasis emphasis, QWidget* parent = nullptr);

  void setLabel(const QString& title, const QString& symbol, const QStringList& alternatives);
  // Null until the first setLabel().
  design::KelboActionLabel* label() const { return label_; }

  QSize sizeHint() const override;
  QString accessibleText() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  // Made by the first setLabel().
  design::KelboActionLabel* label_ = nullptr;
};

// The status line of an instance, or none.
std::optional<design::CopyKey> statusText(companions::CompanionPhase phase, HomeRemotePhase remote);
// Whether the status line has its own retry button.
bool statusRetry(companions::CompanionPhase phase, HomeRemotePhase remote);

class CompanionPetControls : public QWidget {
  Q_OBJECT

 public:
  using Action = std::function<void()>;

  CompanionPetControls(HomeInstance& instance, const QString& name, Action locate, Action stop,
                       Action retry, QWidget* parent = nullptr);

  void setName(const QString& name);
  // Reads the instance again.
  void derive();

  // Heading and controls in one row.
  bool wide() const { return wide_; }
  design::CompanionStatus* badge() const { return badge_; }
  design::KelboActionButton* retryButton() const { return retry_; }
  design::KelboActionButton* cancelButton() const { return cancel_; }
  LabeledActionButton* locateButton() const { return locate_; }
  LabeledActionButton* pauseButton() const { return pause_; }
  QToolButton* menuButton() const { return menuButton_; }
  QMenu* menu() const { return menu_; }
  QWidget* statusLine() const { return statusLine_; }
  design::LimitedText* statusLabel() const { return statusLabel_; }
  design::BusyIndicator* statusProgress() const { return statusProgress_; }
  design::KelboActionButton* statusRetryButton() const { return statusRetry_; }
  // Where the name and the badge stand.
  QRect headingGeometry() const { return heading_; }
  design::LimitedText* nameText() const { return name_; }
  QWidget* actions() const { return actions_; }

  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  bool event(QEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  bool fitsWide(int width) const;
  int headingHeight(int width) const;
  int statusHeight(int width) const;
  int wideHeadingWidth(int width) const;
  void place();
  void placeHeading(const QRect& heading);

  QPointer<HomeInstance> instance_;
  Action locateAction_;
  Action stopAction_;
  Action retryAction_;
  bool wide_ = true;
  QRect heading_;
  design::LimitedText* name_;
  design::CompanionStatus* badge_;
  QWidget* actions_;
  design::KelboActionButton* retry_;
  design::KelboActionButton* cancel_;
  LabeledActionButton* locate_;
  LabeledActionButton* pause_;
  QToolButton* menuButton_;
  QMenu* menu_;
  QAction* hideItem_;
  QAction* stopItem_;
  QWidget* statusLine_;
  design::BusyIndicator* statusProgress_;
  design::LimitedText* statusLabel_;
  design::KelboActionButton* statusRetry_;
};

}  // namespace main_window
