// The analytics record: one event of the application, checked and flattened
// into the record that is stored and sent, with its lane ("product", or
// "operational" for request reports), schema version and the client context.
// Pure: the time stamp comes from the caller. Any thread.
#pragma once

#include <cstdint>
#include <string_view>

#include "client-foundation/code.h"
#include "client-foundation/context.h"
#include "client-foundation/events.h"
#include "support/json.h"

namespace client_foundation::analytics {

// Checks the context, the event id and the event's values, in that order,
// and answers the record, or the code of the first failing check.
Answer<support::json::Value> record(const context::ClientContext& context, const Event& event,
                                    std::string_view event_id, uint64_t occurred_at_ms);

// A pet's character identifier: 1 to 20 bytes, an optional "+" and decimal
// digits whose value is 1 to the largest unsigned 64-bit integer.
bool character_id(std::string_view text);

}  // namespace client_foundation::analytics
