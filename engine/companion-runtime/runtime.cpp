#include "companion-runtime/runtime.h"

#include <system_error>
#include <utility>
#include <variant>

#include "companion-runtime/session.h"

namespace companion_runtime {
namespace {

using local_content::worker::Worker;
using support::channel::Receiver;
using support::channel::RecvError;
using support::channel::SendError;

std::string channel_text(SendError reason) {
  return reason == SendError::Full ? "input channel is full" : "input channel is disconnected";
}

// What the runtime thread starts with; moved into the thread's body, which
// owns it until the thread ends.
struct Start {
  protocol::Options options;
  std::shared_ptr<Worker> store;
  Inputs inputs;
  Receiver<Input> receiver;
  std::shared_ptr<Mailbox> mailbox;
  std::shared_ptr<std::atomic<size_t>> in_flight;
};

// Hands one input item to the session; false once the loop is to end.
struct Dispatch {
  session::Session& session;
  std::atomic<size_t>& in_flight;

  bool operator()(input::Event& item) {
    in_flight.fetch_sub(1, std::memory_order_acq_rel);
    session.event(item.event);
    return true;
  }
  bool operator()(input::Resolved& item) {
    session.resolved(item.sequence, std::move(item.outcome));
    return true;
  }
  bool operator()(input::Switch& item) {
    session.request_switch(std::move(item.catalog), item.epoch);
    return true;
  }
  bool operator()(input::CandidateLoaded& item) {
    session.candidate_loaded(item.epoch, std::move(item.outcome));
    return true;
  }
  // Without a storage worker no Drained can come: the loop ends at once.
  bool operator()(input::Close&) { return session.drain_on_close(); }
  bool operator()(input::Drained&) {
    session.release_remaining();
    return false;
  }
};

// The next input item, or the session's deadline passing (handled here);
// none once every sender is gone.
std::optional<Input> next_input(session::Session& session, Receiver<Input>& receiver) {
  for (;;) {
    std::optional<std::chrono::steady_clock::duration> timeout = session.wait_timeout();
    if (!timeout) return receiver.recv();
    auto [item, why] = receiver.recv_timeout(*timeout);
    if (item || why == RecvError::Disconnected) return std::move(item);
    session.timeout();
  }
}

void serve(session::Session& session, Receiver<Input>& receiver, std::atomic<size_t>& in_flight) {
  while (std::optional<Input> item = next_input(session, receiver)) {
    if (!std::visit(Dispatch{session, in_flight}, *item)) return;
  }
}

// The body of "kelbo-runtime". Locals go in reverse order: the session (and
// with it, maybe the last reference to its storage worker, whose thread is
// then joined here) before the channel and the shared pieces.
void run(Start start) {
  const std::shared_ptr<Mailbox> mailbox = start.mailbox;
  Emit emit = [mailbox](protocol::Message message) { mailbox->emit(message); };
  auto opened = session::Session::open_with_store(start.options, std::move(start.store),
                                                  std::move(start.inputs), emit);
  if (!opened.ok()) {
    // Refuse further input before the host can hear of the failure.
    start.receiver.reset();
    emit(protocol::Message{mailbox->generation(), "",
                           protocol::Failure{std::move(opened).error(), "runtime_open"}});
    return;
  }
  session::Session session = std::move(opened).value();
  serve(session, start.receiver, *start.in_flight);
}

}  // namespace

support::Result<Runtime, std::string> Runtime::start_with_store(const protocol::Options& options,
                                                                std::shared_ptr<Worker> store,
                                                                WakeFn wake, void* user_data) {
  if (options.generation == 0) return support::fail(std::string("Generation must be nonzero"));
  auto [input, receiver] = support::channel::bounded<Input>(kInputCapacity);
  auto mailbox = std::make_shared<Mailbox>(options.generation, wake, user_data);
  auto in_flight = std::make_shared<std::atomic<size_t>>(0);
  auto start = std::make_shared<Start>(
      Start{options, std::move(store), input, std::move(receiver), mailbox, in_flight});
  support::NamedThread thread;
  try {
    thread = support::NamedThread("kelbo-runtime", [start] { run(std::move(*start)); });
  } catch (const std::system_error& error) {
    return support::fail(std::string(error.what()));
  }
  return Runtime(std::move(input), std::move(mailbox), std::move(in_flight), std::move(thread));
}

Runtime::Runtime(Inputs input, std::shared_ptr<Mailbox> mailbox,
                 std::shared_ptr<std::atomic<size_t>> in_flight, support::NamedThread thread)
    : input_(std::move(input)),
      mailbox_(std::move(mailbox)),
      in_flight_(std::move(in_flight)),
      thread_(std::move(thread)) {}

Runtime::~Runtime() {
  try {
    close();
  } catch (...) {
    // Nothing is left to report to.
  }
}

support::Result<void, std::string> Runtime::send(protocol::Event event) {
  if (mailbox_->closed()) return support::fail(std::string("Runtime is closed"));
  size_t current = in_flight_->load(std::memory_order_acquire);
  do {
    if (current >= kMaxInFlight) {
      return support::fail(std::string("Native event capacity exceeded; stop and retry"));
    }
  } while (!in_flight_->compare_exchange_weak(current, current + 1, std::memory_order_acq_rel,
                                              std::memory_order_acquire));
  if (auto rejected = input_.try_send(input::Event{std::move(event)})) {
    in_flight_->fetch_sub(1, std::memory_order_acq_rel);
    return support::fail("Runtime mailbox unavailable: " + channel_text(rejected->reason));
  }
  return {};
}

support::Result<void, std::string> Runtime::switch_catalog(std::string catalog, uint64_t epoch) {
  if (mailbox_->closed()) return support::fail(std::string("Runtime is closed"));
  if (auto rejected = input_.try_send(input::Switch{std::move(catalog), epoch})) {
    return support::fail(channel_text(rejected->reason));
  }
  return {};
}

void Runtime::close() {
  if (!mailbox_) return;  // moved from
  mailbox_->close();
  if (!thread_.joinable()) return;
  if (thread_.is_current()) {
    // Called from the wake callback: the thread cannot wait for room in its
    // own channel, nor join itself. It takes Close once the callback returns
    // and ends on its own.
    (void)input_.force_send(input::Close{});
    thread_.detach();
    return;
  }
  (void)input_.send(input::Close{});
  thread_.join();
}

}  // namespace companion_runtime
