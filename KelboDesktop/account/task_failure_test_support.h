// For tests of the account tasks: how a task that ended failed, read from
// the exception it ended with. Records embed it beside what else they keep.
#pragma once

#include <exception>
#include <optional>

#include "engine-bridge-core/api_error.h"
#include "platform/async-core/cancellation.h"

namespace account::testing {

struct TaskFailure {
  std::exception_ptr error;

  bool cancelled() const {
    try {
      if (error) std::rethrow_exception(error);
    } catch (const platform::async::CancellationError&) {
      return true;
    } catch (...) {
    }
    return false;
  }
  std::optional<engine_bridge::APIError::Kind> apiError() const {
    try {
      if (error) std::rethrow_exception(error);
    } catch (const engine_bridge::APIError& failure) {
      return failure.kind();
    } catch (...) {
    }
    return std::nullopt;
  }
};

}  // namespace account::testing
