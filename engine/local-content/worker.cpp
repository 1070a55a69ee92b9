#include "local-content/worker.h"

#include <optional>
#include <system_error>

#include "local-content/schema.h"

namespace local_content::worker {
namespace {

namespace channel = support::channel;

// Everything the storage thread takes over when it starts.
struct Setup {
  channel::Sender<Result<void>> ready;
  channel::Receiver<BoxedJob> jobs;
  std::string root;
  std::string seed_catalog;
  std::string seed_assets;
  Worker::FinalFlush final_flush;
};

void run_storage_thread(Setup setup) {
  auto opened = Library::open(setup.root, setup.seed_catalog, setup.seed_assets);
  if (!opened.ok()) {
    (void)setup.ready.try_send(std::move(opened).failure());
    return;
  }
  Library library = std::move(opened).value();
  (void)setup.ready.try_send(Result<void>());
  setup.ready.reset();

  while (std::optional<BoxedJob> job = setup.jobs.recv()) (*job)->run(library);

  // Every holder is gone and the queue is empty. The log is truncated only
  // after a flush that succeeded; nobody is left to hear of a failure.
  Result<void> flushed = setup.final_flush ? setup.final_flush(library) : library.flush(true);
  if (flushed.ok()) (void)schema::checkpoint(library.db());
}

}  // namespace

Result<std::shared_ptr<Worker>> Worker::start(const std::string& root,
                                              const std::string& seed_catalog,
                                              const std::string& seed_assets,
                                              FinalFlush final_flush) {
  auto [jobs, job_queue] = channel::bounded<BoxedJob>(kQueueCapacity);
  auto [ready, outcome] = channel::bounded<Result<void>>(1);
  // The body moves the setup out, so no copy of it outlives the thread.
  auto setup = std::make_shared<Setup>(Setup{std::move(ready), std::move(job_queue), root,
                                             seed_catalog, seed_assets, std::move(final_flush)});
  support::NamedThread thread;
  try {
    thread =
        support::NamedThread("kelbo-storage", [setup] { run_storage_thread(std::move(*setup)); });
  } catch (const std::system_error& e) {
    return support::fail(Error::os(e.code().value()));
  }
  setup.reset();

  std::optional<Result<void>> opened = outcome.recv();
  if (!opened || !opened->ok()) {
    thread.join();
    if (!opened) return support::fail(Error("Storage worker exited"));
    return std::move(*opened).failure();
  }
  return std::shared_ptr<Worker>(new Worker(std::move(jobs), std::move(thread)));
}

Worker::Worker(channel::Sender<BoxedJob> sender, support::NamedThread thread)
    : sender_(std::move(sender)), thread_(std::move(thread)) {}

Worker::~Worker() {
  sender_.reset();
  thread_.join();
}

Result<void> Worker::send(BoxedJob job) {
  if (sender_.send(std::move(job))) return support::fail(Error("Storage worker stopped"));
  return {};
}

}  // namespace local_content::worker
