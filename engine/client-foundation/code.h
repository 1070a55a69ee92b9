// The answer of a client foundation operation: a value, or one of the fixed
// snake_case error codes ("invalid_context", "invalid_request_path", …). The
// code is the only thing a caller learns about a refusal, so it is a plain
// text with static storage, never a message.
#pragma once

#include <string_view>

#include "support/result.h"

namespace client_foundation {

using Code = std::string_view;

template <class T>
using Answer = support::Result<T, Code>;

}  // namespace client_foundation
