// The sound of a sample clip: silence with one short synthesised bark. The
// same envelope opens the character's mouth in the picture, so that what is
// seen and heard agree. Pure functions; any thread.
#pragma once

#include <cstdint>
#include <vector>

#include "plan.h"

namespace sample_content {

inline constexpr int kSampleRate = 48000;

// How loud the bark is at `ms` from the clip's start, from 0 (silent, also
// outside the bark) to 1.
double bark_envelope(const Bark& bark, double ms);

// Mono samples in [-1, 1] covering the clip's whole duration, silent but for
// the bark. The voice's pitch and breath are drawn from `seed`.
std::vector<float> soundtrack(const ClipPlan& clip, uint64_t seed);

}  // namespace sample_content
