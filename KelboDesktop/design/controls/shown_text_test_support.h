// The check that a text on screen has no line cut off: the lines it draws
// fit inside it (no more than its height holds, none wider than it), inside
// each of its parents up to `frame`, and they are the whole text, or end in
// an ellipsis where a text of limited lines stops short. The languages the
// tests of cut texts go through.
#pragma once

#include <gtest/gtest.h>

#include <QFontMetricsF>
#include <QLabel>
#include <QStringList>
#include <QTextLayout>

#include <array>

#include "design/controls/limited_text.h"
#include "design/controls/wrapped_label.h"

namespace design::testing {

// English, Spanish, Portuguese, Japanese and Thai: the longest texts, the
// ones without spaces between words, and those with marks above and below.
inline constexpr std::array<const char*, 5> kCutTextLanguages = {"en", "es", "pt", "ja", "th"};

// `text`, the spaces lines break at taken out, to compare
// lines with the text they were broken from.
inline QString squeezed(QString text) {
  return text.remove(QLatin1Char(' ')).remove(QLatin1Char('\n'));
}

// `widget` lies inside each of its parents up to `frame` (none: its window).
inline void expectInsideItsParents(const QWidget& widget, const QWidget* frame = nullptr) {
  QRect place = widget.rect();
  const QWidget* child = &widget;
  for (const QWidget* parent = widget.parentWidget();
       parent && !child->isWindow() && child != frame;
       child = parent, parent = parent->parentWidget()) {
    place.translate(child->pos());
    EXPECT_TRUE(parent->rect().contains(place))
        << widget.objectName().toStdString() << " leaves " << parent->metaObject()->className();
  }
}

// A limited text: a paragraph shows whole, a text of limited lines whole
// or elided on its last line.
inline void expectNoLineCut(const LimitedText& text, const QWidget* frame = nullptr) {
  const QStringList lines = text.shownLines();
  const QFontMetricsF metrics(text.font());
  EXPECT_LE(lines.size() * metrics.lineSpacing(), text.height() + 0.5) << text.text().toStdString();
  for (const QString& line : lines)
    EXPECT_LE(metrics.horizontalAdvance(line), text.width()) << line.toStdString();
  const bool whole = squeezed(lines.join(QString())) == squeezed(text.text());
  if (text.maxLines() == 0) {
    EXPECT_TRUE(whole) << "a paragraph left out: " << lines.join('|').toStdString();
  } else if (!whole) {
    ASSERT_FALSE(lines.isEmpty());
    EXPECT_TRUE(lines.back().endsWith(QChar(0x2026))) << lines.back().toStdString();
  }
  expectInsideItsParents(text, frame);
}

// A word-wrapped label, which never elides: as tall as its lines at its
// width, none of them wider than it; a WrappedLabel's lines as it draws them.
inline void expectNoLineCut(const QLabel& label, const QWidget* frame = nullptr) {
  const int width = label.contentsRect().width();
  EXPECT_GE(label.height(), label.heightForWidth(label.width())) << label.text().toStdString();
  const auto* wrapped = qobject_cast<const WrappedLabel*>(&label);
  const QString shown = wrapped ? wrapped->shownText() : label.text();
  QTextLayout layout(shown, label.font());
  QTextOption option;
  option.setWrapMode(QTextOption::WordWrap);
  layout.setTextOption(option);
  layout.beginLayout();
  for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
    line.setLineWidth(width);
    EXPECT_LE(line.naturalTextWidth(), width)
        << shown.mid(line.textStart(), line.textLength()).toStdString();
  }
  layout.endLayout();
  expectInsideItsParents(label, frame);
}

}  // namespace design::testing
