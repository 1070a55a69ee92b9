/*
 * Clears the title and the toolbar backgrounds of whichever window holds the given widget, which
 * must therefore already be in place.
 */
#include "design/controls/window_chrome.h"

#include <QToolBar>
#include <QWidget>

namespace design {

void applyKelboWindowChrome(QWidget& detailColumn) {
  QWidget* window = detailColumn.window();
  window->setWindowTitle(QString());
  // Reaches the toolbars present now; one added later needs another call.
  for (QToolBar* toolbar : window->findChildren<QToolBar*>()) {
    toolbar->setAutoFillBackground(false);
    toolbar->setAttribute(Qt::WA_NoSystemBackground);
    toolbar->setStyleSheet(QStringLiteral("QToolBar { background: transparent; border: 0; }"));
  }
}

}  // namespace design
