// The floating size panel beside a pet: the size with its percentage, a
// slider over the allowed sizes and a reset button, on a transient panel of
// 284 x 132 points. The controls never write the size themselves: they hand
// every proposed size to `preview` and end each edit with `commit`, and
// show what `preferences` holds. A drag previews each position and commits
// on release; a key, wheel or page step previews and commits at once; the
// reset button previews the standard size and commits; closing the panel
// (explicitly, or when the user acts elsewhere) commits too. The panel never
// takes focus, so the first click into it already acts.
//
// The owner (a pet's instance, or whoever edits the application-wide size)
// keeps the panel, the preferences and the texts, and keeps the latter two
// alive longer. GUI thread only.
#pragma once

#include <QObject>
#include <QString>

#include <functional>
#include <memory>

#include "design/interface_locale.h"
#include "presentation/desktop_geometry.h"

class QScreen;
class QWindow;

namespace design {
class AppLocalization;
}
namespace presentation {
class TransientPanel;
}

namespace companions {

class CompanionPreferences;

class CompanionSizePanel : public QObject {
  Q_OBJECT

 public:
  static constexpr presentation::Size kSize{284, 132};

  CompanionSizePanel(CompanionPreferences& preferences, design::AppLocalization& strings,
                     std::function<void(double)> preview, std::function<void()> commit);
  ~CompanionSizePanel() override;

  // Shows the panel beside `near` (desktop frame) on `screen`, above `pet`;
  // on a visible panel it only moves it.
  void show(const presentation::Rect& near, QScreen* screen = nullptr, QWindow* pet = nullptr);
  // Closes the panel; commits when it was visible.
  void close();

  presentation::TransientPanel& presenter() { return *presenter_; }

  // `size` as a share of the standard size in `locale`'s percent notation,
  // without fraction digits: 300 reads "100%" in English.
  static QString percentText(double size, const design::InterfaceLocale& locale);

 private:
  std::unique_ptr<presentation::TransientPanel> presenter_;
};

}  // namespace companions
