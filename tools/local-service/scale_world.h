// Worlds for scale tests and benchmarks: one account whose pets are all
// full records the application can select, written as a world folder.
#pragma once

#include <cstdint>
#include <filesystem>

namespace local_service {

inline constexpr int64_t kScaleAccount = 1001;

// Writes <folder>/world.json with the account kScaleAccount ("scale",
// signing in with either provider) holding `pets` pets with the ids
// 1 to `pets`, figures cycling through 1 to 3, and no stored settings.
// Throws std::runtime_error when the file cannot be written.
void writeScaleWorld(const std::filesystem::path& folder, int64_t pets);

}  // namespace local_service
