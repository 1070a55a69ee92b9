// Catalog installation as the storage thread runs it (the methods themselves
// are Library::install, install_reusing, install_seed, register_catalog and
// valid_object in library.h), and the seam that crash tests use to stop a
// process at the boundary between two durable steps of installation or of
// the recovery that follows it at the next open.
#pragma once

#include <string_view>

namespace local_content::install {

// Called with the name of the step about to begin. Process-wide; none is set
// unless a test sets one, and it must not throw.
using StepHook = void (*)(std::string_view step);
void set_step_hook(StepHook hook);

// Announces a step boundary to the hook, when one is set.
void step_boundary(std::string_view step);

}  // namespace local_content::install
