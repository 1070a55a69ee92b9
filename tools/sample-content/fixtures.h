// Media files for tests of the players: packed clips of a chosen length
// whose frames tell their own index, and AAC tones and chirps. Written with
// the same writers as the sample content, so they are what the content
// library would hand out. Functions run on the caller's thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

#include "media.h"

namespace sample_content {

// Grey level of frame `index`'s colour picture: frames cycle through 32
// levels 8 apart, so a decoded frame's luma gives its index modulo 32.
uint8_t fixture_level(uint32_t index);
// The index modulo 32 that a decoded limited-range luma value stands for.
uint32_t fixture_index(uint8_t luma);

// A packed clip of `frames` frames at kFps on a canvas of `side` pixels:
// every colour pixel at fixture_level(index), fully opaque.
Result<void> write_fixture_clip(const std::filesystem::path& path, int side, uint32_t frames);

// A packed clip of `frames` frames of the drawn character on a canvas of
// `side` pixels: pictures as real clips have them, for benchmarks.
Result<void> write_figure_clip(const std::filesystem::path& path, int side, uint32_t frames,
                               uint64_t seed);

// Mono samples at kSampleRate: a sine of `hertz` at `amplitude` (0...1).
std::vector<float> tone(double seconds, double hertz, double amplitude);
// A sine whose pitch rises linearly from `from` to `to` hertz.
std::vector<float> chirp(double seconds, double from, double to, double amplitude);

}  // namespace sample_content
