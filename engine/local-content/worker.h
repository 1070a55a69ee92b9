// The storage thread of one content library ("kelbo-storage") and its handle.
// The thread opens the library and then runs queued jobs one at a time, in
// the order they were queued, each with exclusive use of the Library; no
// other thread ever touches the Library. Any number of threads may call
// `call` and `submit` on a shared Worker at once. The Worker is shared by
// reference counting (std::shared_ptr): when the last holder lets go, the
// thread runs the jobs still queued, flushes access times, checkpoints the
// index and closes the library, and the holder's thread waits for all that.
// A job must not hold the Worker that runs it. A job that throws ends the
// thread as any internal fault would: the library is closed without a flush,
// the jobs still queued are dropped and later ones are refused.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>

#include "local-content/error.h"
#include "local-content/library.h"
#include "support/channel.h"
#include "support/thread.h"

namespace local_content::worker {

// One-shot work for the storage thread. A job that has a result to give
// hands it on by itself.
class Job {
 public:
  virtual ~Job() = default;
  virtual void run(Library& library) = 0;
};
using BoxedJob = std::unique_ptr<Job>;

namespace detail {
template <class F>
class FunctionJob final : public Job {
 public:
  explicit FunctionJob(F f) : f_(std::move(f)) {}
  void run(Library& library) override { f_(library); }

 private:
  F f_;
};
}  // namespace detail

// Boxes `f`, callable once as f(Library&), as a job.
template <class F>
BoxedJob make_job(F f) {
  return std::make_unique<detail::FunctionJob<F>>(std::move(f));
}

class Worker {
 public:
  // How many jobs may wait; queuing one more waits for room.
  static constexpr size_t kQueueCapacity = 32;

  // Stands in for the library's forced flush when the thread ends.
  using FinalFlush = std::function<Result<void>(Library&)>;

  // Starts the storage thread, which opens the library with the three paths
  // (see Library::open), and waits until the open has ended. On failure the
  // open's error is returned and no thread is left running. `final_flush` is
  // a seam for tests; leave it empty to use Library::flush.
  static Result<std::shared_ptr<Worker>> start(const std::string& root,
                                               const std::string& seed_catalog,
                                               const std::string& seed_assets,
                                               FinalFlush final_flush = {});

  // Blocks until the storage thread has ended.
  ~Worker();
  Worker(const Worker&) = delete;
  Worker& operator=(const Worker&) = delete;

  // Runs procedure(Library&), which returns a Result, on the storage thread
  // and waits for that result, which is returned unchanged. Waits first for
  // room in the queue and then for every job queued before it.
  template <class F>
  std::invoke_result_t<F&, Library&> call(F procedure);

  // Queues job(Library&) without waiting for it to run; waits only while the
  // queue is full.
  template <class F>
  Result<void> submit(F job) {
    return send(make_job(std::move(job)));
  }

 private:
  Worker(support::channel::Sender<BoxedJob> sender, support::NamedThread thread);
  // "Storage worker stopped" once the thread has ended; the job is dropped.
  Result<void> send(BoxedJob job);

  support::channel::Sender<BoxedJob> sender_;
  support::NamedThread thread_;
};

template <class F>
std::invoke_result_t<F&, Library&> Worker::call(F procedure) {
  using Reply = std::invoke_result_t<F&, Library&>;
  auto [reply, answer] = support::channel::bounded<Reply>(1);
  KELBO_TRY(send(make_job(
      [procedure = std::move(procedure), reply = std::move(reply)](Library& library) mutable {
        // Nobody may be waiting any more; the result is then dropped.
        (void)reply.try_send(procedure(library));
      })));
  std::optional<Reply> result = answer.recv();
  if (!result) return support::fail(Error("Storage worker exited"));
  return std::move(*result);
}

}  // namespace local_content::worker
