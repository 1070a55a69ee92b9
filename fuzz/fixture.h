// A content library holding the fixture catalog, filled once per process
// through library commands (grant, reserve, the clip files copied into the
// stage, install) and closed as a template. Each input then gets a fresh copy
// of that template, so that what one input does to the store cannot change
// what the next one finds, and a crash reproduces from its input alone.
// The scratch folder lives below $TMPDIR (else /dev/shm or /tmp) and goes
// at exit. Not thread-safe: one fuzz input at a time.
#pragma once

#include <string>

#include "kelbo.h"

namespace kelbo_fuzz {

// The id of the fixture catalog once installed.
inline constexpr const char* kFixtureCatalog =
    "f4fb03f86cb5e0ac6d962da9566e120a9e470866de11588995a371facfd281b2";

// Makes the template when it does not exist yet, then opens a fresh copy of
// it; aborts when the library cannot be opened.
KelboLibrary* open_fresh_library();

// The root of the copy that open_fresh_library opened last.
const std::string& fresh_root();

// Aborts when anything but the copy's root appeared beside it or beside the
// template: a path that escaped the library.
void check_confined();

// Runs one library command that must succeed; its "value" as JSON text.
std::string must_call(KelboLibrary* library, const std::string& request);

}  // namespace kelbo_fuzz
