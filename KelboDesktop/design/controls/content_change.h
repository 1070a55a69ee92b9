// The content-change motion: a container that shows one content widget and
// marks each change of a value with a short flash and slide. On a change
// (QVariant equality decides) a veil of the canvas colour jumps to opacity
// 0.28 and the content jumps `distance` points to the side, and both run
// back to rest over 0.18 s; the veil moves with the content. A distance of
// 0 gives the veil alone and no offset animation; reduce motion makes the
// change show at once. The first value plays nothing. The veil takes no
// clicks and is hidden from accessibility.
//
// A widget; GUI thread only.
#pragma once

#include <QPointer>
#include <QVariant>
#include <QWidget>

#include <optional>

namespace design {

class AnimatedValue;

class KelboContentChange : public QWidget {
  Q_OBJECT

 public:
  static constexpr qreal kVeilOpacity = 0.28;

  // Takes `content` as its child. `distance`: positive brings new content
  // in from the right, negative from the left.
  KelboContentChange(QWidget* content, qreal distance, QWidget* parent = nullptr);

  // Marks a change when `value` differs from the one set before.
  void setValue(const QVariant& value);
  // The distance of the changes marked from now on. A container made with
  // distance 0 keeps moving nothing.
  void setDistance(qreal distance) { distance_ = distance; }

  QWidget* content() const { return content_; }
  qreal veilOpacity() const;
  qreal offset() const;
  QWidget* veil() const { return veil_; }
  // The animators running now: none at rest.
  bool isAnimating() const;
  // Whether an offset animator exists at all (never for distance 0).
  bool hasOffsetAnimator() const { return offset_ != nullptr; }

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void place();

  QPointer<QWidget> content_;
  qreal distance_;
  QWidget* veil_;
  AnimatedValue* veilOpacity_;
  AnimatedValue* offset_ = nullptr;
  std::optional<QVariant> value_;
};

}  // namespace design
