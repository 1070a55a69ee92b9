// A round avatar: the remote image, scaled to fill the circle, once it has
// loaded; until then, or when it fails, a placeholder of the thin material
// with the name's initial (0.38 of the size, semibold) or, for a blank
// name, the person symbol (0.45 of the size), in the secondary colour. A
// hairline ring (primary at 0.06, 0.5 points) closes it. Only addresses
// avatarSource() accepts are ever requested, through the window's
// HttpsImageLoader (2 MiB at most, decoded at the shown size). The avatar
// is hidden from accessibility: the texts beside it carry the name.
//
// A widget; GUI thread only.
#pragma once

#include <QImage>
#include <QUrl>
#include <QWidget>

#include <memory>
#include <optional>
#include <string>

#include "design/controls/accessible_control.h"
#include "design/controls/https_image_loader.h"

namespace design {

// The address to load, or none: the text must parse as a URL unchanged (no
// trimming), its scheme must be "https" exactly (case-sensitive, read from
// the text since a parsed URL lower-cases it), with a host and no user or
// password.
std::optional<QUrl> avatarSource(const std::optional<std::string>& url);
// The first grapheme of the name trimmed of white space, fully upper-cased
// (one letter may become two); none for a blank name.
std::optional<QString> avatarInitial(const QString& name);

class AvatarView : public QWidget, public AccessibleControl {
  Q_OBJECT

 public:
  static constexpr qint64 kByteCap = 2 * 1024 * 1024;

  AvatarView(std::optional<std::string> url, const QString& name, qreal size = 32,
             QWidget* parent = nullptr);

  void setUrl(std::optional<std::string> url);
  void setName(const QString& name);
  // The opacity the whole avatar is drawn at (a pressed row dims it).
  void setOpacity(qreal opacity);
  qreal diameter() const { return size_; }
  bool hasImage() const { return image_.has_value(); }
  // The font size of the initial (0.38 × size) and of the symbol (0.45 ×).
  qreal initialPointSize() const { return 0.38 * size_; }
  qreal symbolPointSize() const { return 0.45 * size_; }

  QSize sizeHint() const override;

  QString accessibleText() const override { return {}; }
  QAccessible::Role accessibleRole() const override { return QAccessible::Graphic; }
  bool accessibleHidden() const override { return true; }

 signals:
  // The image arrived (or the load failed and the placeholder stays).
  void loadEnded(bool loaded);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;
  bool event(QEvent* event) override;

 private:
  void restart();

  std::optional<std::string> url_;
  QString name_;
  qreal size_;
  qreal opacity_ = 1;
  std::optional<QImage> image_;
  std::unique_ptr<HttpsImageLoader::Ticket> ticket_;
  bool started_ = false;
};

}  // namespace design
