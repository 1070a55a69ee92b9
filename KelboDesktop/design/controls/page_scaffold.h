// The page scaffold of the main window's detail column: every page shares
// one heading, one column of at most 660 points with 28-point side insets,
// and the canvas behind it.
//
// - PageHeading: the title (page-title font, tracking -0.6, wrapping,
//   accessible role Heading) and, only when not empty, the subtitle (body
//   font, secondary colour) 8 points below it.
// - KelboPage: the heading (28 points beside and above it; 12 below for a
//   form, 24 for content) and the content below, both centred in the width.
// - KelboPageContent: a scroll area (indicators shown) of a leading column
//   with 24-point gaps, insets 28 beside and below and 4 on top; as narrow
//   as its content allows, and scrolling sideways where it is narrower.
// - KelboForm: a grouped form of sections: a column at most 660 points
//   wide, as narrow as its rows allow and scrolling sideways where it is
//   narrower, centred, 8-point margins beside it, no background
//   of its own; each section has a KelboSectionHeading (section-title
//   font, primary colour, the translation's letter case kept, role Heading);
//   a notice about the whole form may stand between sections, on no plate.
// Both scroll areas are pages (page_wheel.h): the wheel over their sliders
// and pickers scrolls them.
//
// Widgets; GUI thread only. Titles are shown as given (already translated).
#pragma once

#include <QScrollArea>
#include <QWidget>

#include "design/controls/accessible_control.h"

class QVBoxLayout;

namespace design {

enum class KelboPageLayout { content, form };

// A text that wraps to its width, painted in a font and colour role.
class WrappingText : public QWidget, public AccessibleControl {
  Q_OBJECT

 public:
  WrappingText(const QString& text, const QFont& font, bool secondary, bool heading,
               QWidget* parent = nullptr);

  void setText(const QString& text);
  const QString& text() const { return text_; }

  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

  QString accessibleText() const override { return text_; }
  QAccessible::Role accessibleRole() const override {
    return heading_ ? QAccessible::Heading : QAccessible::StaticText;
  }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString text_;
  // The font it was made with, before its weight follows the text's script.
  QFont font_;
  bool secondary_;
  bool heading_;
};

class PageHeading : public QWidget {
  Q_OBJECT

 public:
  PageHeading(const QString& title, const QString& subtitle, QWidget* parent = nullptr);

  void setSubtitle(const QString& subtitle);
  WrappingText* titleText() const { return title_; }
  // None while the subtitle is empty.
  WrappingText* subtitleText() const;

 private:
  WrappingText* title_;
  WrappingText* subtitle_;
};

class KelboPage : public QWidget {
  Q_OBJECT

 public:
  // Takes `content` as its child.
  KelboPage(const QString& title, const QString& subtitle, QWidget* content,
            KelboPageLayout layout = KelboPageLayout::content, QWidget* parent = nullptr);

  KelboPageLayout pageLayout() const { return layout_; }
  PageHeading* heading() const { return heading_; }
  QWidget* content() const { return content_; }
  // The space below the heading: 12 for a form, 24 for content.
  static qreal headingGap(KelboPageLayout layout);

  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void place();

  KelboPageLayout layout_;
  PageHeading* heading_;
  QWidget* content_;
};

class KelboPageContent : public QScrollArea {
  Q_OBJECT

 public:
  explicit KelboPageContent(QWidget* parent = nullptr);

  // Appends a card (or any view) to the column.
  void addWidget(QWidget* widget);
  // The column that holds the content, within the scrolled widget.
  QWidget* column() const { return column_; }

 private:
  QWidget* column_;
  QVBoxLayout* layout_;
};

class KelboSectionHeading : public WrappingText {
  Q_OBJECT

 public:
  explicit KelboSectionHeading(const QString& title, QWidget* parent = nullptr);
};

class KelboForm : public QScrollArea {
  Q_OBJECT

 public:
  explicit KelboForm(QWidget* parent = nullptr);

  // Appends a notice about the whole form, on its own between sections.
  void addNotice(QWidget* notice);
  // Appends a section: its heading and its rows on one grouped plate.
  void addSection(const QString& title, const QList<QWidget*>& rows);
  QWidget* column() const { return column_; }

 private:
  QWidget* column_;
  QVBoxLayout* layout_;
  int sections_ = 0;
};

}  // namespace design
