// How long a clip runs, from the "timing" member of its packed-alpha
// manifest: the exact duration pair when given, else frames over frame rate.
// Pure; any thread (the storage thread at install, the runtime when planning).
#pragma once

#include "local-content/error.h"
#include "support/json.h"

namespace local_content::timing {

// The duration in seconds. Fails with "Invalid source timing" when the frame
// rate or frame count, or a duration pair that is partly given, is not made
// of integers of at least 1, and with "Invalid source duration" when the
// result is not finite or is 0.
Result<double> duration_seconds(const support::json::Value& manifest);

}  // namespace local_content::timing
