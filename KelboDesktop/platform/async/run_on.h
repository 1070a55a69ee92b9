// Waiting on a worker's result: `co_await runOn(executor, work, token)` runs
// `work` on the executor's thread (a serial queue, the utility pool) and
// resumes the caller on its own thread with what `work` returned, or
// rethrows what it threw. When `token` is cancelled first, the caller
// resumes at once with CancellationError; `work` cannot be interrupted, so
// it still runs to its end and its result is dropped on the worker.
#pragma once

#include <memory>
#include <type_traits>
#include <utility>

#include "platform/async-core/executor.h"
#include "platform/async/continuation.h"

namespace platform::async {

namespace detail {

template <typename Work>
auto queueWork(Executor& executor, Work work) {
  using Result = std::invoke_result_t<Work&>;
  // Shared so that move-only work fits in a copyable std::function.
  return [&executor, work = std::make_shared<Work>(std::move(work))](
             const Continuation<Result>& continuation) {
    executor.async([work, continuation] {
      try {
        if constexpr (std::is_void_v<Result>) {
          (*work)();
          continuation.resume();
        } else {
          continuation.resume((*work)());
        }
      } catch (...) {
        continuation.fail(std::current_exception());
      }
    });
  };
}

}  // namespace detail

template <typename Work>
auto runOn(Executor& executor, Work work, CancellationToken token) {
  using Result = std::invoke_result_t<Work&>;
  return suspend<Result>(std::move(token), detail::queueWork(executor, std::move(work)));
}

// Without a token the caller waits for the work whatever happens.
template <typename Work>
auto runOn(Executor& executor, Work work) {
  using Result = std::invoke_result_t<Work&>;
  return suspend<Result>(detail::queueWork(executor, std::move(work)));
}

}  // namespace platform::async
