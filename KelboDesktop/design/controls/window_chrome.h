// The chrome of the main window's detail column: no title and no toolbar
// background. The window manager draws the title bar here, so the title is
// hidden by leaving the window's title empty; any toolbar of the window
// draws no background of its own, so the page's canvas shows through.
//
// GUI thread only.
#pragma once

class QWidget;

namespace design {

void applyKelboWindowChrome(QWidget& detailColumn);

}  // namespace design
