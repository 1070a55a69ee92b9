// The account-setup guide the sign-in page shows in place of its buttons
// when the server reports that the account does not exist yet: the setup
// title and text, the mobile app's two stores (App Store left, Google Play
// right, each in half the row, their titles at one size) as download
// badges with their QR codes, and a button back to the sign-in buttons.
//
// It only renders and calls back: `storeAction(store)` when a badge opens
// its store page or a QR popover opens, `returnToSignIn` when the return
// button is pressed or Escape is typed. While a QR popover is open,
// Escape only closes the popover. Escape acts only while the guide is
// active (the page deactivates a guide that is fading out).
//
// A widget; GUI thread only. Texts come from the window's AppLocalization.
#pragma once

#include <QWidget>

#include <array>
#include <functional>
#include <optional>

#include "app-base/mobile_store_links.h"
#include "design/controls/whole_word_heading.h"

class QAbstractButton;
class QLabel;
class QShortcut;

namespace main_window {

class FollowedStrings;
class StoreDownloadAction;

class AccountDownloadGuide : public QWidget {
  Q_OBJECT

 public:
  using StoreAction = std::function<void(app_base::MobileStoreLinks)>;
  using CodeSource = std::function<std::optional<QImage>(app_base::MobileStoreLinks)>;

  // `codes` gives each store's QR image; the codes made once per process
  // by default.
  AccountDownloadGuide(std::function<void()> returnToSignIn, StoreAction storeAction = {},
                       QWidget* parent = nullptr, CodeSource codes = {});

  void setStoreAction(StoreAction storeAction) { storeAction_ = std::move(storeAction); }
  // Whether Escape returns to the sign-in buttons.
  void setActive(bool active);

  StoreDownloadAction* storeAction(app_base::MobileStoreLinks store) const;
  QAbstractButton* returnButton() const { return return_; }
  design::WholeWordHeading* title() const { return title_; }
  QShortcut* escape() const { return escape_; }

  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void render();
  void place();
  void followPopovers();
  // The badges' one height at `storeWidth`: the taller title's.
  int badgeHeight(int storeWidth) const;
  int storeRowHeight(int storeWidth) const;

  std::function<void()> returnToSignIn_;
  StoreAction storeAction_;
  FollowedStrings* strings_;
  design::WholeWordHeading* title_;
  QLabel* body_;
  std::array<StoreDownloadAction*, 2> stores_;
  QAbstractButton* return_;
  QShortcut* escape_;
  bool active_ = true;
};

}  // namespace main_window
