// Kills the delivery chain (a helper process running the real provider and
// transport) at every step boundary of its file operations and at random
// instants, restarting it on the same outbox each time, and checks that
// the outbox only ever holds segments recovery keeps, that every record
// whose consume() returned reaches the collector, and that a kill repeats
// at most one batch.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <thread>

#include <nlohmann/json.hpp>

#include "analytics-core/analytics_outbox.h"
#include "analytics-core/outbox_test_support.h"
#include "build_paths.h"
#include "local_service.h"

extern char** environ;

namespace analytics {
namespace {

using namespace std::chrono_literals;

struct HelperRun {
  bool killed = false;
  std::vector<long> consumed;
};

class DeliveryCrashTest : public ::testing::Test {
 protected:
  void SetUp() override {
    local_service::Options options;
    options.world = KELBO_LOCAL_SERVICE_WORLD;
    options.state = state_.path();
    options.logLine = [](const std::string&) {};
    service_ = local_service::Service::start(options);
  }

  std::filesystem::path outbox() const { return folder_.path() / "datafinder"; }

  // Runs the helper once; kills it at step boundary `killAt` (0: never)
  // of the operations `killIn`, or after `killAfter` of real time.
  HelperRun run(long firstId, long consumes, const std::string& killIn, long killAt,
                std::optional<std::chrono::microseconds> killAfter) {
    int ids[2];
    if (::pipe2(ids, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, ids[1], 3);
    std::vector<std::string> arguments = {KELBO_DELIVERY_CRASH_HELPER};
    const std::vector<std::pair<const char*, std::string>> options = {
        {"--outbox", outbox().string()},
        {"--endpoint", service_->origin() + "/v2/event/list"},
        {"--ca", service_->caPath().string()},
        {"--ids-fd", "3"},
        {"--first-id", std::to_string(firstId)},
        {"--consumes", std::to_string(consumes)},
        {"--per-consume", "5"},
        {"--kill-in", killIn},
        {"--kill-at-step", std::to_string(killAt)},
        {"--speed", "500"}};
    for (const auto& [name, value] : options) {
      arguments.push_back(name);
      arguments.push_back(value);
    }
    std::vector<char*> argv;
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    std::vector<std::string> environment = {
        "QT_QPA_PLATFORM=offscreen", std::string("LSAN_OPTIONS=suppressions=") + KELBO_SOURCE_DIR +
                                         "/KelboDesktop/analytics/delivery_crash_lsan.supp"};
    for (char** entry = environ; *entry; ++entry) environment.emplace_back(*entry);
    std::vector<char*> envp;
    for (auto& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);
    pid_t child = 0;
    int spawned = posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(ids[1]);
    if (spawned != 0) {
      ::close(ids[0]);
      throw std::runtime_error("cannot start the helper");
    }
    if (killAfter) {
      std::this_thread::sleep_for(*killAfter);
      ::kill(child, SIGKILL);
    }
    HelperRun result;
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = ::read(ids[0], buffer, sizeof buffer)) > 0;) text.append(buffer, n);
    ::close(ids[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    result.killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
    EXPECT_TRUE(result.killed || (WIFEXITED(status) && WEXITSTATUS(status) == 0))
        << "helper ended with status " << status;
    for (size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos;
         start = end + 1) {
      result.consumed.push_back(std::stol(text.substr(start, end - start)));
    }
    return result;
  }

  // Every "….json" left in the outbox is a segment recovery keeps.
  void expectOnlyValidSegments() {
    if (!std::filesystem::exists(outbox())) return;
    for (const auto& entry : std::filesystem::directory_iterator(outbox())) {
      if (entry.path().extension() != ".json") continue;
      SCOPED_TRACE(entry.path().string());
      ASSERT_TRUE(entry.is_regular_file() && !entry.is_symlink());
      auto text = analytics::testing::slurp(entry.path());
      ASSERT_LE(text.size(), static_cast<size_t>(AnalyticsOutbox::kMaxSegmentBytes));
      EXPECT_TRUE(AnalyticsOutbox::contents(text).has_value());
    }
  }

  // Where each id arrived among everything the collector stored.
  std::map<long, std::vector<size_t>> collectedIds() const {
    std::map<long, std::vector<size_t>> ids;
    auto items = service_->collectedItems();
    for (size_t position = 0; position < items.size(); ++position) {
      auto item = nlohmann::json::parse(items[position]);
      auto params = nlohmann::json::parse(item["events"][0]["params"].get<std::string>());
      ids[params["id"].get<long>()].push_back(position);
    }
    return ids;
  }

  analytics::testing::TemporaryFolder state_, folder_;
  std::unique_ptr<local_service::Service> service_;
};

TEST_F(DeliveryCrashTest, NothingStoredIsLostAcrossKills) {
  std::set<long> consumed;
  long nextId = 0;
  int kills = 0;
  // How many items the collector held when each kill happened.
  std::vector<size_t> heldAtKill;
  auto account = [&](const HelperRun& run) {
    consumed.insert(run.consumed.begin(), run.consumed.end());
    if (run.killed) {
      ++kills;
      // A batch the helper sent just before it died is still being read
      // and stored; it counts as arrived before the kill.
      ASSERT_TRUE(service_->waitUntilNoConnections(10s));
      heldAtKill.push_back(service_->collectedItems().size());
    }
    expectOnlyValidSegments();
  };
  // Every step boundary of a run's segment writes (four segments of five
  // records, each a write, a rename and a chmod), of its reads for the
  // batch and of the batch's removals.
  for (const auto& [group, boundaries] :
       std::vector<std::pair<std::string, long>>{{"write", 24}, {"read", 8}, {"remove", 12}}) {
    for (long step = 1; step <= boundaries; ++step) {
      account(run(nextId, 4, group, step, std::nullopt));
      nextId += 20;
    }
  }
  // Random instants during appends, sends and replies, some of them slow.
  std::mt19937 random(20261212);
  for (int i = 0; i < 24; ++i) {
    if (i % 3 == 0) {
      local_service::Step slow = local_service::Step::pass();
      slow.delay = 30ms;
      service_->script("/v2/event/list", slow);
    }
    auto delay = std::chrono::microseconds(std::uniform_int_distribution<int>(0, 60000)(random));
    account(run(nextId, 6, "any", 0, delay));
    nextId += 30;
  }
  service_->clearScript();
  // Delivery finishes.
  auto last = run(nextId, 0, "any", 0, std::nullopt);
  ASSERT_FALSE(last.killed);
  account(last);
  std::printf("[ kills    ] %d\n", kills);
  EXPECT_GT(kills, 40);

  auto collected = collectedIds();
  for (long id : consumed) EXPECT_TRUE(collected.contains(id)) << "record " << id << " lost";
  size_t repeated = 0;
  for (const auto& entry : collected) {
    const auto& [id, positions] = entry;
    repeated += positions.size() - 1;
    // Each copy after the first follows a kill that came after the copy
    // before it had arrived.
    for (size_t copy = 1; copy < positions.size(); ++copy) {
      const size_t before = positions[copy - 1];
      const size_t after = positions[copy];
      bool killedBetween = std::any_of(heldAtKill.begin(), heldAtKill.end(),
                                       [&](size_t held) { return before < held && held <= after; });
      EXPECT_TRUE(killedBetween) << "record " << id << " sent again without a kill";
    }
  }
  EXPECT_LE(repeated, heldAtKill.size() * 20) << "a kill repeats at most one batch";
  std::printf("[ repeated ] %zu items\n", repeated);
  EXPECT_TRUE(std::filesystem::is_empty(outbox()) || [&] {
    for (const auto& entry : std::filesystem::directory_iterator(outbox())) {
      if (entry.path().extension() == ".json") return false;
    }
    return true;
  }());
}

}  // namespace
}  // namespace analytics
