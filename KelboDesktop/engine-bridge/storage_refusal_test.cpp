// Which failed writes are the volume's refusal, and whether it still holds,
// on the volume of the system's temporary folder: a write of more than any
// volume holds is short of room whatever the machine.
#include "engine-bridge/storage_refusal.h"

#include <gtest/gtest.h>
#include <sys/statvfs.h>

#include <cerrno>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace engine_bridge {
namespace {

using Kind = StorageRefusal::Kind;

constexpr uint64_t kMoreThanAnyVolume = std::numeric_limits<uint64_t>::max() / 2;

TEST(StorageRefusal, AFailedWriteIsTheVolumesRefusalOnlyForItsOwnErrors) {
  // Not made yet: the volume is its nearest existing parent's.
  const auto folder = std::filesystem::temp_directory_path() / "kelbo-not-made" / "library";
  struct Case {
    const char* name;
    int error;
    uint64_t wanted;
    std::optional<Kind> kind;
    // Whether the volume still refuses right after.
    bool holds;
  };
  const Case cases[] = {
      {"another error", EIO, kMoreThanAnyVolume, std::nullopt, false},
      {"no room for the write", ENOSPC, kMoreThanAnyVolume, Kind::space, true},
      {"over quota", EDQUOT, kMoreThanAnyVolume, Kind::space, true},
      {"read-only where the volume takes writes", EROFS, 0, Kind::readOnly, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto refusal = writeRefusal(folder, c.error, c.wanted);
    ASSERT_EQ(refusal.has_value(), c.kind.has_value());
    if (!refusal) continue;
    EXPECT_EQ(refusal->kind(), *c.kind);
    EXPECT_EQ(refusal->folder(), folder);
    EXPECT_EQ(refusal->neededBytes() > 0, c.kind == Kind::space);
    EXPECT_EQ(refusal->holds(), c.holds);
  }
}

// What to free is the floor and the write, less what the volume has free,
// and what the program itself may write meanwhile.
TEST(StorageRefusal, TheAmountToFreeCountsTheFloorAndTheWrite) {
  const auto folder = std::filesystem::temp_directory_path();
  struct statvfs volume {};
  ASSERT_EQ(::statvfs(folder.c_str(), &volume), 0);
  const uint64_t size = static_cast<uint64_t>(volume.f_blocks) * volume.f_frsize;
  const auto refusal = volumeRefusal(folder, kMoreThanAnyVolume);
  ASSERT_TRUE(refusal);
  EXPECT_EQ(refusal->kind(), Kind::space);
  const uint64_t wanted = kLibraryFreeSpaceFloor + kMoreThanAnyVolume;
  EXPECT_EQ(refusal->freeWanted(), wanted);
  EXPECT_LE(refusal->neededBytes(), wanted + kOwnWritesAllowance);
  EXPECT_GE(refusal->neededBytes(), wanted - size + kOwnWritesAllowance);
  EXPECT_TRUE(refusal->holds());
  EXPECT_EQ(std::string(refusal->what()), "free " + std::to_string(refusal->neededBytes()) +
                                              " more bytes on the volume of " + folder.string());
}

// Room for every pet waiting on a volume: the floor once, the shared part
// (the growth of the library's index) once, each pet's own need in full.
TEST(StorageRefusal, RoomForAllCountsTheFloorAndTheSharedPartOnce) {
  const auto folder = std::filesystem::temp_directory_path();
  constexpr uint64_t kFloor = kLibraryFreeSpaceFloor;
  constexpr uint64_t kShared = kLibraryIndexGrowth;
  constexpr uint64_t kMost = std::numeric_limits<uint64_t>::max();
  const auto space = [&](uint64_t freeWanted, uint64_t shared) {
    return StorageRefusal(Kind::space, folder, 1, freeWanted, shared);
  };
  struct Case {
    const char* name;
    std::vector<StorageRefusal> waiting;
    uint64_t freeWanted;
  };
  const Case cases[] = {
      {"none", {}, kFloor},
      {"one", {space(kFloor + 300 + kShared, kShared)}, kFloor + 300 + kShared},
      {"three sharing",
       {space(kFloor + 100 + kShared, kShared), space(kFloor + 200 + kShared, kShared),
        space(kFloor + 300 + kShared, kShared)},
       kFloor + 600 + kShared},
      {"one sharing nothing",
       {space(kFloor + 100 + kShared, kShared), space(kFloor + 200, 0)},
       kFloor + 300 + kShared},
      {"a shared part past the want",
       {space(kFloor + 100, kShared), space(kFloor + 200, 0)},
       kFloor + 300},
      {"at the floor", {space(kFloor, kShared), space(kFloor - 1, 0)}, kFloor},
      {"past the largest count", {space(kMost, 0), space(kMost, kShared)}, kMost},
  };
  for (const Case& c : cases) {
    const StorageRefusal all = roomForAll(folder, c.waiting);
    EXPECT_EQ(all.freeWanted(), c.freeWanted) << c.name;
    EXPECT_EQ(all.kind(), Kind::space) << c.name;
  }
}

// Files take whole fragments of their volume; a volume that cannot be
// asked counts them as given; a sum past the largest count stays there.
TEST(StorageRefusal, FilesTakeWholeFragmentsOfTheirVolume) {
  const auto folder = std::filesystem::temp_directory_path();
  struct statvfs volume {};
  ASSERT_EQ(::statvfs(folder.c_str(), &volume), 0);
  const uint64_t fragment = volume.f_frsize;
  constexpr uint64_t kMost = std::numeric_limits<uint64_t>::max();
  struct Case {
    const char* name;
    std::filesystem::path folder;
    std::vector<uint64_t> sizes;
    uint64_t taken;
  };
  const Case cases[] = {
      {"nothing", folder, {}, 0},
      {"empty and whole", folder, {0, fragment}, fragment},
      {"a byte over", folder, {1, fragment + 1}, 3 * fragment},
      {"past the largest count", folder, {kMost - 1, 2}, kMost},
      {"no volume", "relative/nowhere", {1, 2}, 3},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(volumeFootprint(c.folder, c.sizes), c.taken) << c.name;
  }
}

}  // namespace
}  // namespace engine_bridge
