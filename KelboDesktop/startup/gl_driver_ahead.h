// The OpenGL driver loaded while the program starts, for the pets' first
// windows. The first context of a process loads the driver and its
// compiler (a few hundred shared objects' worth of relocations on a
// software driver) and sets up its screen, a fifth of a second the first
// pet window otherwise spends on the GUI thread long after the services
// were composed. A throwaway context of the pets' format made on the
// utility pool pays for it meanwhile; the driver then stays loaded and the
// pet windows' own contexts come at once. Where no such context can be made
// (no OpenGL on this display), nothing changes: the pet window meets the
// same failure as before.
#pragma once

namespace startup {

// Once the application object exists; the utility pool is drained before
// it is destroyed.
void loadGlDriverAhead();

}  // namespace startup
