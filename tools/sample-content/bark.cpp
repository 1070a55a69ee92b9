/*
 * Synthesises a clip's sound as a few summed harmonics mixed with noise, shaped by a loudness
 * envelope that is a pure function of time. Random draws come from one running state in a fixed
 * order, so a given clip and seed repeat the same samples.
 */
#include "bark.h"

#include <cmath>
#include <numbers>

namespace sample_content {
namespace {

// Share of the bark spent rising to full strength; the rest decays to zero.
constexpr double kAttack = 0.08;
constexpr int kHarmonics = 5;
constexpr double kPeak = 0.5;

}  // namespace

double bark_envelope(const Bark& bark, double ms) {
  const double x = (ms - bark.start_ms) / bark.length_ms;
  if (x <= 0 || x >= 1) return 0;
  // A quarter sine rises to 1 at x = 0.08, where the squared fall also starts at 1, so the two
  // meet without a click. At x = 0.54 the fall is 0.5 squared, or 0.25.
  if (x < kAttack) return std::sin(std::numbers::pi / 2 * x / kAttack);
  const double fall = (1 - x) / (1 - kAttack);
  return fall * fall;
}

std::vector<float> soundtrack(const ClipPlan& clip, uint64_t seed) {
  std::vector<float> samples(static_cast<size_t>(clip.frames) * kSampleRate / kFps, 0.0f);
  if (!clip.bark) return samples;
  const Bark& bark = *clip.bark;
  uint64_t state = seed ^ 0xB0A4B0A4ull;
  const double base_pitch = 420 + 160 * next_unit(state);
  const double breath = 0.1 + 0.1 * next_unit(state);

  double norm = 0;
  // Dividing by the sum of the harmonic weights keeps the voice within -1 to 1 however the sines
  // line up.
  for (int h = 1; h <= kHarmonics; ++h) norm += 1 / std::pow(h, 1.2);
  const size_t first = static_cast<size_t>(bark.start_ms) * kSampleRate / 1000;
  const size_t count = static_cast<size_t>(bark.length_ms) * kSampleRate / 1000;
  // Phase is accumulated because the pitch changes with each sample; a base of 500 Hz ends near
  // 350 Hz.
  double phase = 0;
  for (size_t n = 0; n < count && first + n < samples.size(); ++n) {
    const double ms = bark.start_ms + 1000.0 * n / kSampleRate;
    const double x = static_cast<double>(n) / count;
    // The pitch falls by a third over the bark, as a woof does.
    phase += 2 * std::numbers::pi * base_pitch * (1 - 0.3 * x) / kSampleRate;
    double voice = 0;
    for (int h = 1; h <= kHarmonics; ++h) voice += std::sin(h * phase) / std::pow(h, 1.2);
    const double noise = 2 * next_unit(state) - 1;
    const double value =
        kPeak * bark_envelope(bark, ms) * ((1 - breath) * voice / norm + breath * noise);
    samples[first + n] = static_cast<float>(value);
  }
  return samples;
}

}  // namespace sample_content
