#include "engine-bridge/storage_refusal.h"

#include <sys/statvfs.h>

#include <string>

namespace engine_bridge {
namespace {

std::string describe(StorageRefusal::Kind kind, const std::filesystem::path& folder,
                     uint64_t neededBytes) {
  if (kind == StorageRefusal::Kind::readOnly) return folder.string() + " is read-only";
  return "free " + std::to_string(neededBytes) + " more bytes on the volume of " + folder.string();
}

}  // namespace

StorageRefusal::StorageRefusal(Kind kind, std::filesystem::path folder, uint64_t neededBytes)
    : std::runtime_error(describe(kind, folder, neededBytes)),
      kind_(kind),
      folder_(std::move(folder)),
      neededBytes_(neededBytes) {}

std::optional<StorageRefusal> volumeRefusal(const std::filesystem::path& folder) {
  std::filesystem::path probe = folder;
  struct statvfs volume {};
  while (::statvfs(probe.c_str(), &volume) != 0) {
    if (!probe.has_relative_path()) return std::nullopt;
    probe = probe.parent_path();
  }
  if ((volume.f_flag & ST_RDONLY) != 0) {
    return StorageRefusal(StorageRefusal::Kind::readOnly, folder, 0);
  }
  const uint64_t available =
      static_cast<uint64_t>(volume.f_bavail) * static_cast<uint64_t>(volume.f_frsize);
  if (available >= kLibraryFreeSpaceFloor) return std::nullopt;
  return StorageRefusal(StorageRefusal::Kind::space, folder, kLibraryFreeSpaceFloor - available);
}

}  // namespace engine_bridge
