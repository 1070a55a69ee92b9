// Everything a host may do at once, for a fixed number of operations, meant
// to run under ThreadSanitizer: three runtimes on one shared library playing
// clips, library commands from other threads, catalog switches, wake
// callbacks that drain with kelbo_next, the stateless calls from eight
// threads, and the handles destroyed in both orders, some while their
// runtime thread is emitting.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "build_paths.h"
#include "desktop-ffi/test_host.h"

namespace desktop_ffi::testing {
namespace {

constexpr uint64_t kClipsPerPet = 250;
constexpr int kCommandsPerThread = 300;
constexpr int kSwitches = 100;
constexpr int kStatelessThreads = 8;
constexpr int kStatelessRounds = 100;
constexpr int kEmitsBeforeDestroy = 60;

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in) << path;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

using StatelessCall = KelboBytes (*)(const uint8_t*, size_t);

struct StatelessCase {
  StatelessCall call;
  std::string request;
  std::string reply;  // answered on one thread first
};

std::vector<StatelessCase> stateless_cases() {
  const std::string engine = KELBO_ENGINE_DIR;
  std::vector<StatelessCase> cases = {
      {kelbo_foundation_call,
       read_file(engine + "/client-foundation/testdata/prepare/get_anonymous.in.json"), ""},
      {kelbo_desktop_app_call, read_file(engine + "/desktop-app/testdata/call/play-pet.in.json"),
       ""},
      {kelbo_companion_call,
       read_file(engine + "/desktop-app/companion/testdata/call/last-page.in.json"), ""},
  };
  for (StatelessCase& c : cases) {
    c.reply = take(c.call(bytes(c.request), c.request.size()));
    EXPECT_TRUE(c.reply.starts_with(R"({"value":)")) << c.reply;
  }
  return cases;
}

// The stateless calls from eight threads give what they gave on one.
std::vector<std::thread> start_stateless_callers(const std::vector<StatelessCase>& cases) {
  std::vector<std::thread> threads;
  for (int t = 0; t < kStatelessThreads; ++t) {
    threads.emplace_back([&cases] {
      for (int round = 0; round < kStatelessRounds; ++round) {
        for (const StatelessCase& c : cases) {
          EXPECT_EQ(take(c.call(bytes(c.request), c.request.size())), c.reply);
        }
      }
    });
  }
  return threads;
}

// Library commands beside the runtimes: stats, and a lease taken and given
// back, each reply a value.
std::thread start_commands(KelboLibrary* library, const std::string& catalog) {
  return std::thread([library, catalog] {
    for (int i = 0; i < kCommandsPerThread; ++i) {
      if (i % 2 == 0) {
        EXPECT_TRUE(library_call(library, R"({"operation":"stats"})").starts_with(R"({"value":)"));
        continue;
      }
      const std::string acquired =
          library_call(library, R"({"operation":"acquire_loop","catalog":")" + catalog + "\"}");
      auto reply = json::parse(acquired);
      ASSERT_TRUE(reply.ok() && reply->find("value")) << acquired;
      const std::string lease(reply->find("value")->find("lease")->text());
      EXPECT_EQ(library_call(library, R"({"operation":"release_lease","lease":)" + lease + "}"),
                R"({"value":{}})");
    }
  });
}

// Switches of every pet, to the catalog it plays and to none in particular.
std::thread start_switches(const std::vector<std::unique_ptr<Pet>>& pets,
                           const std::string& catalog) {
  std::vector<KelboRuntime*> runtimes;
  for (const auto& pet : pets) runtimes.push_back(pet->runtime());
  return std::thread([runtimes, catalog] {
    for (int i = 0; i < kSwitches; ++i) {
      const std::string id = i % 2 == 0 ? catalog : "";
      const int32_t result = kelbo_switch_catalog(runtimes[i % runtimes.size()], bytes(id),
                                                  id.size(), static_cast<uint64_t>(i + 1));
      EXPECT_NE(result, 1);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
}

std::vector<std::unique_ptr<Pet>> open_pets(KelboLibrary* library) {
  std::vector<std::unique_ptr<Pet>> pets;
  for (uint64_t generation = 1; generation <= 3; ++generation) {
    pets.push_back(std::make_unique<Pet>(library, generation));
    pets.back()->play(1);
  }
  return pets;
}

// Queues events that each bring a message back, then destroys the runtime
// while its thread is still emitting them.
void destroy_while_emitting(Pet& pet) {
  for (int i = 0; i < kEmitsBeforeDestroy; ++i) pet.emit();
  pet.destroy();
}

TEST(Stress, RuntimesOutliveTheLibraryHandleUnderLoad) {
  SeededRoot root;
  KelboLibrary* library = root.open();
  ASSERT_NE(library, nullptr);
  const uint64_t baseline = leased_objects(library);
  const std::vector<StatelessCase> cases = stateless_cases();
  std::vector<std::unique_ptr<Pet>> pets = open_pets(library);
  const std::string catalog = pets[0]->catalog();

  std::vector<std::thread> threads = start_stateless_callers(cases);
  threads.push_back(start_commands(library, catalog));
  threads.push_back(start_commands(library, catalog));
  threads.push_back(start_switches(pets, catalog));
  for (auto& pet : pets) {
    threads.emplace_back([&pet] {
      pet->play(kClipsPerPet);
      pet->stop();
    });
  }
  for (std::thread& thread : threads) thread.join();
  uint64_t switched = 0;
  for (const auto& pet : pets) {
    EXPECT_EQ(pet->held(), 0u);
    switched += pet->switched();
  }
  EXPECT_GT(switched, 0u);
  for (int i = 0; i < 1000 && leased_objects(library) != baseline; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_EQ(leased_objects(library), baseline);

  // One runtime goes before the handle, the others after it.
  pets[0]->destroy();
  kelbo_library_destroy(library);
  pets[1]->destroy();
  pets[2]->destroy();
  // The last reference ended the storage thread, which released the root.
  KelboLibrary* again = root.open();
  EXPECT_NE(again, nullptr);
  kelbo_library_destroy(again);
}

TEST(Stress, RuntimesDestroyedTogetherWhileEmittingBeforeTheLibraryHandle) {
  SeededRoot root;
  KelboLibrary* library = root.open();
  ASSERT_NE(library, nullptr);
  std::vector<std::unique_ptr<Pet>> pets = open_pets(library);
  const std::string catalog = pets[0]->catalog();

  std::vector<std::thread> threads;
  threads.push_back(start_commands(library, catalog));
  for (auto& pet : pets) {
    threads.emplace_back([&pet] {
      pet->play(kClipsPerPet / 2);
      destroy_while_emitting(*pet);
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(leased_objects(library), 0u);
  kelbo_library_destroy(library);
  KelboLibrary* again = root.open();
  EXPECT_NE(again, nullptr);
  kelbo_library_destroy(again);
}

}  // namespace
}  // namespace desktop_ffi::testing
