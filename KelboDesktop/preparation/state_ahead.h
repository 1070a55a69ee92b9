// The first server states of the pets an account brings back, asked while
// the account's desktop still loads: a restored pet's session starts only
// once the desktop has its pets, and its first state check would wait for
// that load before it even begins. Each pet's session takes its answer
// once, instead of asking again; an answer that failed or came too long
// ago is not taken, and the session asks as it always did.
//
// GUI thread; the content API must outlive the asks under way.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "content/companion_content_provider.h"
#include "content/remote_companion_state.h"
#include "platform/async/task_handle.h"

namespace preparation {

class StateAhead {
 public:
  using Answer = platform::async::TaskHandle<content::RemoteCompanionState>;
  // An ask older than this is not taken: the state may have moved on.
  static constexpr std::chrono::seconds kFresh{10};

  explicit StateAhead(std::shared_ptr<content::CompanionContentProvider> api)
      : api_(std::move(api)) {}

  // Asks the states of `characters` for `account`; the asks not taken yet
  // are cancelled.
  void ask(int64_t account, const std::vector<int64_t>& characters);
  // The ask for `character` under `account`, once, while it is fresh.
  std::optional<Answer> take(int64_t account, int64_t character);
  // Cancels every ask not taken.
  void clear();

 private:
  struct Ask {
    Answer answer;
    std::chrono::steady_clock::time_point at;
  };

  const std::shared_ptr<content::CompanionContentProvider> api_;
  int64_t account_ = 0;
  std::map<int64_t, Ask> asks_;
};

}  // namespace preparation
