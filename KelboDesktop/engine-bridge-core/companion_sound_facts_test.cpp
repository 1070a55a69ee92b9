/*
 * Checks how CompanionSoundFacts decodes, judges and encodes a clip's sound facts. One table of
 * JSON texts covers accepted input and a list covers refused input, a second table runs
 * isAudible() over built values, and the last test sends one value through encode() and decodeText
 * and expects it back unchanged.
 */
#include "engine-bridge-core/companion_sound_facts.h"

#include <gtest/gtest.h>

#include "platform/json/encoding.h"

namespace engine_bridge {
namespace {

using platform::json::decodeText;
using platform::json::DecodingError;
using Segments = std::vector<CompanionSoundFacts::Segment>;

TEST(CompanionSoundFacts, DecodesEachMemberAsAbsentWhenMissingOrNull) {
  struct Case {
    const char* json;
    CompanionSoundFacts facts;
  };
  // An empty string or list stays present and so differs from an absent member; the unknown
  // "volume" is passed over, and the integer 1 reads as 1.0.
  const Case cases[] = {
      {R"({})", {}},
      {R"({"has_sound":null,"event_kind":null,"segments":null})", {}},
      {R"({"has_sound":false,"event_kind":"","segments":[],"volume":3})", {false, "", Segments{}}},
      {R"({"event_kind":"barking","segments":[{"start_time_second":0.25,"end_time_second":1}]})",
       {std::nullopt, "barking", Segments{{0.25, 1.0}}}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(decodeText<CompanionSoundFacts>(c.json), c.facts) << c.json;
  }
}

TEST(CompanionSoundFacts, RefusesPresentValuesOfTheWrongType) {
  // JSON types are not converted: 1 is no boolean and "0" is no number. A segment needs both of
  // its times.
  for (const char* json : {R"({"has_sound":1})", R"({"event_kind":false})", R"({"segments":{}})",
                           R"({"segments":[{"start_time_second":0}]})",
                           R"({"segments":[{"start_time_second":"0","end_time_second":1}]})"}) {
    EXPECT_THROW(decodeText<CompanionSoundFacts>(json), DecodingError) << json;
  }
}

TEST(CompanionSoundFacts, IsAudibleWhenAnyOfItsThreeTestsHolds) {
  struct Case {
    CompanionSoundFacts facts;
    bool audible;
  };
  // A false has_sound does not veto the other tests, so one segment still makes the clip audible;
  // "Barking" fails because case counts.
  const Case cases[] = {
      {{}, false},
      {{true, std::nullopt, std::nullopt}, true},
      {{false, std::nullopt, std::nullopt}, false},
      {{false, std::nullopt, Segments{{0.5, 1.0}}}, true},
      {{std::nullopt, "barking", std::nullopt}, true},
      {{std::nullopt, "Barking", std::nullopt}, false},
      {{std::nullopt, "purring", Segments{}}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.facts.isAudible(), c.audible) << c.facts.encode().dump();
  }
}

TEST(CompanionSoundFacts, EncodesOnlyPresentMembersAndReadsItsOwnOutputBack) {
  EXPECT_EQ(CompanionSoundFacts().encode().dump(), "{}");
  const CompanionSoundFacts facts{std::nullopt, "barking", Segments{{0.25, 1.5}}};
  const std::string text = facts.encode().dump();
  // Keys come out in byte order, so the end time precedes the start time.
  EXPECT_EQ(
      text,
      R"({"event_kind":"barking","segments":[{"end_time_second":1.5,"start_time_second":0.25}]})");
  EXPECT_EQ(decodeText<CompanionSoundFacts>(text), facts);
}

}  // namespace
}  // namespace engine_bridge
