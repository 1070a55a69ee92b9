// Why the content library cannot prepare a pet on this computer's storage:
// the volume of its folder is read-only, or it keeps less free than the
// library's floor plus what a download needs. Thrown by the library's calls
// and the repository's writes in place of their generic failure, so that
// the user can be told what to do. A plain value; any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <vector>

namespace engine_bridge {

// What the library keeps free on its volume after any download.
inline constexpr uint64_t kLibraryFreeSpaceFloor = 1073741824;
// What the library's index may grow by while content is installed: its
// journal, written back into the index once it holds 1000 pages of 4 KiB,
// takes more than the content's own records.
inline constexpr uint64_t kLibraryIndexGrowth = 1000 * 4096;

// What the program may write on the library's volume between a look that
// tells the user how much to free and the moment they have freed it (the
// index's journal, logs, settings). It is in the amount told, not in the
// free space at which a wait ends, so that freeing what is told is enough.
inline constexpr uint64_t kOwnWritesAllowance = 128 * 1024;

class StorageRefusal : public std::runtime_error {
 public:
  enum class Kind { space, readOnly };

  // `freeWanted`: the free bytes at which the volume takes the content
  // again; 0 when read-only. `sharedBytes`: the part of it above the floor
  // that every install on the volume shares (the growth of the library's
  // index), wanted once however many pets wait there.
  StorageRefusal(Kind kind, std::filesystem::path folder, uint64_t neededBytes, uint64_t freeWanted,
                 uint64_t sharedBytes = 0);

  Kind kind() const { return kind_; }
  // The library's folder.
  const std::filesystem::path& folder() const { return folder_; }
  // What to free on the volume for it to take the content again, the
  // program's own writes meanwhile allowed for; 0 when read-only.
  uint64_t neededBytes() const { return neededBytes_; }
  // The free bytes at which the volume takes the content again; 0 when
  // read-only.
  uint64_t freeWanted() const { return freeWanted_; }
  uint64_t sharedBytes() const { return sharedBytes_; }
  // Whether the volume refuses as it did: still read-only, or still with
  // less free than wanted, or a small write there still fails so. False
  // when it cannot be asked.
  bool holds() const;
  // The refusal as the volume stands now: for a lack of room, the free
  // space it wants less what is free now, and the allowance for the
  // program's own writes; none once it no longer holds.
  std::optional<StorageRefusal> now() const;

  bool operator==(const StorageRefusal& other) const {
    return kind_ == other.kind_ && folder_ == other.folder_ && neededBytes_ == other.neededBytes_ &&
           freeWanted_ == other.freeWanted_ && sharedBytes_ == other.sharedBytes_;
  }

 private:
  Kind kind_;
  std::filesystem::path folder_;
  uint64_t neededBytes_;
  uint64_t freeWanted_;
  uint64_t sharedBytes_;
};

// The refusal of the volume holding `folder` (or its nearest existing
// parent) as it is now, for a write of `wantedBytes`: read-only, or less
// free than the floor plus `wantedBytes`, as the volume says or as a small
// file written there and deleted again shows (a volume turned read-only by
// an error still says it is writable). None when it takes the write, or
// cannot be asked. `sharedBytes` of `wantedBytes` are the refusal's shared
// part.
std::optional<StorageRefusal> volumeRefusal(const std::filesystem::path& folder,
                                            uint64_t wantedBytes = 0, uint64_t sharedBytes = 0);

// The refusal behind a write of `wantedBytes` below `folder` that failed
// with the system's `error`: the volume's when it shows one; for a full
// volume or quota that statvfs does not see, `wantedBytes` more free than
// now. None for an error that is not the volume's refusal.
std::optional<StorageRefusal> writeRefusal(const std::filesystem::path& folder, int error,
                                           uint64_t wantedBytes);

// The lack of room on the volume of `folder` for the content of every
// refusal of `waiting` (all lacks of room there) at once: the free bytes
// wanted are the floor, the largest shared part, and the sum of what each
// wants above the floor and its shared part, so that room made once for it
// takes them all. Saturates.
StorageRefusal roomForAll(const std::filesystem::path& folder,
                          const std::vector<StorageRefusal>& waiting);

// What files of `sizes` bytes take on the volume holding `folder` (or its
// nearest existing parent): each rounded up to whole fragments of the
// volume, as its free space counts them; the sizes as given when the volume
// cannot be asked. Saturates.
uint64_t volumeFootprint(const std::filesystem::path& folder, const std::vector<uint64_t>& sizes);

}  // namespace engine_bridge
