/*
 * Checks which JSON texts the companion records accept and the exact bytes they write back. A text
 * is parsed and handed to a record's static read, and the outcome is compared with a table row or
 * another record. The reader rows are about shape and number ranges, while Identity::validate
 * judges values and has a table of its own. At the end a seeded generator sends random sessions
 * through write, read and write again.
 */
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "desktop-app/companion/clip.h"
#include "desktop-app/companion/event.h"
#include "desktop-app/companion/identity.h"
#include "desktop-app/companion/session.h"
#include "desktop-app/companion/timing.h"
#include "support/json.h"

namespace desktop_app::companion {
namespace {

// Names the reader a table row is for. The read functions return different types, so they share
// one table through reads(), which reduces each outcome to a bool.
enum class Record { Identity, Clip, Session, Event, Timing };

// Must keep ending in a single brace: one row cuts off the last character to append an unknown
// member, and others splice the whole text in as a target or an event's identity.
constexpr const char* kIdentity =
    R"({"account_id":1,"character_id":2,"figure_id":3,"content_environment":"test",)"
    R"("scene_key":"home","revision":"r"})";

// A refusal is logged with EXPECT, since ASSERT cannot be used in a function that returns a value.
// The caller then gets a default T, so its own comparison still runs and T needs a default
// constructor.
template <class T>
T read_ok(const std::string& text) {
  auto value = json::parse(text, 127);
  EXPECT_TRUE(value.ok()) << text;
  auto record = T::read(*value);
  EXPECT_TRUE(record.ok()) << text << ": " << (record.ok() ? "" : record.error().text());
  return record.ok() ? std::move(record).value() : T{};
}

// Parsing and reading give one answer together, so a row that expects false holds whichever of the
// two turns the text down.
bool reads(Record record, const std::string& text) {
  auto value = json::parse(text, 127);
  if (!value.ok()) return false;
  switch (record) {
    case Record::Identity:
      return Identity::read(*value).ok();
    case Record::Clip:
      return Clip::read(*value).ok();
    case Record::Session:
      return Session::read(*value).ok();
    case Record::Event:
      return Event::read(*value).ok();
    case Record::Timing:
      return Timing::read(*value).ok();
  }
  return false;
}

// Supplies the four text members and the comma after them, so members must not be empty or start
// with a comma of its own.
std::string clip_with(const std::string& members) {
  return R"({"video_id":"v","start_pose":"p","end_pose":"p","kind":"loop",)" + members + "}";
}

// A known key given twice is refused, as with video_id, while an unknown key may even be repeated.
// The object form takes extra members, but the array form goes by position and limits its length:
// a clip takes six or seven values, and five or eight are refused.
TEST(CompanionRecords, ReadersFollowTheFieldRules) {
  const std::string weights = R"("base_weight":1,"max_consecutive_plays":1)";
  const std::string id = kIdentity;
  struct Case {
    Record record;
    std::string text;
    bool accepted;
  };
  // Number limits follow the field widths: 2147483648 is one past int32, 4294967295 is the last
  // uint32, and 18446744073709551615 is the last uint64. Null passes for has_sound, target and
  // active, but not for sound or a list. An event's kind is a name or a whole number, so 6 stands
  // alone just as "revoke" does, while "6", 6.0 and 7 are refused. Kind 1 alone fails because a
  // page needs its other members.
  const std::vector<Case> cases = {
      // Clips and their sound facts.
      {Record::Clip, clip_with(weights), true},
      {Record::Clip, clip_with(weights + R"(,"sound":null)"), false},
      {Record::Clip, clip_with(weights + R"(,"sound":{"segments":null})"), false},
      {Record::Clip, clip_with(weights + R"(,"sound":{"has_sound":null})"), true},
      {Record::Clip, clip_with(weights + R"(,"sound":{"has_sound":1})"), false},
      {Record::Clip, clip_with(weights + R"(,"sound":{"has_sound":"true"})"), false},
      {Record::Clip, clip_with(weights + R"(,"sound":{"event_kind":null})"), false},
      {Record::Clip, clip_with(weights + R"(,"sound":[true,"barking",[[1.5,2]]])"), true},
      {Record::Clip, clip_with(weights + R"(,"sound":[null,"",[],1])"), false},
      {Record::Clip, clip_with(weights + R"(,"sound":{"segments":[[1]]})"), false},
      {Record::Clip, clip_with(weights + R"(,"sound":{"segments":[[1,2,3]]})"), false},
      {Record::Clip, clip_with(weights + R"(,"sound":{"segments":[[3,-2.5e-3]]})"), true},
      // A time beyond a double would be written back as null and never read
      // again, so it is refused when read.
      {Record::Clip, clip_with(weights + R"(,"sound":{"segments":[[0,1e400]]})"), false},
      {Record::Clip, clip_with(R"("base_weight":-1,"max_consecutive_plays":1)"), true},
      {Record::Clip, clip_with(R"("base_weight":2147483648,"max_consecutive_plays":1)"), false},
      {Record::Clip, clip_with(R"("base_weight":1.0,"max_consecutive_plays":1)"), false},
      {Record::Clip, clip_with(R"("base_weight":"1","max_consecutive_plays":1)"), false},
      {Record::Clip, clip_with(R"("base_weight":1)"), false},
      {Record::Clip, clip_with(weights + R"(,"video_id":"v")"), false},
      {Record::Clip, clip_with(weights + R"(,"extra":1,"extra":[{}])"), true},
      {Record::Clip, R"(["v","p","p","loop",1,1])", true},
      {Record::Clip, R"(["v","p","p","loop",1,1,{}])", true},
      {Record::Clip, R"(["v","p","p","loop",1])", false},
      {Record::Clip, R"(["v","p","p","loop",1,1,{},null])", false},
      {Record::Clip, R"("v")", false},
      // Identities.
      {Record::Identity, id, true},
      {Record::Identity,
       R"({"account_id":-5,"character_id":2,"figure_id":3,)"
       R"("content_environment":"x","scene_key":"","revision":""})",
       true},
      {Record::Identity,
       R"({"account_id":1,"character_id":2,"figure_id":3,)"
       R"("content_environment":"test","scene_key":"home"})",
       false},
      {Record::Identity, id.substr(0, id.size() - 1) + R"(,"unknown":[1,2]})", true},
      {Record::Identity, R"([1,2,3,"test","home","r"])", true},
      {Record::Identity, R"([1,2,3,"test","home"])", false},
      {Record::Identity, "null", false},
      // Timing questions.
      {Record::Timing, R"({"entropy":0,"elapsed_ms":0,"attempt":4294967295,"server_min_ms":0})",
       true},
      {Record::Timing, R"({"entropy":0,"elapsed_ms":0,"attempt":4294967296,"server_min_ms":0})",
       false},
      {Record::Timing, R"({"entropy":0,"elapsed_ms":0,"attempt":0})", false},
      {Record::Timing, R"([18446744073709551615,0,0,0])", true},
      // Sessions.
      {Record::Session, "{}", true},
      {Record::Session, "[]", true},
      {Record::Session, R"({"next_offset":4294967295})", true},
      {Record::Session, R"({"next_offset":4294967296})", false},
      {Record::Session, R"({"next_offset":-1})", false},
      {Record::Session, R"({"generation":18446744073709551615})", true},
      {Record::Session, R"({"generation":-1})", false},
      {Record::Session, R"({"generation":-0})", false},
      {Record::Session, R"({"generation":null})", false},
      {Record::Session, R"({"target":null,"active":null})", true},
      {Record::Session, R"({"target":)" + id + "}", true},
      {Record::Session, R"({"clips":null})", false},
      {Record::Session, R"({"ready":null})", false},
      {Record::Session, R"({"planned":["a",1]})", false},
      {Record::Session, R"({"complete":null})", false},
      {Record::Session, R"({"complete":1})", false},
      {Record::Session, R"({"failed":[],"failed":[]})", false},
      {Record::Session, R"([0,null,null,[],false,0,[],[],[]])", true},
      {Record::Session, R"([0,null,null,[],false,0,[],[],[],0])", false},
      {Record::Session, "null", false},
      // Events.
      {Record::Event, R"({"kind":"revoke"})", true},
      {Record::Event, R"({"kind":6,"anything":null})", true},
      {Record::Event, R"({"kind":"Revoke"})", false},
      {Record::Event, R"({"kind":"revoke","kind":"revoke"})", false},
      {Record::Event, R"({})", false},
      {Record::Event, R"({"kind":7})", false},
      {Record::Event, R"({"kind":"6"})", false},
      {Record::Event, R"({"kind":6.0})", false},
      {Record::Event, R"({"kind":{"revoke":null}})", false},
      {Record::Event, R"({"kind":1})", false},
      {Record::Event,
       R"({"identity":)" + id +
           R"(,"offset":0,"next_offset":1,"has_more":true,"clips":[],"kind":1})",
       true},
      {Record::Event,
       R"({"kind":"page","identity":)" + id + R"(,"offset":0,"next_offset":1,"clips":[]})", false},
      {Record::Event,
       R"({"kind":"page","identity":)" + id +
           R"(,"offset":-1,"next_offset":1,"has_more":true,"clips":[]})",
       false},
      {Record::Event, R"({"kind":"ready","identity":)" + id + R"(,"video_id":"v","extra":1})",
       true},
      {Record::Event, R"({"kind":"ready","identity":)" + id + R"(,"video_id":null})", false},
      {Record::Event, R"({"kind":"resume","identity":)" + id + R"(,"ready":null})", false},
      {Record::Event, R"(["revoke"])", true},
      {Record::Event, R"(["revoke",null])", false},
      {Record::Event, R"(["ready",)" + id + "]", false},
      {Record::Event, R"(["ready",)" + id + R"(,"v",1])", false},
      {Record::Event, R"([])", false},
      {Record::Event, R"("revoke")", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(reads(c.record, c.text), c.accepted) << c.text;
  }
}

TEST(CompanionRecords, EventArrayFormReadsLikeTheObject) {
  const std::string id = kIdentity;
  // The kind comes last here, so the reader cannot rely on meeting it before the members that
  // depend on it.
  const Event object =
      read_ok<Event>(R"({"video_id":"v","identity":)" + id + R"(,"kind":"ready"})");
  EXPECT_EQ(read_ok<Event>(R"(["ready",)" + id + R"(,"v"])"), object);
  EXPECT_EQ(read_ok<Event>(R"([3,)" + id + R"(,"v"])"), object);
  // Equality would also hold if all three texts were misread alike, so the content is checked too.
  // ASSERT stops the test before std::get could throw on another alternative.
  ASSERT_TRUE(std::holds_alternative<Event::Ready>(object.kind));
  EXPECT_EQ(std::get<Event::Ready>(object.kind).video_id, "v");
}

// Validation is stricter than reading: the reader table accepts an account of -5, while here zero
// and negative ids are refused.
TEST(CompanionRecords, IdentityValidation) {
  struct Case {
    const char* name;
    Identity identity;
    bool valid;
  };
  // Valid as it stands. Each later row changes one field of a copy, so a refusal can be put down
  // to that field.
  const Identity ok{1, 1, 1, "production", "home", "r"};
  auto with = [&](auto change) {
    Identity identity = ok;
    change(identity);
    return identity;
  };
  // Lengths are tested on both sides of each limit. "home?" is 5 bytes, so 2043 more make 2048,
  // which passes, and 2044 make 2049, which does not. A revision passes at 256 bytes and fails at
  // 257 or when empty.
  const std::vector<Case> cases = {
      {"plain", ok, true},
      {"test environment", with([](Identity& i) { i.content_environment = "test"; }), true},
      {"other environment", with([](Identity& i) { i.content_environment = "Test"; }), false},
      {"account 0", with([](Identity& i) { i.account_id = 0; }), false},
      {"character -1", with([](Identity& i) { i.character_id = -1; }), false},
      {"figure 0", with([](Identity& i) { i.figure_id = 0; }), false},
      {"home? alone", with([](Identity& i) { i.scene_key = "home?"; }), true},
      {"home with query", with([](Identity& i) { i.scene_key = "home?x=1"; }), true},
      {"2048-byte scene", with([](Identity& i) { i.scene_key = "home?" + std::string(2043, 'x'); }),
       true},
      {"2049-byte scene", with([](Identity& i) { i.scene_key = "home?" + std::string(2044, 'x'); }),
       false},
      {"homes", with([](Identity& i) { i.scene_key = "homes"; }), false},
      {"Home", with([](Identity& i) { i.scene_key = "Home"; }), false},
      {"256-byte revision", with([](Identity& i) { i.revision = std::string(256, 'r'); }), true},
      {"257-byte revision", with([](Identity& i) { i.revision = std::string(257, 'r'); }), false},
      {"empty revision", with([](Identity& i) { i.revision.clear(); }), false},
  };
  for (const Case& c : cases) {
    auto result = c.identity.validate();
    EXPECT_EQ(result.ok(), c.valid) << c.name;
    if (!result.ok()) {
      EXPECT_EQ(result.error(), Error::InvalidContentIdentity) << c.name;
    }
  }
}

template <class T>
std::string written(const T& record) {
  json::Writer out;
  record.write(out);
  return out.take();
}

TEST(CompanionRecords, WritersSortKeysAndWriteEveryField) {
  // The input has no sound, yet the whole default object is written. The unset has_sound becomes
  // null, not false, and "sound" precedes "start_pose" because o sorts before t.
  EXPECT_EQ(written(read_ok<Clip>(clip_with(R"("base_weight":-1,"max_consecutive_plays":2)"))),
            R"({"base_weight":-1,"end_pose":"p","kind":"loop","max_consecutive_plays":2,)"
            R"("sound":{"event_kind":"","has_sound":null,"segments":[]},"start_pose":"p",)"
            R"("video_id":"v"})");
  // Array input comes out as objects. The pair [1.5,2] is start then end, but key order puts the
  // end first, and the whole number 2 is written as 2.0.
  EXPECT_EQ(
      written(read_ok<Clip>(R"(["v","p","q","transition",0,0,[false,"barking",[[1.5,2]]]])")),
      R"({"base_weight":0,"end_pose":"q","kind":"transition","max_consecutive_plays":0,)"
      R"("sound":{"event_kind":"barking","has_sound":false,"segments":)"
      R"([{"end_time_second":2.0,"start_time_second":1.5}]},"start_pose":"p","video_id":"v"})");
  EXPECT_EQ(written(read_ok<Session>("{}")),
            R"({"active":null,"clips":[],"complete":false,"failed":[],"generation":0,)"
            R"("next_offset":0,"planned":[],"ready":[],"target":null})");
  // Values go by position, so "r" is ready and "f" has failed. The largest uint64 must survive
  // digit for digit, which a detour through a double would spoil, and the repeated "p" shows that
  // lists are not deduplicated.
  EXPECT_EQ(written(read_ok<Session>(std::string(R"([18446744073709551615,)") + kIdentity +
                                     R"(,null,[],true,4294967295,["r"],["f"],["p","p"]])")),
            R"({"active":null,"clips":[],"complete":true,"failed":["f"],)"
            R"("generation":18446744073709551615,"next_offset":4294967295,"planned":["p","p"],)"
            R"("ready":["r"],"target":{"account_id":1,"character_id":2,)"
            R"("content_environment":"test","figure_id":3,"revision":"r","scene_key":"home"}})");
}

// Random sessions with awkward texts and times.
class SessionGenerator {
 public:
  // The standard fixes this engine's sequence, so a given seed repeats the same sessions on a
  // rerun.
  explicit SessionGenerator(uint64_t seed) : random_(seed) {}

  // Fields are drawn independently, so states arise that the reducer would not build, such as
  // ready ids without a matching clip. Reading and writing must still carry them unchanged.
  Session session() {
    Session s;
    s.generation = random_();
    if (below(2)) s.target = identity();
    if (below(2)) s.active = identity();
    for (size_t n = below(6); n > 0; --n) s.clips.push_back(clip());
    s.complete = below(2);
    s.next_offset = static_cast<uint32_t>(random_());
    s.ready = ids();
    s.failed = ids();
    s.planned = ids();
    return s;
  }

 private:
  // Gives 0 to n - 1; n must not be zero, because the remainder would be undefined.
  uint64_t below(uint64_t n) { return random_() % n; }

  // Joins zero to four pieces, so empty texts occur. JSON requires the quote, the backslash and
  // bytes below 0x20 to be escaped. Each multibyte UTF-8 sequence is one whole piece, so joining
  // cannot split it.
  std::string text() {
    static const std::vector<std::string> pieces = {"a",
                                                    "Z",
                                                    "\"",
                                                    "\\",
                                                    "/",
                                                    "\n",
                                                    "\x01",
                                                    "\x7f",
                                                    "\xc3\xa9",
                                                    "\xe2\x82\xac",
                                                    "\xf0\x9f\x90\xb6",
                                                    " "};
    std::string s;
    for (size_t n = below(5); n > 0; --n) s += pieces[below(pieces.size())];
    return s;
  }

  // Once the list has an entry, about one draw in three repeats the first id, so duplicates must
  // survive the round trip too.
  std::vector<std::string> ids() {
    std::vector<std::string> list;
    for (size_t n = below(4); n > 0; --n)
      list.push_back(below(3) == 0 && !list.empty() ? list[0] : text());
    return list;
  }

  // Braced initialisers run left to right, so the draws land in field order; plain function
  // arguments would not promise that. Negative ids occur, which reading allows though validation
  // does not.
  Identity identity() {
    return {static_cast<int64_t>(random_()),
            static_cast<int64_t>(random_()),
            static_cast<int64_t>(random_()),
            text(),
            text(),
            text()};
  }

  double time() {
    static const std::vector<double> edges = {
        -0.0,     0.0,     std::numeric_limits<double>::denorm_min(),
        -DBL_MIN, DBL_MAX, -DBL_MAX,
        0.1,      1e-7,    123456789012345680.0,
        2.0};
    if (below(2)) return edges[below(edges.size())];
    // About one bit pattern in 2048 has all exponent bits set and means infinity or NaN. JSON has
    // no number for these, so another pattern is drawn.
    for (;;) {
      const uint64_t bits = random_();
      double d;
      std::memcpy(&d, &bits, sizeof d);
      if (std::isfinite(d)) return d;
    }
  }

  // The kind is random text as well, so the round trip relies on the reader not limiting it to
  // known kinds.
  Clip clip() {
    Clip c{text(),
           text(),
           text(),
           text(),
           static_cast<int32_t>(random_()),
           static_cast<int32_t>(random_()),
           {}};
    // 0 stores false, 1 stores true and 2 leaves has_sound unset, so all three written forms
    // occur.
    const uint64_t state = below(3);
    if (state < 2) c.sound.has_sound = state == 1;
    c.sound.event_kind = text();
    // An end may fall before its start, which the reader table accepts as well.
    for (size_t n = below(3); n > 0; --n) c.sound.segments.push_back({time(), time()});
    return c;
  }

  std::mt19937_64 random_;
};

TEST(CompanionRecords, WrittenSessionReadsBackToTheSameSession) {
  SessionGenerator generate(20240611);
  for (int i = 0; i < 500; ++i) {
    const Session session = generate.session();
    const std::string text = written(session);
    const Session back = read_ok<Session>(text);
    // The printed text is enough to repeat a failing case without the generator.
    EXPECT_EQ(back, session) << text;
    // Byte equality also catches what == forgives, such as the sign of -0.0.
    EXPECT_EQ(written(back), text);
  }
}

}  // namespace
}  // namespace desktop_app::companion
