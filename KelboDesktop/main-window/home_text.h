// A text of the home page that may come from the server: capped to
// kMaxTextLength characters before any layout, wrapped to its width and
// shown on at most `maxLines` lines, the last one elided. So a name of any
// length costs the same as a long one, and never pushes the page apart.
//
// A widget; GUI thread only.
#pragma once

#include <QColor>
#include <QFont>
#include <QString>
#include <QWidget>

#include <optional>

#include "design/controls/accessible_control.h"

namespace main_window {

inline constexpr qsizetype kMaxTextLength = 512;

// `text` cut to kMaxTextLength characters (never inside a surrogate pair).
QString capped(const QString& text);

class LimitedText : public QWidget, public design::AccessibleControl {
  Q_OBJECT

 public:
  enum class Tone { primary, secondary };

  LimitedText(const QFont& font, int maxLines, Tone tone, QWidget* parent = nullptr);

  void setText(const QString& text);
  // The text as kept: capped.
  const QString& text() const { return text_; }
  int maxLines() const { return maxLines_; }
  // The lines it takes at `width`, at most maxLines().
  int lineCount(qreal width) const;

  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

  QString accessibleText() const override { return text_; }
  QAccessible::Role accessibleRole() const override { return QAccessible::StaticText; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString text_;
  int maxLines_;
  Tone tone_;
};

}  // namespace main_window
