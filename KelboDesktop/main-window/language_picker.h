// The interface language picker of the sign-in and settings pages: its
// title (the `language` text) and a menu of "follow the system" and the ten
// languages in their own names (never translated). The menu shows the
// localisation's choice; choosing a row hands it to AppLocalization::select,
// which ignores the row already chosen. Keeps no state: it renders again on
// every change of the choice or the language.
//
// The accessibility identifier "settings.language" names the menu. The font
// and control size come from the caller (setFont, setControlSize).
// A widget; GUI thread only. Texts come from the window's AppLocalization.
#pragma once

#include <QWidget>

#include "design/controls/system_colors.h"

class QComboBox;
class QLabel;

namespace main_window {

class FollowedStrings;

class LanguagePicker : public QWidget {
  Q_OBJECT

 public:
  explicit LanguagePicker(QWidget* parent = nullptr);

  // The row tags in order: "system", then each language id.
  static QStringList tags();

  void setControlSize(design::ControlSize size);
  QComboBox* menu() const { return menu_; }
  QLabel* title() const { return title_; }

 private:
  void render();
  void choose(int row);

  FollowedStrings* strings_;
  QLabel* title_;
  QComboBox* menu_;
};

}  // namespace main_window
