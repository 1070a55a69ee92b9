// A text that may come from the server, limited so that it never pushes a
// page apart: capped to kMaxShownText characters before any layout (so a
// text of any length costs no more than a long one), wrapped to its width
// between words as wrapLines breaks them, line feeds ending lines, and shown
// on at most `maxLines` lines and on no more than its height holds, the last
// one elided when the text goes on, each line aligned as its own direction
// reads. An empty text keeps one
// line's height, so a row does not jump when its text arrives. With no line
// limit it is a paragraph: it prefers a readable width and is never
// squeezed below its lines.
//
// A widget; GUI thread only.
#pragma once

#include <QFont>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <string_view>

#include "design/controls/accessible_control.h"

class QHBoxLayout;

namespace design {

inline constexpr qsizetype kMaxShownText = 2000;

// `text` cut to kMaxShownText characters, never inside a surrogate pair.
QString capped(const QString& text);
// UTF-8 `text` as capped() keeps it, converting no more than it can keep.
QString capped(std::string_view text);

class LimitedText;

// A row that holds `text` centred between stretches, for a column to add.
// Centred by the column's alignment instead, a text is measured at the
// column's width but given its own narrower one, and loses the lines that
// the narrower width adds.
QHBoxLayout* centredRow(LimitedText* text);

class LimitedText : public QWidget, public AccessibleControl {
  Q_OBJECT

 public:
  enum class Tone { primary, secondary };

  // `maxLines` 0: as many lines as the text wraps to.
  LimitedText(const QFont& font, int maxLines, Tone tone, QWidget* parent = nullptr);

  void setText(const QString& text);
  // The text as kept: capped.
  const QString& text() const { return text_; }
  void restyle(const QFont& font, int maxLines);
  int maxLines() const { return maxLines_; }
  // The lines it shows at `width`.
  int lineCount(qreal width) const;
  // The lines as it draws them at its geometry, the last one elided when
  // the text goes on beyond them.
  QStringList shownLines() const;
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
  int maxLines_;
  Tone tone_;
};

}  // namespace design
