// The colour a system tray asks its icons to be drawn in: the foreground of
// _NET_SYSTEM_TRAY_COLORS on the window that owns the tray's manager
// selection (_NET_SYSTEM_TRAY_S0), where the tray sets it. Most trays set
// none. The watch reports a change when a tray takes the selection (its
// MANAGER announcement to the root window) or sets the property again.
// Off xcb there is no tray to ask. GUI thread only.
#pragma once

#include <QAbstractNativeEventFilter>
#include <QColor>
#include <QObject>

#include <cstdint>
#include <optional>

namespace platform::x11 {

class TrayColors : public QObject, private QAbstractNativeEventFilter {
  Q_OBJECT

 public:
  explicit TrayColors(QObject* parent = nullptr);
  ~TrayColors() override;

  // What the tray running now asks for; none without a tray or the property.
  std::optional<QColor> foreground();

 signals:
  void changed();

 private:
  bool nativeEventFilter(const QByteArray& type, void* message, qintptr* result) override;
  // The selection's owner now, watched for its property changes; 0 when none.
  uint32_t watchOwner();

  uint32_t selection_ = 0;
  uint32_t colors_ = 0;
  uint32_t manager_ = 0;
  uint32_t owner_ = 0;
};

}  // namespace platform::x11
