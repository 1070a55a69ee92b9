// The mouse wheel over a scrolling page scrolls the page. A slider, a combo
// box or a spin box on a page lets the wheel pass on to the page instead of
// changing its value, focused or not: the keyboard focus stays on a slider
// after a drag, and a user who then scrolls on must not set what they did
// not mean to. Nor does the wheel give such a control the keyboard focus.
// The pointer and the keys still set values. Scroll bars, and scroll areas
// within a page (a strip that scrolls sideways), take the wheel as before;
// outside a page (the size panel beside a pet) controls keep it.
//
// One event filter on the application, installed with the first page;
// GUI thread only.
#pragma once

class QAbstractScrollArea;

namespace design {

// Makes `area` a scrolling page: the value controls inside it pass the
// wheel on to it.
void scrollPageOnWheel(QAbstractScrollArea& area);

}  // namespace design
