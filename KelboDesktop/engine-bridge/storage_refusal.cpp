/*
 * Turns what statvfs reports, and what a small probe write shows, into a StorageRefusal that says
 * how much to free. volumeRefusal asks in a fixed order: the read-only flag, the free bytes, then
 * the probe. writeRefusal starts from the error of a failed write and builds its own answer when
 * volumeRefusal finds nothing. holds and now ask the volume again from the stored folder and free
 * space wanted, so nothing is cached between calls.
 */
#include "engine-bridge/storage_refusal.h"

#include <sys/statvfs.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <string>

#include "platform/files/write_probe.h"

namespace engine_bridge {
namespace {

using platform::files::probeRefusal;
using platform::files::refusalOf;
using platform::files::WriteRefusal;

std::string describe(StorageRefusal::Kind kind, const std::filesystem::path& folder,
                     uint64_t neededBytes) {
  if (kind == StorageRefusal::Kind::readOnly) return folder.string() + " is read-only";
  return "free " + std::to_string(neededBytes) + " more bytes on the volume of " + folder.string();
}

// The volume holding `folder` or its nearest existing parent, and that
// folder.
struct Volume {
  struct statvfs status;
  std::filesystem::path folder;
};

std::optional<Volume> volumeOf(const std::filesystem::path& folder) {
  Volume volume{{}, folder};
  // Any failure of statvfs moves one folder up. With only /a existing, /a/b/c is tried first, then
  // /a/b, then /a, which answers.
  while (::statvfs(volume.folder.c_str(), &volume.status) != 0) {
    // The parent of "/" is "/" itself, so without this check the loop would not end. A relative
    // path stops here too: "x/y" becomes "x", then empty.
    if (!volume.folder.has_relative_path()) return std::nullopt;
    volume.folder = volume.folder.parent_path();
  }
  return volume;
}

uint64_t saturatingSum(uint64_t a, uint64_t b) {
  // The room left above `a` is compared first, because `a + b` would wrap before it could be
  // tested.
  return b > std::numeric_limits<uint64_t>::max() - a ? std::numeric_limits<uint64_t>::max()
                                                      : a + b;
}

// What to free for `freeWanted` bytes to be free where `free` are; 0 when
// they are.
uint64_t toFree(uint64_t freeWanted, uint64_t free) {
  // With 1000 wanted and 400 free, this gives 600 + 131072 = 131672. At 1000 free it gives 0,
  // without the allowance.
  return freeWanted > free ? saturatingSum(freeWanted - free, kOwnWritesAllowance) : 0;
}

bool readOnly(const Volume& volume) { return (volume.status.f_flag & ST_RDONLY) != 0; }

uint64_t available(const Volume& volume) {
  // Both factors are widened before the product, which could otherwise overflow where the system's
  // fields are narrower. f_bavail counts blocks open to unprivileged processes, in units of
  // f_frsize.
  return static_cast<uint64_t>(volume.status.f_bavail) *
         static_cast<uint64_t>(volume.status.f_frsize);
}

}  // namespace

StorageRefusal::StorageRefusal(Kind kind, std::filesystem::path folder, uint64_t neededBytes,
                               uint64_t freeWanted, uint64_t sharedBytes)
    : std::runtime_error(describe(kind, folder, neededBytes)),
      kind_(kind),
      folder_(std::move(folder)),
      neededBytes_(neededBytes),
      freeWanted_(freeWanted),
      sharedBytes_(sharedBytes) {}

bool StorageRefusal::holds() const {
  const auto volume = volumeOf(folder_);
  if (!volume) return false;
  if (readOnly(*volume) || available(*volume) < freeWanted_) return true;
  // Probes the folder that answered statvfs, since folder_ itself may not exist yet.
  return probeRefusal(volume->folder) != WriteRefusal::none;
}

std::optional<StorageRefusal> StorageRefusal::now() const {
  if (!holds()) return std::nullopt;
  const auto volume = volumeOf(folder_);
  // The refusal can hold with enough bytes free, when the probe is what fails. A new difference
  // would then be 0, so the earlier amount is kept.
  if (kind_ == Kind::readOnly || !volume || available(*volume) >= freeWanted_) return *this;
  // The target freeWanted_ stays the same; just the amount still to free is worked out anew.
  return StorageRefusal(kind_, folder_, toFree(freeWanted_, available(*volume)), freeWanted_,
                        sharedBytes_);
}

std::optional<StorageRefusal> volumeRefusal(const std::filesystem::path& folder,
                                            uint64_t wantedBytes, uint64_t sharedBytes) {
  const auto volume = volumeOf(folder);
  if (!volume) return std::nullopt;
  if (readOnly(*volume)) return StorageRefusal(StorageRefusal::Kind::readOnly, folder, 0, 0);
  const uint64_t wanted = saturatingSum(kLibraryFreeSpaceFloor, wantedBytes);
  const uint64_t free = available(*volume);
  if (free < wanted) {
    return StorageRefusal(StorageRefusal::Kind::space, folder, toFree(wanted, free), wanted,
                          sharedBytes);
  }
  const auto probed = probeRefusal(volume->folder);
  if (probed == WriteRefusal::readOnly) {
    return StorageRefusal(StorageRefusal::Kind::readOnly, folder, 0, 0);
  }
  if (probed == WriteRefusal::none) return std::nullopt;
  // Full by a quota or a count of files that the free bytes do not show.
  const uint64_t freeWanted = saturatingSum(free, wantedBytes);
  // For a nonzero `wantedBytes` the amount to free is that plus the allowance: 3000 gives 134072,
  // whatever is free now.
  return StorageRefusal(StorageRefusal::Kind::space, folder, toFree(freeWanted, free), freeWanted,
                        sharedBytes);
}

std::optional<StorageRefusal> writeRefusal(const std::filesystem::path& folder, int error,
                                           uint64_t wantedBytes) {
  if (refusalOf(error) == WriteRefusal::none) return std::nullopt;
  if (auto refusal = volumeRefusal(folder, wantedBytes)) return refusal;
  // The volume looks writable by now, but the write did fail as read-only, so the error decides.
  if (error == EROFS) return StorageRefusal(StorageRefusal::Kind::readOnly, folder, 0, 0);
  const auto volume = volumeOf(folder);
  // A volume that cannot be asked counts as having nothing free, so the free space wanted is then
  // just `wantedBytes`.
  const uint64_t free = volume ? available(*volume) : 0;
  const uint64_t freeWanted = saturatingSum(free, wantedBytes);
  return StorageRefusal(StorageRefusal::Kind::space, folder, toFree(freeWanted, free), freeWanted);
}

StorageRefusal roomForAll(const std::filesystem::path& folder,
                          const std::vector<StorageRefusal>& waiting) {
  uint64_t shared = 0;
  uint64_t own = 0;
  for (const StorageRefusal& refusal : waiting) {
    const uint64_t above = refusal.freeWanted() > kLibraryFreeSpaceFloor
                               ? refusal.freeWanted() - kLibraryFreeSpaceFloor
                               : 0;
    // Capped at `above`, so that `above - common` cannot drop below zero. Wants of 100 + S with S
    // shared, and of 200 with none, give a shared part of S and an own sum of 300.
    const uint64_t common = std::min(refusal.sharedBytes(), above);
    shared = std::max(shared, common);
    own = saturatingSum(own, above - common);
  }
  const uint64_t wanted = saturatingSum(kLibraryFreeSpaceFloor, saturatingSum(shared, own));
  const auto volume = volumeOf(folder);
  const uint64_t free = volume ? available(*volume) : 0;
  return StorageRefusal(StorageRefusal::Kind::space, folder, toFree(wanted, free), wanted);
}

uint64_t volumeFootprint(const std::filesystem::path& folder, const std::vector<uint64_t>& sizes) {
  const auto volume = volumeOf(folder);
  const uint64_t fragment = volume ? static_cast<uint64_t>(volume->status.f_frsize) : 0;
  uint64_t total = 0;
  for (const uint64_t size : sizes) {
    // A fragment of 0 (no volume) must not reach the modulo. With 4096-byte fragments, a size of
    // 4097 leaves a tail of 1 and counts as 8192; an empty file counts as 0.
    const uint64_t tail = fragment > 1 ? size % fragment : 0;
    total = saturatingSum(total, tail == 0 ? size : saturatingSum(size, fragment - tail));
  }
  return total;
}

}  // namespace engine_bridge
