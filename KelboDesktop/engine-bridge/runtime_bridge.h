// The application's end of one engine runtime session: the engine thread
// that plans a pet's endless clip sequence, leases the clips' files and
// tells the host what to play. A pet's controller opens one bridge per
// runtime generation and receives every message of that runtime through
// onMessage; the pet's playback sends its player events back with send()
// and holds one resource lease per prepared clip.
//
// Threads: everything here, construction, callbacks and the last release of
// the bridge included, belongs to the GUI thread. The engine wakes the
// bridge on its runtime thread and leases may be returned on any thread;
// both only post work to the GUI thread. The engine never sees the bridge,
// only a wake box that refers to it weakly, so the engine's hold keeps no
// bridge alive. Destroying the runtime waits for its thread, so stop()
// hands it to the utility pool and reports onClosed back on the GUI thread;
// a bridge let go without stop() destroys its runtime synchronously.
//
// Shared through std::shared_ptr: the owner, each outstanding lease and
// each queued drain keep it alive.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "app-base/launch_options.h"
#include "engine-bridge-core/engine_api.h"
#include "engine-bridge/library_token.h"
#include "engine-bridge/resource_lease.h"
#include "engine-bridge/runtime_message.h"

namespace engine_bridge {

struct RuntimeWakeBox;

class RuntimeBridge : public std::enable_shared_from_this<RuntimeBridge> {
  struct Private {};

 public:
  // Opens the runtime: on `library` when one is given (the bridge keeps the
  // token while the runtime lives), else on a library of its own at the
  // launch options' library location, which installs the offline seed.
  // `route` is passed only when the launch options' fixed-route switch is
  // on. Throws DesktopError "Core ABI mismatch" (the engine is not version
  // 2) or "Unable to start Core runtime", or nlohmann's type_error when the
  // options cannot be written.
  static std::shared_ptr<RuntimeBridge> open(const app_base::LaunchOptions& options,
                                             uint64_t generation, const std::string& route,
                                             std::shared_ptr<LibraryToken> library,
                                             const std::optional<std::string>& initialCatalog,
                                             const EngineApi& api = realEngine());

  RuntimeBridge(Private, uint64_t generation, std::shared_ptr<LibraryToken> library,
                const EngineApi& api);
  ~RuntimeBridge();
  RuntimeBridge(const RuntimeBridge&) = delete;
  RuntimeBridge& operator=(const RuntimeBridge&) = delete;

  // Sends one event of any kind about clip `sequence` (0 for none). Dropped
  // without a report until the runtime has named its catalog; refusals go
  // to onError.
  void send(const std::string& kind, uint64_t sequence, bool paused, uint64_t budget);
  // Asks the runtime to switch to another installed catalog; it answers
  // later with "switched" or "switchFailed" carrying `epoch`. Does nothing
  // once stopping.
  void switchCatalog(const std::string& catalog, uint64_t epoch);
  // A hold on the clip prepared under `sequence`; when its last holder lets
  // go, "released" is sent for the sequence.
  std::shared_ptr<engine_bridge::ResourceLease> resourceLease(uint64_t sequence);
  // Sends "stop", delivers no more messages, and destroys the runtime once
  // every lease has come back; onClosed follows. A second call does nothing.
  void stop();

  void setOnMessage(std::function<void(const RuntimeMessage&)> callback) {
    onMessage_ = std::move(callback);
  }
  // Called once, after the runtime has been destroyed by way of stop().
  void setOnClosed(std::function<void()> callback) { onClosed_ = std::move(callback); }
  void setOnError(std::function<void(const std::string&)> callback) {
    onError_ = std::move(callback);
  }

  uint64_t generation() const { return generation_; }
  // The catalog the runtime last named in "loaded" or "switched"; "" before.
  const std::string& catalog() const { return catalog_; }
  bool closing() const { return closing_; }
  // Leases handed out and not yet returned.
  int consumers() const { return consumers_; }

 private:
  // The engine's share of the wake box: one counted reference, whose address
  // is the engine's user data.
  using WakeRetain = std::shared_ptr<RuntimeWakeBox>;

  void start(const app_base::LaunchOptions& options, const std::string& route,
             const std::optional<std::string>& initialCatalog);
  static void wakeRuntime(void* userData);
  static void drainFor(const RuntimeWakeBox& box);
  void drain();
  void leaseReturned(uint64_t sequence);
  void destroy();
  void report(const std::string& error) const;

  KelboRuntime* handle_ = nullptr;
  WakeRetain* context_ = nullptr;
  const uint64_t generation_;
  std::string catalog_;
  bool closing_ = false;
  int consumers_ = 0;
  // For each prepared sequence, the catalog its "prepare" named, until
  // "released" has been sent for it.
  std::map<uint64_t, std::string> sequenceCatalogs_;
  std::shared_ptr<LibraryToken> library_;
  std::function<void(const RuntimeMessage&)> onMessage_;
  std::function<void()> onClosed_;
  std::function<void(const std::string&)> onError_;
  const EngineApi& api_;
};

}  // namespace engine_bridge
