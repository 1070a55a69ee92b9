// Why the content library cannot prepare a pet on this computer's storage:
// the volume of its folder is read-only, or it keeps less free than the
// library's floor. Thrown by the library's calls in place of their generic
// failure, so that the user can be told what to do. A plain value; any
// thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>

namespace engine_bridge {

// What the library keeps free on its volume after any download.
inline constexpr uint64_t kLibraryFreeSpaceFloor = 1073741824;

class StorageRefusal : public std::runtime_error {
 public:
  enum class Kind { space, readOnly };

  StorageRefusal(Kind kind, std::filesystem::path folder, uint64_t neededBytes);

  Kind kind() const { return kind_; }
  // The library's folder.
  const std::filesystem::path& folder() const { return folder_; }
  // What must be freed on the volume to reach the floor again; 0 when
  // read-only.
  uint64_t neededBytes() const { return neededBytes_; }

  bool operator==(const StorageRefusal& other) const {
    return kind_ == other.kind_ && folder_ == other.folder_ && neededBytes_ == other.neededBytes_;
  }

 private:
  Kind kind_;
  std::filesystem::path folder_;
  uint64_t neededBytes_;
};

// The refusal of the volume holding `folder` (or its nearest existing
// parent) as it is now; none when it is writable and above the floor, or
// cannot be asked.
std::optional<StorageRefusal> volumeRefusal(const std::filesystem::path& folder);

}  // namespace engine_bridge
