// One store of the account-setup guide: the store's download badge and,
// when the store has a QR code, a small QR button below it that opens the
// code in a popover for a phone to scan.
//
// - The badge opens the store page through the system (the browser) after
//   calling `action`.
// - The QR button (the "qrcode" symbol in a 28 × 24 box, secondary colour,
//   primary while hovered in an active window) toggles the popover;
//   opening it calls `action` once, closing it (the button again, a click
//   outside, Escape) calls nothing.
// - The popover is a Qt::Popup below the button (above it near the foot
//   of the work area): the store title, the code at 192 × 192 points drawn
//   without smoothing, and the scan hint, on a card.
//
// The codes of both stores are made once per process, on first use, and
// shared by every later guide. A widget; GUI thread only.
#pragma once

#include <QAbstractButton>
#include <QImage>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "app-base/mobile_store_links.h"
#include "design/controls/accessible_control.h"
#include "design/controls/hover_flag.h"

class QLabel;

namespace design {
class StoreDownloadBadge;
}

namespace main_window {

class QRCodePopover;

class QRCodeButton : public QAbstractButton, public design::AccessibleControl {
  Q_OBJECT

 public:
  explicit QRCodeButton(QWidget* parent = nullptr);

  bool isHovering() const { return hover_.isOn(); }
  // The colour the glyph is drawn in now.
  QColor glyphColor() const;

  QSize sizeHint() const override;

  QString accessibleText() const override { return accessibleName(); }
  QAccessible::Role accessibleRole() const override { return QAccessible::Button; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  bool event(QEvent* event) override;

 private:
  design::HoverFlag hover_{design::HoverFlag::Policy::activeOnly};
};

class StoreDownloadAction : public QWidget {
  Q_OBJECT

 public:
  using Codes = std::vector<std::pair<app_base::MobileStoreLinks, std::optional<QImage>>>;

  // Both stores' codes, in store order, made on the first call.
  static const Codes& codes();
  static std::optional<QImage> codeFor(app_base::MobileStoreLinks store);

  // `code`: the store's QR image; none shows no QR button.
  StoreDownloadAction(app_base::MobileStoreLinks store, std::function<void()> action,
                      std::optional<QImage> code, QWidget* parent = nullptr);

  // The store's title (as on the badge) and the scan hint.
  void setTexts(const QString& storeTitle, const QString& scan);

  app_base::MobileStoreLinks store() const { return store_; }
  design::StoreDownloadBadge* badge() const { return badge_; }
  // None when the store has no code.
  QRCodeButton* codeButton() const { return codeButton_; }
  // The open popover, if any.
  QRCodePopover* popover() const { return popover_.data(); }
  bool showingCode() const;

  // The badge is at least `height` tall, so that badges side by side
  // match; 0 lets it take its own height.
  void setBadgeHeight(int height);
  // The height with a badge `badgeHeight` tall.
  int heightWithBadge(int badgeHeight) const;

  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;

 signals:
  void showingCodeChanged(bool showing);

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void toggleCode();
  void place();
  int badgeHeightAt(int width) const;

  app_base::MobileStoreLinks store_;
  std::function<void()> action_;
  std::optional<QImage> code_;
  design::StoreDownloadBadge* badge_;
  QRCodeButton* codeButton_ = nullptr;
  QPointer<QRCodePopover> popover_;
  QString storeTitle_;
  QString scan_;
  int badgeHeight_ = 0;
};

class QRCodePopover : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kCodeSide = 192;

  QRCodePopover(const QString& storeTitle, const QImage& code, const QString& scan,
                QWidget& anchor);

  const QImage& code() const { return code_; }
  // Places it below the anchor, or above or moved where the work area of
  // the anchor's screen ends first.
  void placeAt(const QWidget& anchor);

 signals:
  void closed();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  QImage code_;
  QPointer<QWidget> anchor_;
  bool closed_ = false;
};

}  // namespace main_window
