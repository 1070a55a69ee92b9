/*
 * Checks the content library through its C handle: what a faulting command returns, how deep a
 * request may nest, who keeps the storage worker alive, and whether many threads can share one
 * handle. Requests go as JSON text from call() through kelbo_library_call to the worker's storage
 * thread, and take() copies the reply out before freeing it. Some tests also reach the worker
 * itself, to end its thread or hold a second reference. The many-callers fixture fills two
 * libraries alike, so a concurrent run on one can be compared with a sequential run on the other.
 */
#include "desktop-ffi/content.h"

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "build_paths.h"
#include "kelbo.h"
#include "local-content/library.h"
#include "local-content/library_test_support.h"
#include "local-content/remote_commands.h"
#include "support/json.h"

namespace {

namespace fs = std::filesystem;
namespace json = support::json;
using local_content::Library;
using local_content::testing::Db;
using local_content::testing::read_bytes;
using local_content::testing::TempDir;
using local_content::worker::Worker;

constexpr const char* kScope = "5bde0be27f6fcf5295c7e53a43551d699bc341dac102cb0588f5de76939800a6";
constexpr const char* kEmptyStats =
    R"({"value":{"budgetBytes":17179869184,"leasedObjects":0,"objects":0,"pinnedBytes":0,)"
    R"("usedBytes":0}})";

std::string take(KelboBytes reply) {
  std::string text(reinterpret_cast<const char*>(reply.ptr), reply.len);
  kelbo_bytes_free(reply.ptr, reply.len);
  return text;
}

std::string call(KelboLibrary* library, std::string_view request) {
  return take(kelbo_library_call(library, reinterpret_cast<const uint8_t*>(request.data()),
                                 request.size()));
}

KelboLibrary* open_at(const fs::path& root) {
  const std::string text = root.string();
  return kelbo_library_open(reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

// The member `key` of a reply's "value".
std::string reply_member(const std::string& reply, std::string_view key) {
  json::Result<json::Value> parsed = json::parse(reply);
  EXPECT_TRUE(parsed.ok()) << reply;
  const json::Value* value = parsed.ok() ? parsed->find("value") : nullptr;
  const json::Value* member = value != nullptr ? value->find(key) : nullptr;
  EXPECT_NE(member, nullptr) << reply;
  if (member == nullptr) return "";
  // Strings come back without quotes and other values as JSON text, so a numeric lease such as 1
  // gives "1" and can be spliced straight into the next request.
  return member->is_string() ? std::string(member->text()) : json::write(*member);
}

std::string fixture(const char* name) { return read_bytes(fs::path(KELBO_TESTDATA) / name); }

// Installs the fixture catalog as the application does: grant, reserve,
// download into the stage, install, release the stage. The catalog stays
// held by the install.
std::string install_fixture(KelboLibrary* library) {
  const std::string stage(64, 'c');
  EXPECT_EQ(call(library, fixture("grant.json")),
            std::string(R"({"value":{"scope":")") + kScope + "\"}}");
  const std::string folder = reply_member(
      call(library, R"({"operation":"reserve","id":")" + stage + R"(","bytes":100000})"), "path");
  fs::copy(KELBO_ASSETS, folder, fs::copy_options::recursive);
  const std::string catalog =
      reply_member(call(library, R"({"operation":"install","stage":")" + stage + R"(","scope":")" +
                                     kScope + R"(","account":1,"revision":"7","catalog":)" +
                                     fixture("catalog.json") + "}"),
                   "catalog");
  EXPECT_EQ(call(library, R"({"operation":"release_stage","id":")" + stage + "\"}"),
            R"({"value":{}})");
  return catalog;
}

// Sets a command hook for the length of a scope. The hook is set without naming a library, and the
// destructor clears it instead of putting an earlier one back, so two of these must not be nested.
class ReplacedHook {
 public:
  explicit ReplacedHook(local_content::remote_commands::CommandHook hook) {
    local_content::remote_commands::set_command_hook(hook);
  }
  ~ReplacedHook() { local_content::remote_commands::set_command_hook(nullptr); }
};

// The hook throws inside the stats command: the caller gets a null buffer of length 0 instead of
// an error text. The hook leaves other operations alone, so collect can show, while it is still
// set, that the storage thread outlived the fault.
TEST(LibraryCall, AFaultInsideACommandGivesNoResultAndTheLibraryGoesOn) {
  TempDir dir;
  KelboLibrary* library = open_at(dir.path() / "root");
  ASSERT_NE(library, nullptr);
  {
    ReplacedHook hook([](std::string_view operation) {
      if (operation == "stats") throw std::runtime_error("internal fault");
    });
    const std::string request = R"({"operation":"stats"})";
    KelboBytes faulted = kelbo_library_call(
        library, reinterpret_cast<const uint8_t*>(request.data()), request.size());
    EXPECT_EQ(faulted.ptr, nullptr);
    EXPECT_EQ(faulted.len, 0u);
    EXPECT_EQ(call(library, R"({"operation":"collect"})"), kEmptyStats);
  }
  EXPECT_EQ(call(library, R"({"operation":"stats"})"), kEmptyStats);
  kelbo_library_destroy(library);
}

// Uses a worker without a handle, because the fault must come from a job passed straight to
// Worker::call; one thrown inside a library command would be handed back to the caller and leave
// the thread running.
TEST(LibraryCall, AStorageThreadThatEndedAnswersWithTheWorkersTexts) {
  TempDir dir;
  auto started = Worker::start((dir.path() / "root").string(), "", "");
  ASSERT_TRUE(started.ok());
  std::shared_ptr<Worker> worker = *started;
  // A fault in a job of some other user of the worker ends its thread.
  auto faulted = worker->call(
      [](Library&) -> local_content::Result<int> { throw std::runtime_error("internal fault"); });
  ASSERT_FALSE(faulted.ok());
  EXPECT_EQ(faulted.error().message(), "Storage worker exited");
  // A request queued while the thread was ending loses its reply; once the
  // thread has ended, nothing can be queued.
  std::string reply;
  // Which text comes first depends on timing, so "exited" may repeat before "stopped" arrives. The
  // bound turns a thread that does not get there into a failed check below rather than an endless
  // loop.
  for (int i = 0; i < 100000 && reply != R"({"error":"Storage worker stopped"})"; ++i) {
    reply = desktop_ffi::library_reply(*worker, R"({"operation":"stats"})");
    if (reply != R"({"error":"Storage worker stopped"})") {
      ASSERT_EQ(reply, R"({"error":"Storage worker exited"})");
    }
  }
  EXPECT_EQ(reply, R"({"error":"Storage worker stopped"})");
}

// The error text tells accepted nesting from refused: a request that parses fails later for its
// content, while one too deep names the column of the bracket that opened level 129. In the
// install request the object is level 1 and the arrays start at column 34, so the 128th bracket is
// level 129 at column 33 + 128 = 161.
TEST(LibraryCall, RefusesNestingBeyond128Levels) {
  TempDir dir;
  KelboLibrary* library = open_at(dir.path() / "root");
  ASSERT_NE(library, nullptr);
  const auto nested = [](size_t depth) {
    return std::string(depth, '[') + std::string(depth, ']');
  };
  EXPECT_EQ(call(library, nested(128)), R"({"error":"Missing content field"})");
  EXPECT_EQ(call(library, nested(129)),
            R"({"error":"recursion limit exceeded at line 1 column 129"})");
  // The longest request the size limit lets through, 8,388,608 open brackets, must stop at the
  // same column; a recursive parse of them all could exhaust the stack.
  EXPECT_EQ(call(library, std::string(desktop_ffi::kMaxLibraryRequest, '[')),
            R"({"error":"recursion limit exceeded at line 1 column 129"})");
  // The limit counts the whole request, the command object included.
  EXPECT_EQ(call(library, R"({"operation":"install","catalog":)" + nested(128) + "}"),
            R"({"error":"recursion limit exceeded at line 1 column 161"})");
  // The object and 127 arrays make exactly 128 levels, so this one parses and is refused for the
  // type of its catalog.
  EXPECT_EQ(call(library, R"({"operation":"grant","catalog":)" + nested(127) + "}"),
            R"({"error":"invalid type: sequence, expected u32"})");
  kelbo_library_destroy(library);
}

// Follows the reference count from two holders down to none, with another open of the same root as
// the probe: it gives null as long as a worker holds the root.
TEST(LibraryHandle, IsOneCountedReferenceToTheStorageWorker) {
  TempDir dir;
  const fs::path root = dir.path() / "root";
  KelboLibrary* library = open_at(root);
  ASSERT_NE(library, nullptr);
  EXPECT_EQ(open_at(root), nullptr);

  // A runtime opened on the handle holds the worker as well.
  std::shared_ptr<Worker> runtime_reference = library->worker;
  kelbo_library_destroy(library);
  EXPECT_EQ(desktop_ffi::library_reply(*runtime_reference, R"({"operation":"stats"})"),
            kEmptyStats);
  EXPECT_EQ(open_at(root), nullptr);

  // The last holder ends the storage thread, which gives up the root.
  runtime_reference.reset();
  // The open is tried once, so the root must be free by the time reset returns.
  KelboLibrary* again = open_at(root);
  EXPECT_NE(again, nullptr);
  kelbo_library_destroy(again);
}

// ---- Many callers on one handle ----

constexpr size_t kThreads = 8;

// What a library looks like from outside once a run has ended.
struct FinalState {
  std::string stats;
  std::vector<std::string> grants;
  std::vector<std::string> reservations;
  std::vector<std::string> catalogs;
  // A count alone, because which caller gets which lease number depends on their order.
  size_t leases = 0;
  std::map<std::string, uint64_t> holds;

  bool operator==(const FinalState&) const = default;
};

void PrintTo(const FinalState& state, std::ostream* out) {
  *out << state.stats << " leases " << state.leases << " holds " << state.holds.size();
  for (const auto* rows : {&state.grants, &state.reservations, &state.catalogs}) {
    for (const std::string& row : *rows) *out << "\n  " << row;
  }
}

FinalState final_state(KelboLibrary* library, const fs::path& root) {
  FinalState state;
  state.stats = call(library, R"({"operation":"stats"})");
  // Leases and holds are read in a job on the storage thread and copied into the returned pair, so
  // the result does not refer to the library's own state once the job is done.
  auto claims = library->worker->call(
      [](Library& open)
          -> local_content::Result<std::pair<size_t, std::map<std::string, uint64_t>>> {
        const local_content::Claims& claims = open.claims();
        return std::pair(claims.leases.size(),
                         std::map<std::string, uint64_t>(claims.candidate_holds.begin(),
                                                         claims.candidate_holds.end()));
      });
  EXPECT_TRUE(claims.ok());
  if (claims.ok()) std::tie(state.leases, state.holds) = *claims;
  Db db(root / "library" / "index.sqlite");
  // Rows are compared as ordered lists, so the queries sort by a key; otherwise equal libraries
  // could differ in row order.
  state.grants =
      db.rows("SELECT scope,account,revision,descriptor FROM remote_catalogs ORDER BY scope");
  state.reservations = db.rows("SELECT id,reserved FROM installs ORDER BY id");
  state.catalogs = db.rows("SELECT id,source,pin,active FROM catalogs ORDER BY id");
  return state;
}

// Gives 64 characters ending in one digit, so i must stay below 10; kThreads is 8.
std::string stage_of(size_t i) { return std::string(63, 'd') + static_cast<char>('0' + i); }

void expect_value(const std::string& reply, const std::string& request) {
  EXPECT_EQ(reply.rfind(R"({"value":)", 0), 0u) << request << " -> " << reply;
}

// One caller's share of the mixed run: commands whose outcome depends on
// what ran before, on the library as a whole (grants, reservations, leases,
// holds).
void order_dependent_mix(KelboLibrary* library, const std::string& catalog, size_t i) {
  const auto run = [&](const std::string& request) {
    std::string reply = call(library, request);
    expect_value(reply, request);
    return reply;
  };
  const std::string account = std::to_string(10 + i);
  run(R"({"operation":"grant","catalog":{"account_id":)" + account +
      R"(,"character_id":2,"content_environment":"test","figure_id":1,"scene_key":"home",)"
      R"("revision":"r","clips":[]}})");
  run(R"({"operation":"reserve","id":")" + stage_of(i) + R"(","bytes":)" +
      std::to_string(1000 * (i + 1)) + "}");
  const std::string lease =
      reply_member(run(R"({"operation":"acquire_loop","catalog":")" + catalog + "\"}"), "lease");
  if (i % 2 == 0) run(R"({"operation":"release_lease","lease":)" + lease + "}");
  if (i % 3 == 0) run(R"({"operation":"release_stage","id":")" + stage_of(i) + "\"}");
  // This adds a hold on the installed catalog, so it comes before the unpin below: an odd caller
  // then gives back as many holds as it took, and the install's hold remains.
  run(R"({"operation":"cached","account":1,"character":2,"environment":"production"})");
  if (i % 2 == 1) run(R"({"operation":"unpin","catalog":")" + catalog + "\"}");
  if (i % 4 == 0) run(R"({"operation":"forget","account":)" + account + "}");
}

// Commands that neither change the library nor depend on each other.
const std::vector<std::string>& order_free_requests() {
  // Built once and then just read, so threads can share it. A wrongly cased name, an unfinished
  // object and an array are included because refusals must come back unchanged too.
  static const std::vector<std::string> requests = {
      R"({"operation":"stats"})",
      R"({"operation":"cached","account":1,"character":2,"environment":"test"})",
      R"({"operation":"reuse","hash":")" + std::string(64, '0') + "\"}",
      R"({"operation":"acquire_loop","catalog":"abc"})",
      R"({"operation":"release_lease","lease":"x"})",
      R"({"operation":"release_stage","id":")" + std::string(64, 'e') + "\"}",
      R"({"operation":"forget","account":999})",
      R"({"operation":"restore_stage","scope":"s","account":1,"revision":"7","stage":"X"})",
      R"({"operation":"Stats"})",
      R"({"operation":)",
      "[]",
  };
  return requests;
}

class ManyCallers : public ::testing::Test {
 protected:
  void SetUp() override {
    for (size_t i = 0; i < 2; ++i) {
      roots_[i] = dir_.path() / ("root" + std::to_string(i));
      libraries_[i] = open_at(roots_[i]);
      ASSERT_NE(libraries_[i], nullptr);
      catalogs_[i] = install_fixture(libraries_[i]);
    }
    // Both libraries must give the same catalog id for the same content, or their rows and holds
    // could not be compared.
    ASSERT_EQ(catalogs_[0], catalogs_[1]);
  }
  void TearDown() override {
    // Runs even when SetUp stopped early; the handles start as null, which kelbo_library_destroy
    // accepts.
    for (KelboLibrary* library : libraries_) kelbo_library_destroy(library);
  }

  TempDir dir_;
  std::array<fs::path, 2> roots_;
  std::array<KelboLibrary*, 2> libraries_{};
  std::array<std::string, 2> catalogs_;
};

TEST_F(ManyCallers, OrderFreeCommandsAnswerAsTheyDoOneByOne) {
  KelboLibrary* library = libraries_[0];
  std::vector<std::string> expected;
  for (const std::string& request : order_free_requests()) {
    expected.push_back(call(library, request));
  }
  // One list per thread, so mismatches are collected without a lock and reported after the join.
  std::vector<std::vector<std::string>> replies(kThreads);
  std::vector<std::thread> threads;
  for (size_t t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 10; ++round) {
        for (size_t r = 0; r < order_free_requests().size(); ++r) {
          // Each thread starts at another request.
          const size_t index = (r + t) % order_free_requests().size();
          const std::string reply = call(library, order_free_requests()[index]);
          if (reply != expected[index])
            replies[t].push_back(order_free_requests()[index] + " -> " + reply);
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (size_t t = 0; t < kThreads; ++t) EXPECT_TRUE(replies[t].empty()) << replies[t].front();
}

TEST_F(ManyCallers, AMixOfCommandsEndsAsItDoesRunInSequence) {
  for (size_t i = 0; i < kThreads; ++i) order_dependent_mix(libraries_[1], catalogs_[1], i);

  std::vector<std::thread> threads;
  for (size_t i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] { order_dependent_mix(libraries_[0], catalogs_[0], i); });
  }
  for (std::thread& thread : threads) thread.join();

  const FinalState sequential = final_state(libraries_[1], roots_[1]);
  EXPECT_EQ(final_state(libraries_[0], roots_[0]), sequential);
  // Eight leases are taken, and callers 0, 2, 4 and 6 release theirs, which leaves 4.
  EXPECT_EQ(sequential.leases, 4u);
  // One hold from the install and eight from cached, less four unpins by the odd callers: 1 + 8 -
  // 4 = 5.
  EXPECT_EQ(sequential.holds, (std::map<std::string, uint64_t>{{catalogs_[0], 5}}));
  // One fixture grant and eight more, less those of accounts 10 and 14, which callers 0 and 4
  // forget.
  EXPECT_EQ(sequential.grants.size(), 7u);
  // Callers 0, 3 and 6 release their stages, so five of eight reservations stay; the fixture's own
  // was released after its install.
  EXPECT_EQ(sequential.reservations.size(), 5u);
}

}  // namespace
