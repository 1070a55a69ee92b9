// Worlds for scale tests and benchmarks: one account whose pets are all
// full records the application can select, written as a world folder; and
// a world grown from another by copies of one account's pets.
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

// Writes into `folder` the world of `source` in which `account` has at
// least `pets` pets: its own, then copies of them in turn under the ids
// after its largest, each with its original's record (named apart) and
// companion content and state. The source's other files are linked, not
// copied, so the copies play the very content of their originals. Throws
// std::runtime_error when the source cannot be read, has no such account
// with pets, or the folder cannot be written.
void writeWidenedWorld(const std::filesystem::path& source, const std::filesystem::path& folder,
                       int64_t account, int64_t pets);

}  // namespace local_service
