// The storage figures of a library: what its content takes against the byte
// budget, what pins and leases protect, and how many objects it counts. A
// plain value filled by Library::stats (library.h); the writer is pure and
// may run on any thread.
#pragma once

#include <cstdint>
#include <string>

#include "support/json.h"

namespace local_content::model {

struct Stats {
  // Counted objects, all catalogs, open reservations and cached remote
  // catalog texts.
  uint64_t used_bytes = 0;
  uint64_t budget_bytes = 0;
  // Objects referenced by pinned catalogs.
  uint64_t pinned_bytes = 0;
  // Distinct objects under lease.
  uint64_t leased_objects = 0;
  uint64_t objects = 0;

  bool operator==(const Stats&) const = default;
};

// {"usedBytes":…,"budgetBytes":…,"pinnedBytes":…,"leasedObjects":…,
// "objects":…}: every key, in that order.
void write_stats(support::json::Writer& out, const Stats& stats);
std::string write_stats(const Stats& stats);

}  // namespace local_content::model
