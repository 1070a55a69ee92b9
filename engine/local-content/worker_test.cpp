/*
 * Drives a real Worker over a library in a temporary folder and watches it from outside: through
 * job results, the threads listed in /proc, and the index and its log on disk. Jobs record numbers
 * in the fixture, and the tests read them back through another job, so the queue's order is the
 * only synchronization that vector needs. Tests that depend on timing hold the storage thread with
 * a promise or poll with a deadline. Several end by opening the library again, which succeeds only
 * once the worker has let go of it.
 */
#include "local-content/worker.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <fstream>
#include <future>
#include <stdexcept>
#include <thread>
#include <vector>

#include "local-content/library_test_support.h"

namespace local_content::worker {
namespace {

namespace fs = std::filesystem;
using testing::Db;
using testing::TempDir;

constexpr auto kPatience = std::chrono::seconds(10);

// A reservation row, which any write to the index will do for.
constexpr const char* kReserve =
    "INSERT INTO installs "
    "VALUES('aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa',1)";

// How many threads of this process carry the storage thread's name.
int storage_threads() {
  // Linux keeps at most 15 characters of a thread name, and "kelbo-storage" has 13, so the whole
  // name can be compared. A thread that ends between the listing and the read is not counted.
  int count = 0;
  for (const auto& task : fs::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    if (std::getline(comm, name) && name == "kelbo-storage") ++count;
  }
  return count;
}

// Waits until `done` holds, failing the test after kPatience.
template <class Predicate>
void wait_until(Predicate done) {
  auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (!done()) {
    // A fatal assertion returns from this function only; the calling test goes on to its own
    // checks.
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "timed out";
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

class WorkerTest : public ::testing::Test {
 protected:
  std::string root() const { return (dir_.path() / "root").string(); }
  fs::path index() const { return dir_.path() / "root" / "library" / "index.sqlite"; }

  // Gives null after recording the failure, so each test asserts the pointer before using it.
  std::shared_ptr<Worker> start(Worker::FinalFlush flush = {}) {
    auto started = Worker::start(root(), "", "", std::move(flush));
    if (!started.ok()) {
      ADD_FAILURE() << started.error().message();
      return nullptr;
    }
    return *started;
  }

  // The numbers the jobs of the test recorded, read on the storage thread.
  std::vector<int> recorded(Worker& worker) {
    // The call is queued behind the jobs already submitted, so the copy holds all their numbers,
    // and no lock is needed.
    auto copy = worker.call([this](Library&) -> Result<std::vector<int>> { return seen_; });
    EXPECT_TRUE(copy.ok());
    return copy.ok() ? *copy : std::vector<int>{};
  }

  // A job that records `n`; it runs on the storage thread only.
  auto record(int n) {
    // The job keeps a pointer to the fixture. Each test's worker is a local of the test body, so
    // it is joined before the fixture goes.
    return [this, n](Library&) { seen_.push_back(n); };
  }

  TempDir dir_;
  std::vector<int> seen_;
};

TEST_F(WorkerTest, StartReturnsTheOpenErrorAndLeavesNoThread) {
  // `held` keeps the library open for the whole test, which is what makes the worker's own open
  // fail.
  auto held = Library::open(root(), "", "");
  ASSERT_TRUE(held.ok());
  auto started = Worker::start(root(), "", "");
  ASSERT_FALSE(started.ok());
  EXPECT_EQ(started.error().message(), "Resource library is already open in another process");
  EXPECT_EQ(storage_threads(), 0);
}

TEST_F(WorkerTest, RunsJobsOfEachProducerInTheOrderTheyWereQueued) {
  auto worker = start();
  ASSERT_TRUE(worker);
  EXPECT_EQ(storage_threads(), 1);
  constexpr int kProducers = 4;
  constexpr int kJobs = 100;
  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p) {
    producers.emplace_back([&, p] {
      for (int i = 0; i < kJobs; ++i) ASSERT_TRUE(worker->submit(record(p * kJobs + i)).ok());
    });
  }
  // Joined before reading, so that the reading job is queued after all 400 records.
  for (std::thread& producer : producers) producer.join();

  std::vector<int> seen = recorded(*worker);
  ASSERT_EQ(seen.size(), size_t{kProducers * kJobs});
  // A number holds its producer and its place: 237 is job 37 of producer 2. Producers may
  // interleave freely, but each one's places must rise; with 400 numbers in total, that leaves no
  // gap or duplicate.
  std::vector<int> last(kProducers, -1);
  for (int n : seen) {
    EXPECT_GT(n % kJobs, last[n / kJobs]) << n;
    last[n / kJobs] = n % kJobs;
  }
}

TEST_F(WorkerTest, CallReturnsTheResultUnchangedAndAFailedJobDoesNotStopTheThread) {
  auto worker = start();
  ASSERT_TRUE(worker);
  auto budget = worker->call(
      [](Library& library) -> Result<uint64_t> { return library.config().budget_bytes; });
  ASSERT_TRUE(budget.ok());
  EXPECT_EQ(*budget, 17179869184u);

  auto failed = worker->call([](Library&) -> Result<int> { return support::fail(Error("boom")); });
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().message(), "boom");

  // A write to the index shows that both the thread and its connection still work after the failed
  // job.
  auto next = worker->call([](Library& library) -> Result<void> {
    if (sqlite3_exec(library.db(), kReserve, nullptr, nullptr, nullptr) != SQLITE_OK) {
      return support::fail(Error(sqlite3_errmsg(library.db())));
    }
    return {};
  });
  EXPECT_TRUE(next.ok());
}

TEST_F(WorkerTest, SubmitWaitsWhileThirtyTwoJobsWait) {
  auto worker = start();
  ASSERT_TRUE(worker);
  std::promise<void> started;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  ASSERT_TRUE(worker
                  ->submit([&started, released](Library&) {
                    started.set_value();
                    released.wait();
                  })
                  .ok());
  // Once the blocking job runs it has left the queue, so all 32 places are free. Without this wait
  // it might still fill one, and the producer would stop at 31.
  started.get_future().wait();

  std::atomic<int> queued{0};
  std::thread producer([&] {
    for (int i = 0; i < 33; ++i) {
      EXPECT_TRUE(worker->submit(record(i)).ok());
      queued.fetch_add(1);
    }
  });
  wait_until([&] { return queued.load() == 32; });
  // The thirty-third finds the queue full and has to wait.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(queued.load(), 32);

  // Must come before the join: the producer is stuck in its last submit until the storage thread
  // takes a job.
  release.set_value();
  producer.join();
  EXPECT_EQ(queued.load(), 33);
  std::vector<int> expected(33);
  for (int i = 0; i < 33; ++i) expected[i] = i;
  EXPECT_EQ(recorded(*worker), expected);
}

TEST_F(WorkerTest, LastHolderWaitsForQueuedJobsAndReleasesTheRoot) {
  auto worker = start();
  ASSERT_TRUE(worker);
  auto other_holder = worker;
  std::atomic<int> ran{0};
  for (int i = 0; i < 20; ++i) {
    ASSERT_TRUE(worker->submit([&ran](Library&) { ran.fetch_add(1); }).ok());
  }
  // This drops one of two references, so the thread must still be there.
  worker.reset();
  EXPECT_EQ(storage_threads(), 1);
  // The last reference closes the queue and joins the thread, so the counts below can be checked
  // at once, without polling.
  other_holder.reset();
  EXPECT_EQ(ran.load(), 20);
  EXPECT_EQ(storage_threads(), 0);
  EXPECT_TRUE(Library::open(root(), "", "").ok());
}

struct EndingCase {
  const char* name;
  bool flush_fails;
};

class Ending : public WorkerTest, public ::testing::WithParamInterface<EndingCase> {};

// The log is truncated only after the flush succeeded. A reader of the test's
// own keeps the index open so that closing the library does not remove the
// log by itself.
TEST_P(Ending, TruncatesTheLogOnlyAfterASuccessfulFlush) {
  // Left empty for the succeeding case, which makes the worker use the library's own forced flush.
  Worker::FinalFlush flush;
  if (GetParam().flush_fails) {
    flush = [](Library&) -> Result<void> { return support::fail(Error("flush failed")); };
  }
  auto worker = start(flush);
  ASSERT_TRUE(worker);
  Db reader(index());
  // SQLite attaches to the file at the first read, so this query makes sure the reader really
  // holds the index open before the worker closes it.
  ASSERT_EQ(reader.value("SELECT count(*) FROM installs"), "0");
  auto wrote = worker->call([](Library& library) -> Result<void> {
    int rc = sqlite3_exec(library.db(), kReserve, nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) return support::fail(Error::sqlite(library.db(), rc));
    return {};
  });
  ASSERT_TRUE(wrote.ok()) << wrote.error().message();
  fs::path log = index().string() + "-wal";
  ASSERT_GT(fs::file_size(log), 0u);

  worker.reset();
  if (GetParam().flush_fails) {
    EXPECT_GT(fs::file_size(log), 0u);
  } else {
    EXPECT_EQ(fs::file_size(log), 0u);
  }
  // The row was committed before the worker ended, so it is visible in both cases: from the log
  // after a failed flush, from the main file after the checkpoint.
  EXPECT_EQ(reader.value("SELECT count(*) FROM installs"), "1");
  EXPECT_TRUE(Library::open(root(), "", "").ok());
}

INSTANTIATE_TEST_SUITE_P(
    Flush, Ending, ::testing::Values(EndingCase{"Succeeded", false}, EndingCase{"Failed", true}),
    [](const ::testing::TestParamInfo<EndingCase>& info) { return info.param.name; });

// A job that throws is an internal fault: the thread ends as it would after
// any fault, closing the library, and later jobs are refused.
TEST_F(WorkerTest, JobThatThrowsEndsTheThreadAndLaterJobsAreRefused) {
  auto worker = start();
  ASSERT_TRUE(worker);
  // The throw destroys the job and its reply sender with nothing sent; that ends the wait in
  // `call` with an error instead of leaving it hanging.
  auto faulted = worker->call([](Library&) -> Result<int> { throw std::runtime_error("fault"); });
  ASSERT_FALSE(faulted.ok());
  EXPECT_EQ(faulted.error().message(), "Storage worker exited");

  // The reply channel can close a moment before the job queue does, so a submit may still be
  // accepted at first; poll until one is refused.
  wait_until([&] { return !worker->submit([](Library&) {}).ok(); });
  Result<void> submitted = worker->submit([](Library&) {});
  ASSERT_FALSE(submitted.ok());
  EXPECT_EQ(submitted.error().message(), "Storage worker stopped");
  // Here `call` fails while queuing, before it waits for an answer, hence "stopped" and not
  // "exited".
  auto called = worker->call([](Library&) -> Result<int> { return 1; });
  ASSERT_FALSE(called.ok());
  EXPECT_EQ(called.error().message(), "Storage worker stopped");
  // The worker handle is still alive, yet the root is free: unwinding closes the library before
  // the queue's receiving end goes, so a refused submit means the library is closed.
  EXPECT_TRUE(Library::open(root(), "", "").ok());
}

}  // namespace
}  // namespace local_content::worker
