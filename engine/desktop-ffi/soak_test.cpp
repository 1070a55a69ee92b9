// Three pets on one shared library play 100,000 clips at the host's full
// speed (30,000 under the sanitizers, whose bookkeeping makes each clip
// several times dearer; LeakSanitizer then watches for leaks as well). Afterwards every clip the
// runtimes handed out has come back: the hosts hold none, and the library's leases are back to what
// they were before the pets opened, before and after the runtimes are destroyed. Resident memory
// before and after the run is printed.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

#include "desktop-ffi/test_host.h"

namespace desktop_ffi::testing {
namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define KELBO_SOAK_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define KELBO_SOAK_SANITIZED 1
#endif
#endif
#ifdef KELBO_SOAK_SANITIZED
constexpr uint64_t kClips = 30000;
#else
constexpr uint64_t kClips = 100000;
#endif
constexpr int kPets = 3;

TEST(Soak, ThreePetsPlayTensOfThousandsOfClipsAndGiveEverythingBack) {
  SeededRoot root;
  KelboLibrary* library = root.open();
  ASSERT_NE(library, nullptr);
  const uint64_t baseline = leased_objects(library);

  std::vector<std::unique_ptr<Pet>> pets;
  for (int i = 0; i < kPets; ++i) pets.push_back(std::make_unique<Pet>(library, i + 1));
  for (auto& pet : pets) pet->play(1);
  const uint64_t resident_before = resident_kib();

  std::vector<std::thread> hosts;
  for (auto& pet : pets) {
    hosts.emplace_back([&pet] {
      pet->play(kClips / kPets + 1);
      pet->stop();
    });
  }
  for (std::thread& host : hosts) host.join();
  const uint64_t resident_after = resident_kib();

  uint64_t played = 0;
  for (auto& pet : pets) {
    played += pet->played();
    EXPECT_EQ(pet->held(), 0u);
  }
  EXPECT_GE(played, kClips);
  // The releases just sent are taken in turn by the storage thread.
  for (int i = 0; i < 1000 && leased_objects(library) != baseline; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_EQ(leased_objects(library), baseline);
  pets.clear();
  EXPECT_EQ(leased_objects(library), baseline);
  kelbo_library_destroy(library);

  std::printf("soak: %llu clips by %d pets; resident %llu KiB before, %llu KiB after\n",
              static_cast<unsigned long long>(played), kPets,
              static_cast<unsigned long long>(resident_before),
              static_cast<unsigned long long>(resident_after));
}

}  // namespace
}  // namespace desktop_ffi::testing
