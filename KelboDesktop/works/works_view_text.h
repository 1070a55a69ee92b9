// Texts of the works page's views: the interface text of a key as the
// widget's window provides it (the key's name under no window that sets
// texts), and WorksText, a text that wraps to its width and is cut after
// a number of lines, the last one elided, in a font and a colour role.
// Server texts are capped before any layout, so a long name costs no more
// than a short one.
//
// Widgets; GUI thread only.
#pragma once

#include <QFont>
#include <QString>
#include <QWidget>

#include "design/controls/accessible_control.h"
#include "design/copy_key.h"

namespace works {

inline constexpr qsizetype kMaxShownText = 2000;

QString copyText(const QWidget& widget, design::CopyKey key);

class WorksText : public QWidget, public design::AccessibleControl {
  Q_OBJECT

 public:
  enum class Tone { primary, secondary };

  // `maxLines` 0: no limit.
  WorksText(const QFont& font, int maxLines, Tone tone, QWidget* parent = nullptr);

  void setText(const QString& text);
  const QString& text() const { return text_; }
  void restyle(const QFont& font, int maxLines);
  const QFont& textFont() const { return font_; }
  int maxLines() const { return maxLines_; }
  // The lines shown at `width`.
  int lineCount(int width) const;
  // The height of `lines` lines of `font`.
  static int linesHeight(const QFont& font, int lines);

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
  QFont font_;
  int maxLines_;
  Tone tone_;
};

}  // namespace works
