/*
 * Runs the engine's content library on one actor thread. open() and call() both go through
 * openHere(), which opens the handle on first need and keeps it in token_. Replies are unpacked in
 * callHere(), where a failure is first checked against the state of the volume. close() takes the
 * token away on the actor, then waits outside it for the handle's release.
 */
#include "engine-bridge/content_library.h"

#include <string>
#include <utility>

#include "app-base/desktop_error.h"
#include "engine-bridge-core/stateless_call.h"
#include "engine-bridge/storage_refusal.h"
#include "platform/async/continuation.h"

namespace engine_bridge {

using engine_bridge::APIError;
using platform::json::Dictionary;
using platform::json::Json;

namespace {

// The library's failures for a write it found no room for: a stage's
// reservation, and an install.
bool lacksRoom(const Json& reply) {
  // The end iterator stands for "no error member", also when the reply is an array.
  const auto error = reply.is_object() ? reply.find("error") : reply.end();
  if (error == reply.end() || !error->is_string()) return false;
  const auto& text = error->get_ref<const std::string&>();
  // Matched by exact text: if the engine's wording changes, wantedBytes no longer counts towards
  // the volume check.
  return text == "Insufficient cache space" ||
         text == "Insufficient space; current content remains available";
}

}  // namespace

ContentLibrary::ContentLibrary(std::filesystem::path root, const EngineApi& api)
    : root_(std::move(root)), api_(api), actor_("kelbo.library") {}

std::shared_ptr<LibraryToken> ContentLibrary::openHere() {
  if (closed_) throw platform::async::CancellationError();
  if (!token_) {
    const std::string root = root_.string();
    KelboLibrary* handle = api_.libraryOpen(bytesOf(root), root.size());
    // token_ stays empty on failure, so the next call tries to open again.
    if (handle == nullptr) {
      if (auto refusal = volumeRefusal(root_)) throw *refusal;
      throw app_base::DesktopError::invalid("Unable to open content library");
    }
    token_ = std::make_shared<LibraryToken>(handle, api_);
  }
  return token_;
}

Dictionary ContentLibrary::callHere(Dictionary command, uint64_t wantedBytes) {
  // Held as a local so that the handle stays alive until the command has been answered.
  const std::shared_ptr<LibraryToken> token = openHere();
  // Moved, not copied: a grant carries the whole catalog.
  const std::string request = Json(std::move(command)).dump();
  if (request.size() > kMaxCommand) refuse(APIError::Kind::responseTooLarge);
  const EngineReply reply(api_,
                          api_.libraryCall(token->handle(), bytesOf(request), request.size()));
  if (reply.isNull()) refuse(APIError::Kind::invalidResponse);
  Json parsed = platform::json::parseContainer(reply.copy());
  const auto value = parsed.is_object() ? parsed.find("value") : parsed.end();
  // The library's own message is not kept; a volume that refuses says why,
  // counting what the command would write when the library found no room.
  if (value == parsed.end() || !value->is_object()) {
    // For example, a command wanting 500 bytes passes 500 only when the library reported no room;
    // any other failure passes 0, so the wanted bytes are not blamed for it.
    if (auto refusal = volumeRefusal(root_, lacksRoom(parsed) ? wantedBytes : 0)) throw *refusal;
    throw app_base::DesktopError::invalid("Content library operation failed");
  }
  return std::move(value->get_ref<Dictionary&>());
}

QCoro::Task<std::shared_ptr<LibraryToken>> ContentLibrary::open() {
  auto work = [this] { return openHere(); };
  co_return co_await actor_.run(std::move(work));
}

QCoro::Task<Dictionary> ContentLibrary::call(Dictionary command, uint64_t wantedBytes) {
  // The closure owns the command while it waits for the actor; it is mutable so that the command
  // can be moved on rather than copied.
  auto work = [this, command = std::move(command), wantedBytes]() mutable {
    return callHere(std::move(command), wantedBytes);
  };
  co_return co_await actor_.run(std::move(work));
}

QCoro::Task<void> ContentLibrary::close() {
  auto takeToken = [this] {
    if (closed_) return std::shared_ptr<LibraryToken>();
    // Set on the actor, so commands queued before this one still run and later ones meet
    // CancellationError in openHere().
    closed_ = true;
    return std::exchange(token_, nullptr);
  };
  std::shared_ptr<LibraryToken> token = co_await actor_.run(std::move(takeToken));
  // Never opened, or closed already.
  if (!token) co_return;
  auto awaitRelease =
      [token = std::move(token)](const platform::async::Continuation<void>& released) mutable {
        // The callback must be in place before the token is dropped: if this is the last holder,
        // reset() starts the release, and a callback set afterwards could miss it and leave
        // close() waiting.
        token->setAfterRelease([released] { released.resume(); });
        token.reset();
      };
  // The wait is not run on the actor, so its thread is not held while other holders keep their
  // tokens.
  co_await platform::async::suspend<void>(std::move(awaitRelease));
}

}  // namespace engine_bridge
