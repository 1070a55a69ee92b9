/*
 * Builds histories entry by entry and checks the counts, the trimming and the look back over the
 * newest entries. Trimming is compared through both the history and the counts, since the two have
 * to change together.
 */
#include "companion-core/cadence.h"

#include <gtest/gtest.h>

#include <vector>

namespace companion_core::sound {
namespace {

using Entries = std::vector<std::optional<std::string>>;

Cadence cadence_of(const Entries& entries) {
  Cadence cadence;
  for (const auto& entry : entries) cadence.record(entry);
  return cadence;
}

Entries history_of(const Cadence& cadence) {
  return Entries(cadence.history().begin(), cadence.history().end());
}

TEST(Cadence, RecordCountsEveryOccurrence) {
  const Cadence cadence = cadence_of({"a", std::nullopt, "a", "b"});
  EXPECT_EQ(cadence.count("a"), 2u);
  EXPECT_EQ(cadence.count("b"), 1u);
  EXPECT_EQ(cadence.count("c"), 0u);
  EXPECT_EQ(cadence.counts().size(), 2u);
}

TEST(Cadence, TrimDropsOldestAndKeepsCountsExact) {
  Cadence cadence = cadence_of({"a", std::nullopt, "a", "b"});
  // Going from four entries to two drops the oldest "a" and the empty entry, so the count of "a"
  // falls from 2 to 1.
  cadence.trim_history(2);
  EXPECT_EQ(history_of(cadence), (Entries{"a", "b"}));
  EXPECT_EQ(cadence.counts(), (Cadence::Counts{{"a", 1}, {"b", 1}}));

  cadence.trim_history(5);
  EXPECT_EQ(history_of(cadence), (Entries{"a", "b"}));

  Cadence twice = cadence_of({"a", "a"});
  twice.trim_history(0);
  EXPECT_TRUE(twice.history().empty());
  EXPECT_TRUE(twice.counts().empty());
}

TEST(Cadence, RecentEventLooksAtTheNewestEntries) {
  const Cadence cadence = cadence_of({"a", std::nullopt, std::nullopt, std::nullopt});
  // The one event is the fourth entry from the newest end: n = 3 misses it, n = 4 finds it, and n
  // = 100 is cut to 4.
  const struct {
    size_t n;
    bool event;
  } cases[] = {{0, false}, {1, false}, {3, false}, {4, true}, {100, true}};
  for (const auto& c : cases) EXPECT_EQ(cadence.recent_event(c.n), c.event) << c.n;
  EXPECT_FALSE(Cadence().recent_event(3));
  EXPECT_TRUE(cadence_of({std::nullopt, "b"}).recent_event(1));
}

}  // namespace
}  // namespace companion_core::sound
