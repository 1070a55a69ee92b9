// The state's written form: a state read back from what was written (its
// derived fields computed again) is written with the same bytes, and those bytes are the canonical
// JSON text (keys in byte order at every depth, compact). Checked over generated states, directly
// and through the call with an event it ignores.
#include "desktop-app/state.h"

#include <gtest/gtest.h>

#include <limits>
#include <random>

#include "desktop-app/call.h"

namespace desktop_app {
namespace {

// Builds random states from a seed. The seed named in a failure's trace gives the same state again
// in the same build.
class Generator {
 public:
  explicit Generator(uint32_t seed) : random_(seed) {}

  State state() {
    State s;
    // The largest 64-bit value would be damaged by a detour through a signed integer or a double.
    s.generation =
        pick({uint64_t{0}, uint64_t{7}, std::numeric_limits<uint64_t>::max(), uint64_t{random_()}});
    s.account_id = integer();
    s.client_session_key = text();
    for (size_t i = below(6); i > 0; --i) s.pets.push_back(pet());
    s.selected_id = maybe([&] { return integer(); });
    std::vector<roster::Companion> entries;
    // Up to three companions whose ids fall in 10 to 19, 20 to 29 and 30 to 39, so they are
    // distinct and rising whatever the random digit is.
    for (int64_t id = 1, n = below(4); id <= n; ++id)
      entries.push_back(
          {id * 10 + static_cast<int64_t>(below(10)), static_cast<roster::Phase>(below(4))});
    s.companions = roster::Roster(std::move(entries));
    s.sync =
        settings::SyncState({preferences(), chance()}, preferences(), preferences(), maybe([&] {
                              return settings::Submission{text(), preferences()};
                            }),
                            chance());
    for (size_t i = below(4); i > 0; --i) s.available.push_back(identity());
    s.remote_content = chance();
    // Must follow all the other fields. The test compares this state with one derived after
    // reading, so stale play fields would fail it.
    s.derive();
    return s;
  }

 private:
  // `n` must not be 0, as it is the divisor. The result runs from 0 to n - 1.
  size_t below(size_t n) { return random_() % n; }
  bool chance() { return below(2) == 0; }
  template <class T>
  T pick(std::initializer_list<T> values) {
    return *(values.begin() + below(values.size()));
  }
  // Unset about half the time. The optional's type follows from what `make` returns, so calls can
  // be nested, as for the preview media.
  template <class F>
  auto maybe(F make) -> std::optional<decltype(make())> {
    if (chance()) return std::nullopt;
    return make();
  }
  // Mixes both 64-bit extremes with small values and a random one, so sign and range are
  // exercised.
  int64_t integer() {
    return pick({int64_t{0}, int64_t{1}, int64_t{-1}, std::numeric_limits<int64_t>::min(),
                 std::numeric_limits<int64_t>::max(), static_cast<int64_t>(random_())});
  }
  int32_t small() {
    return pick(
        {0, 1, -1, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()});
  }
  // Joins up to three pieces chosen to strain string escaping: quote, backslash, control
  // characters, and UTF-8 sequences of two and four bytes.
  std::string text() {
    static const char* const kPieces[] = {
        "",  "a", "Mochi", "\"", "\\", "\n", "\x01", "/", "\x7f", "\xc3\xa9", "\xf0\x9f\x90\xb6",
        "{}"};
    std::string s;
    for (size_t i = below(4); i > 0; --i) s += kPieces[below(std::size(kPieces))];
    return s;
  }
  // Few environments and keys, and figure ids from -3 to 3, so a pet's identity can also turn up
  // in `available`.
  pets::ContentIdentity identity() {
    return {pick<std::string>({"production", "test", "beta"}), integer() % 4,
            pick<std::string>({"", "a", "b"})};
  }
  // Not held to the bounds of `valid()`: the size is any 16-bit number and the language any text.
  // Reading a state must accept these too.
  settings::Preferences preferences() {
    settings::Preferences p;
    p.selected_character_id = maybe([&] { return integer(); });
    p.language = maybe([&] { return text(); });
    p.size_points = maybe([&] { return static_cast<uint16_t>(random_()); });
    return p;
  }
  pets::PreviewItem item() {
    return {maybe([&] { return text(); }),  maybe([&] { return text(); }),
            maybe([&] { return text(); }),  maybe([&] { return small(); }),
            maybe([&] { return small(); }), maybe([&] { return small(); })};
  }
  pets::Pet pet() {
    pets::Pet p;
    p.character_id = integer();
    p.name = text();
    p.avatar_url = text();
    p.preview_media = maybe([&] {
      return pets::PreviewMedia{maybe([&] { return item(); }), maybe([&] { return item(); })};
    });
    p.breed_name = text();
    p.adopted_at_ms = integer();
    // Repeated values weight the choice: status 1 comes up in two of four picks.
    p.adoption_status = pick({1, 1, 2, 0});
    p.mood_value = integer();
    p.health_value = integer();
    p.mood_description = text();
    p.health_description = text();
    // The member count is random and need not match the zero to two members added below.
    p.family = {integer(), text(), small(), small(), static_cast<uint32_t>(random_()), {}};
    for (size_t i = below(3); i > 0; --i)
      p.family.members.push_back({integer(), text(), text(), small(), chance()});
    p.can_select = pick({true, true, false});
    p.identity = identity();
    return p;
  }

  std::mt19937 random_;
};

std::string written(const State& state) {
  support::json::Writer out;
  state.write(out);
  return out.take();
}

TEST(StateRoundTrip, WritingWhatWasReadGivesTheSameBytes) {
  for (uint32_t seed = 1; seed <= 500; ++seed) {
    SCOPED_TRACE(seed);
    State state = Generator(seed).state();
    std::string first = written(state);
    auto parsed = support::json::parse(first, kMaxDepth);
    ASSERT_TRUE(parsed.ok()) << parsed.error().text();
    // Writing the parsed text again with sorted keys must change nothing, which shows that
    // State::write itself emits compact JSON with its keys in order at every depth.
    EXPECT_EQ(support::json::write(*parsed, support::json::Order::Sorted), first);
    auto reread = State::read(*parsed);
    ASSERT_TRUE(reread.ok()) << reread.error().text();
    EXPECT_TRUE(reread->playable_ids.empty());  // never read: derived again before writing
    reread->derive();
    // Comparing the structs as well as the bytes catches a field that `write` leaves out, since
    // its absence would go unseen in both texts.
    EXPECT_EQ(*reread, state);
    EXPECT_EQ(written(*reread), first);
  }
}

TEST(StateRoundTrip, AnIgnoredEventGivesTheStateBackUnchanged) {
  for (uint32_t seed = 1; seed <= 200; ++seed) {
    SCOPED_TRACE(seed);
    State state = Generator(seed).state();
    std::string bytes = written(state);
    // Flipping the lowest bit always gives another generation without overflow: 7 becomes 6, 0
    // becomes 1, and the largest value drops by one. The event is therefore ignored whatever the
    // account id.
    std::string reply = call(R"({"state":)" + bytes + R"(,"generation":)" +
                             std::to_string(state.generation ^ 1) + R"(,"event":{"kind":"stop"}})");
    // An ignored event yields the empty effects, with every key still present.
    std::string effects = R"({"capacity_reached":false,"restore":null,"start_pet":null,)"
                          R"("stop_pets":[],"stop_playback":false,"sync_request":null})";
    // The expected state includes `playable_ids`, which reading leaves empty, so the call has to
    // derive it again even when it ignores the event.
    EXPECT_EQ(reply,
              R"({"value":{"effects":)" + effects + R"(,"state":)" + bytes + R"(},"version":1})");
  }
}

}  // namespace
}  // namespace desktop_app
