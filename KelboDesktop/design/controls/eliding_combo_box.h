// A picker whose entries may be far longer than the row it stands in (a
// name chosen by its owner): it asks for the width of its longest entry
// but lets its layout shrink it to a few characters, and shows every entry
// elided to the width it is given, in the closed box and in its list, which
// is therefore only as much wider than the box as its rows' margins, and
// stays within the screen. An entry's whole text stays its tooltip and its
// accessible name; entryText() reads it back.
//
// Entries go in through addEntry() and setEntryText(), which keep the
// whole text. A widget; GUI thread only.
#pragma once

#include <QComboBox>

namespace design {

class ElidingComboBox : public QComboBox {
  Q_OBJECT

 public:
  // The fewest characters a layout may shrink it to.
  static constexpr int kMinimumCharacters = 12;

  explicit ElidingComboBox(QWidget* parent = nullptr);

  void addEntry(const QString& text, const QVariant& data = QVariant());
  void setEntryText(int row, const QString& text);
  // The whole text of a row.
  QString entryText(int row) const;
  // The width its rows' texts are elided to.
  int shownTextWidth() const;

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;
  void showPopup() override;

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  QSize boxFor(int textWidth) const;
  int widestEntry() const;
  // The width the list's rows take beyond their text.
  int rowChrome() const;
  void elide(int row);
  void elideAll();
};

}  // namespace design
