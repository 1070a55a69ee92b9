#include "engine-bridge/runtime_bridge.h"

#include <QRandomGenerator>

#include <exception>
#include <utility>

#include "app-base/desktop_error.h"
#include "platform/async-core/utility_pool.h"
#include "platform/async/gui_thread.h"
#include "platform/json/decoding.h"

namespace engine_bridge {

using app_base::DesktopError;
using platform::json::Json;

// What the engine holds as the wake callback's user data.
struct RuntimeWakeBox {
  std::weak_ptr<RuntimeBridge> owner;
};

namespace {

constexpr int32_t kSupportedAbi = 2;

// Uniform over 1 to 2^64 - 1.
uint64_t freshSeed() {
  uint64_t seed = 0;
  while (seed == 0) seed = QRandomGenerator::system()->generate64();
  return seed;
}

}  // namespace

std::shared_ptr<RuntimeBridge> RuntimeBridge::open(const app_base::LaunchOptions& options,
                                                   uint64_t generation, const std::string& route,
                                                   std::shared_ptr<LibraryToken> library,
                                                   const std::optional<std::string>& initialCatalog,
                                                   const EngineApi& api) {
  auto bridge = std::make_shared<RuntimeBridge>(Private{}, generation, std::move(library), api);
  bridge->start(options, route, initialCatalog);
  return bridge;
}

RuntimeBridge::RuntimeBridge(Private, uint64_t generation, std::shared_ptr<LibraryToken> library,
                             const EngineApi& api)
    : generation_(generation), library_(std::move(library)), api_(api) {}

RuntimeBridge::~RuntimeBridge() {
  // Let go without stop(): nothing can wait for the runtime any more, so it
  // ends here, on the releasing thread, without onClosed.
  if (handle_ != nullptr) api_.destroy(handle_);
  delete context_;
}

void RuntimeBridge::start(const app_base::LaunchOptions& options, const std::string& route,
                          const std::optional<std::string>& initialCatalog) {
  if (api_.abiVersion() != kSupportedAbi) throw DesktopError::invalid("Core ABI mismatch");

  // "root" is written also with a shared library, which the runtime then
  // does not open itself.
  Json document{{"root", options.library().string()},
                {"catalog", options.catalog().string()},
                {"assets", options.assets().string()},
                {"generation", generation_},
                {"seed", freshSeed()}};
  if (initialCatalog) document["initialCatalog"] = *initialCatalog;
  if (options.fixedRoute()) document["route"] = route;
  const std::string bytes = document.dump();

  context_ = new WakeRetain(std::make_shared<RuntimeWakeBox>(RuntimeWakeBox{weak_from_this()}));
  handle_ = library_
                ? api_.openWithLibrary(library_->handle(), bytesOf(bytes), bytes.size(),
                                       &RuntimeBridge::wakeRuntime, context_)
                : api_.open(bytesOf(bytes), bytes.size(), &RuntimeBridge::wakeRuntime, context_);
  if (handle_ == nullptr) {
    delete std::exchange(context_, nullptr);
    throw DesktopError::invalid("Unable to start Core runtime");
  }
}

// On the runtime thread: takes a reference to the box and posts, nothing
// more. It never touches the bridge, so the bridge's last reference can
// never go on the thread that destroying it would wait for.
void RuntimeBridge::wakeRuntime(void* userData) {
  if (userData == nullptr) return;
  WakeRetain box = *static_cast<const WakeRetain*>(userData);
  platform::async::postToGuiThread([box = std::move(box)] { drainFor(*box); });
}

void RuntimeBridge::drainFor(const RuntimeWakeBox& box) {
  // Held until the drain ends, whatever its callbacks do with the owner's
  // reference.
  if (const std::shared_ptr<RuntimeBridge> bridge = box.owner.lock()) bridge->drain();
}

// Everything queued at this moment, in the order the runtime queued it.
void RuntimeBridge::drain() {
  // A callback of this very drain may have stopped the runtime.
  while (handle_ != nullptr) {
    std::string text;
    {
      const EngineReply reply(api_, api_.next(handle_));
      if (reply.isNull()) return;
      text = reply.copy();
    }
    RuntimeMessage message;
    try {
      message = RuntimeMessage::decode(text);
    } catch (const std::exception& error) {
      report(std::string("Invalid runtime response: ") + error.what());
      continue;
    }
    if (message.generation != generation_) continue;
    if (message.type == "prepare" && message.sequence) {
      sequenceCatalogs_[*message.sequence] = message.catalog;
    }
    if (message.type == "loaded" || message.type == "switched") catalog_ = message.catalog;
    if (closing_) continue;
    if (const auto callback = onMessage_) callback(message);
  }
}

void RuntimeBridge::send(const std::string& kind, uint64_t sequence, bool paused, uint64_t budget) {
  if (handle_ == nullptr || catalog_.empty()) return;
  const auto entry = sequenceCatalogs_.find(sequence);
  std::string document;
  try {
    document = Json{
        {"generation", generation_},
        {"catalog", entry != sequenceCatalogs_.end() ? entry->second : catalog_},
        {"kind", kind},
        {"sequence", sequence},
        {"paused", paused},
        {"budget",
         budget}}.dump();
  } catch (const std::exception& error) {
    report(error.what());
    return;
  }
  const int32_t result = api_.send(handle_, bytesOf(document), document.size());
  if (kind == "released") sequenceCatalogs_.erase(sequence);
  if (result != 0) {
    report("Core event mailbox rejected " + kind + ": " + std::to_string(result));
  }
}

void RuntimeBridge::switchCatalog(const std::string& catalog, uint64_t epoch) {
  if (handle_ == nullptr || closing_) return;
  // The id goes as raw text; an empty one still has a valid pointer.
  if (api_.switchCatalog(handle_, bytesOf(catalog), catalog.size(), epoch) != 0) {
    report("Unable to schedule content replacement");
  }
}

std::shared_ptr<engine_bridge::ResourceLease> RuntimeBridge::resourceLease(uint64_t sequence) {
  ++consumers_;
  // Runs on whatever thread lets the lease go; the posted block keeps the
  // bridge alive until it has run.
  auto released = [self = shared_from_this(), sequence]() mutable {
    platform::async::postToGuiThread(
        [self = std::move(self), sequence] { self->leaseReturned(sequence); });
  };
  return std::make_shared<engine_bridge::ResourceLease>(std::move(released));
}

void RuntimeBridge::leaseReturned(uint64_t sequence) {
  send("released", sequence, false, 0);
  --consumers_;
  if (closing_ && consumers_ == 0) destroy();
}

void RuntimeBridge::stop() {
  if (closing_) return;
  send("stop", 0, false, 0);
  closing_ = true;
  if (consumers_ == 0) destroy();
}

void RuntimeBridge::destroy() {
  if (handle_ == nullptr) return;
  KelboRuntime* handle = std::exchange(handle_, nullptr);
  WakeRetain* context = std::exchange(context_, nullptr);
  library_.reset();
  platform::async::utilityPool().async(
      [&api = api_, handle, context, self = shared_from_this()]() mutable {
        api.destroy(handle);
        // The runtime thread has ended: nothing can wake the bridge now.
        delete context;
        platform::async::postToGuiThread([self = std::move(self)] {
          if (const auto closed = std::exchange(self->onClosed_, nullptr)) closed();
        });
      });
}

void RuntimeBridge::report(const std::string& error) const {
  if (const auto callback = onError_) callback(error);
}

}  // namespace engine_bridge
