// The application's single owner of the engine's content library at one
// root: opened on first use, it runs JSON library commands and hands out the
// handle as a shared LibraryToken (for the runtimes that play from it),
// and at shut-down it closes, waiting until the last holder has let go and
// the handle is destroyed.
//
// An actor: open(), call() and close() run one at a time on a thread of its
// own and resume the caller on the caller's thread (which runs a Qt event
// loop). A command blocks that thread until the storage thread has answered,
// so commands from the application never overlap. The object must outlive
// the calls made on it.
#pragma once

#include <qcoro/qcorotask.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>

#include "engine-bridge-core/engine_api.h"
#include "engine-bridge/library_token.h"
#include "platform/async/actor.h"
#include "platform/json/decoding.h"

namespace engine_bridge {

class ContentLibrary {
 public:
  // Longer commands are refused before the engine sees them.
  static constexpr size_t kMaxCommand = 8388608;

  // Opens nothing.
  explicit ContentLibrary(std::filesystem::path root, const EngineApi& api = realEngine());

  // The token of the open library; the first call opens it and later calls
  // return the same token. Throws DesktopError "Unable to open content
  // library" (the next call tries again), or CancellationError once closed.
  QCoro::Task<std::shared_ptr<LibraryToken>> open();

  // Runs one library command ({"operation": name, …}) and returns its
  // "value". Throws what open() throws; nlohmann's type_error when the
  // command cannot be written; APIError responseTooLarge for a command over
  // 8 MiB (the engine is not called) and invalidResponse for no reply; the
  // parser's error for a reply that is not JSON; for any reply without a
  // "value" object, the library's {"error": …} included, the StorageRefusal
  // of a volume that is read-only or short of the floor (plus
  // `wantedBytes`, the room the command's work needs, when the library
  // found none for it), else DesktopError "Content library operation
  // failed".
  QCoro::Task<platform::json::Dictionary> call(platform::json::Dictionary command,
                                               uint64_t wantedBytes = 0);

  // The library's root, as given.
  const std::filesystem::path& root() const { return root_; }

  // Refuses further use, drops the library's token and returns once the
  // handle has been destroyed, after every other holder let go. A second
  // call returns at once.
  QCoro::Task<void> close();

 private:
  // On the actor.
  std::shared_ptr<LibraryToken> openHere();
  platform::json::Dictionary callHere(platform::json::Dictionary command, uint64_t wantedBytes);

  const std::filesystem::path root_;
  const EngineApi& api_;
  // Touched on the actor only.
  std::shared_ptr<LibraryToken> token_;
  bool closed_ = false;
  // Last, so that it finishes its calls before the state above goes.
  platform::async::Actor actor_;
};

}  // namespace engine_bridge
