// A label of plain text wrapped to its width between words in every
// language, as wrapLines breaks it: Qt's own wrapping cuts Thai words its
// dictionary lacks and Japanese words anywhere. text() stays the text as
// written, and so is announced; it is drawn with the line ends
// withLineEnds chooses at the label's width, and its height for a width is
// the height of those lines. No indent, no rich text.
//
// A widget; GUI thread only.
#pragma once

#include <QFont>
#include <QLabel>
#include <QString>

namespace design {

class WrappedLabel : public QLabel {
  Q_OBJECT

 public:
  explicit WrappedLabel(QWidget* parent = nullptr);
  explicit WrappedLabel(const QString& text, QWidget* parent = nullptr);

  // The text as drawn at the label's width: line separators at its ends of
  // line.
  QString shownText() const { return shownText(textWidth(width())); }

  int heightForWidth(int width) const override;
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  // The width the text wraps to in a label `width` wide.
  int textWidth(int width) const;
  QString shownText(int textWidth) const;

  // The last text laid out, for the width, text and font it was laid out at:
  // paints and layouts ask again and again.
  struct Shown {
    int width = -1;
    QString text;
    QFont font;
    QString shown;
  };
  mutable Shown shown_;
};

}  // namespace design
