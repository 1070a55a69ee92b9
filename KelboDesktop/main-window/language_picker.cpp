/*
 * Builds a title beside a combo box whose first row follows the system and whose other rows follow
 * the order of AppLanguage::allCases(). tags() and render() walk that same order, so a row number
 * in the menu is also an index into tags(). A pick runs choose(), which hands the tag to the
 * localisation. Its change signals come back through FollowedStrings to render(), which refills
 * texts, row and enabled state.
 */
#include "main-window/language_picker.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QSignalBlocker>

#include "design/app_language.h"
#include "design/utf8_text.h"
#include "main-window/login_environment.h"

namespace main_window {

using design::AppLanguage;
using design::CopyKey;

LanguagePicker::LanguagePicker(QWidget* parent)
    : QWidget(parent),
      strings_(new FollowedStrings(*this, [this] { render(); })),
      title_(new QLabel(this)),
      menu_(new QComboBox(this)) {
  menu_->setObjectName(QStringLiteral("settings.language"));
  menu_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(8);
  row->addWidget(title_);
  row->addWidget(menu_);
  title_->setBuddy(menu_);
  connect(menu_, &QComboBox::currentIndexChanged, this, &LanguagePicker::choose);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  render();
}

QStringList LanguagePicker::tags() {
  QStringList tags{QStringLiteral("system")};
  for (const AppLanguage language : AppLanguage::allCases())
    tags << design::toQString(language.id());
  return tags;
}

void LanguagePicker::setControlSize(design::ControlSize size) {
  menu_->setMinimumHeight(static_cast<int>(design::controlHeight(size)));
}

void LanguagePicker::render() {
  // Filling an empty menu makes row 0 current; unblocked, that would reach choose(0) and select
  // "system" without a pick.
  const QSignalBlocker quiet(menu_);
  const QString title = strings_->text(CopyKey::language);
  title_->setText(title);
  menu_->setAccessibleName(title);
  QStringList rows{strings_->text(CopyKey::followSystem)};
  for (const AppLanguage language : AppLanguage::allCases())
    rows << design::toQString(language.nativeName());
  if (menu_->count() != rows.size()) {
    menu_->clear();
    menu_->addItems(rows);
  } else {
    for (int row = 0; row < rows.size(); ++row) menu_->setItemText(row, rows[row]);
  }
  const design::AppLocalization* strings = strings_->strings();
  // A selection missing from tags() gives -1, which max raises to 0, the system row. Without a
  // localisation the menu rests on row 0, disabled.
  menu_->setCurrentIndex(strings ? std::max<int>(tags().indexOf(strings->selection()), 0) : 0);
  menu_->setEnabled(strings != nullptr);
}

void LanguagePicker::choose(int row) {
  design::AppLocalization* strings = strings_->strings();
  if (!strings || row < 0 || row >= tags().size()) return;
  strings->select(tags()[row]);
  // select() ignores some values and reports nothing then: show the
  // localisation's choice again.
  render();
}

}  // namespace main_window
