/*
 * Makes test material whose content can be predicted: clips of flat grey frames that encode their
 * own index, clips of the drawn character, and sine sweeps. Both clip writers open a writer with
 * the frame count, pass it the pictures in order and then finish it.
 */
#include "fixtures.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "bark.h"
#include "figure.h"
#include "plan.h"

namespace sample_content {

// Steps of 8 leave room for coding error, but frames 32 apart look the same.
uint8_t fixture_level(uint32_t index) { return static_cast<uint8_t>((index % 32) * 8); }

uint32_t fixture_index(uint8_t luma) {
  // Limited range maps grey g to 16 + 219/255 g.
  const double grey = (luma - 16) * 255.0 / 219.0;
  // Index 5 has grey 40, stored as luma 50; that reads back as 39.6, and 39.6 / 8 rounds to 5.
  // Luma outside the limited range is clamped to the nearest end.
  return static_cast<uint32_t>(std::clamp<long>(std::lround(grey / 8), 0, 31));
}

Result<void> write_fixture_clip(const std::filesystem::path& path, int side, uint32_t frames) {
  auto writer = PackedVideoWriter::open(path, side, frames);
  if (!writer.ok()) return support::fail(writer.error());
  Image picture;
  picture.side = side;
  for (uint32_t index = 0; index < frames; ++index) {
    const uint8_t level = fixture_level(index);
    picture.rgba.assign(static_cast<size_t>(side) * side * 4, level);
    for (size_t i = 3; i < picture.rgba.size(); i += 4) picture.rgba[i] = 255;
    KELBO_TRY(writer->write(picture));
  }
  return writer->finish();
}

Result<void> write_figure_clip(const std::filesystem::path& path, int side, uint32_t frames,
                               uint64_t seed) {
  auto writer = PackedVideoWriter::open(path, side, frames);
  if (!writer.ok()) return support::fail(writer.error());
  const Look look = look_for(seed);
  ClipPlan clip = plan_clips(1, seed).clips.front();
  // Set before drawing, because the drawer scales its motion to clip.frames; a bark keeps its
  // times in milliseconds.
  clip.frames = frames;
  FrameDrawer drawer(look, side);
  for (uint32_t index = 0; index < frames; ++index) {
    KELBO_TRY(writer->write(drawer.draw(clip, index)));
  }
  return writer->finish();
}

std::vector<float> chirp(double seconds, double from, double to, double amplitude) {
  const size_t count = static_cast<size_t>(std::lround(seconds * kSampleRate));
  std::vector<float> samples(count);
  double phase = 0;
  for (size_t i = 0; i < count; ++i) {
    const double hertz = from + (to - from) * static_cast<double>(i) / static_cast<double>(count);
    samples[i] = static_cast<float>(amplitude * std::sin(phase));
    // Advancing the phase by the current frequency keeps the wave continuous through the sweep.
    phase += 2 * std::numbers::pi * hertz / kSampleRate;
  }
  return samples;
}

std::vector<float> tone(double seconds, double hertz, double amplitude) {
  return chirp(seconds, hertz, hertz, amplitude);
}

}  // namespace sample_content
