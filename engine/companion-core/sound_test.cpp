/*
 * Runs JSON text through the readers and compares the values, or the exact error messages, with
 * tables of cases; then checks the event and validity rules and the exact bytes of the writers.
 * The helpers parse, sound_of and refusal turn a failed step into an ordinary value, so one bad
 * row is reported and the remaining rows still run.
 */
#include "companion-core/sound.h"

#include <gtest/gtest.h>

#include <string>

namespace companion_core::sound {
namespace {

namespace json = support::json;

// On a parse failure the test is marked failed and a default value is returned, so `*value` is
// never taken from a failed result.
json::Value parse(const std::string& text) {
  auto value = json::parse(text);
  EXPECT_TRUE(value.ok()) << text;
  return value.ok() ? *value : json::Value();
}

Sound sound_of(const std::string& text) {
  auto sound = read_sound(parse(text));
  // The error is read only when there is one, as the message is built from a result that may have
  // succeeded.
  EXPECT_TRUE(sound.ok()) << text << ": " << (sound.ok() ? "" : sound.error().text());
  return sound.ok() ? *sound : Sound{};
}

// Input accepted by mistake yields "(accepted)", which shows up as a plain mismatch with the
// expected text. It compares message(), which leaves out the position that text() adds.
template <class T>
std::string refusal(const json::Result<T>& result) {
  return result.ok() ? "(accepted)" : result.error().message();
}

TEST(Sound, ReadsObjectAndArrayForms) {
  const Sound quiet;
  const Sound barking{std::nullopt, "barking", {}};
  const Sound has_sound{true, "", {}};
  const Sound segmented{false, "", {{0, 0}}};
  // Keys may come in any order, and unknown ones are skipped with everything nested in them. A
  // segment that ends at 2.5 before it starts at 3 is kept as given. The array form may stop
  // early: `[true]` sets has_sound and leaves the rest at their defaults.
  const struct {
    const char* json;
    Sound expected;
  } cases[] = {
      {R"({})", quiet},
      {R"({"has_sound": null})", quiet},
      {R"({"has_sound": null, "event_kind": "", "segments": []})", quiet},
      {R"({"event_kind": "barking", "unknown": [1, {"x": 2}]})", barking},
      {R"({"has_sound": true})", has_sound},
      {R"({"has_sound": false, "segments": [{"start_time_second": 0, "end_time_second": 0}]})",
       segmented},
      {R"({"segments": [{"end_time_second": 2.5, "start_time_second": 3}]})",
       Sound{std::nullopt, "", {{3, 2.5}}}},
      {R"({"segments": [[0.1, 1e-7]]})", Sound{std::nullopt, "", {{0.1, 1e-7}}}},
      {R"([true])", has_sound},
      {R"([])", quiet},
      {R"([null, "barking", [[1, 2]]])", Sound{std::nullopt, "barking", {{1, 2}}}},
  };
  for (const auto& c : cases) EXPECT_EQ(sound_of(c.json), c.expected) << c.json;
}

TEST(Sound, RefusesMalformedFacts) {
  // Null is refused for the kind and the segments although has_sound takes it, and the number 1
  // does not pass for true. A repeated key is an error; the last one does not win. The array form
  // has three places, so a fourth value is too many.
  const struct {
    const char* json;
    const char* error;
  } cases[] = {
      {R"({"event_kind": null})", "invalid type: null, expected a string"},
      {R"({"segments": null})", "invalid type: null, expected a sequence"},
      {R"({"has_sound": 1})", "invalid type: integer `1`, expected a boolean"},
      {R"({"event_kind": "a", "event_kind": "b"})", "duplicate field `event_kind`"},
      {R"("barking")", R"(invalid type: string "barking", expected struct Sound)"},
      {R"(5)", "invalid type: integer `5`, expected struct Sound"},
      {R"([null, "", [], 1])", "invalid length 4, expected fewer elements in array"},
      {R"({"segments": [{"start_time_second": 1}]})", "missing field `end_time_second`"},
      // With several faults the first one written is reported.
      {R"({"segments": 3, "event_kind": 4})", "invalid type: integer `3`, expected a sequence"},
  };
  for (const auto& c : cases) EXPECT_EQ(refusal(read_sound(parse(c.json))), c.error) << c.json;
}

TEST(Sound, IsEventOnlyForBarkingKindSoundOrSegments) {
  // The kind is compared exactly, so other letter case or a trailing space makes it an unknown
  // kind. A segment of zero length still counts, even beside has_sound false.
  const struct {
    const char* json;
    bool event;
  } cases[] = {
      {R"({})", false},
      {R"({"has_sound": false})", false},
      {R"({"event_kind": "barking"})", true},
      {R"({"event_kind": "Barking"})", false},
      {R"({"event_kind": "BARKING"})", false},
      {R"({"event_kind": "barking "})", false},
      {R"({"event_kind": "howling"})", false},
      {R"({"has_sound": true})", true},
      {R"({"has_sound": false, "segments": [{"start_time_second": 0, "end_time_second": 0}]})",
       true},
  };
  for (const auto& c : cases) EXPECT_EQ(sound_of(c.json).is_event(), c.event) << c.json;
}

TEST(BarkSegment, RefusesMissingAndShortForms) {
  // An empty object lacks both times and the first in field order is named. Arrays have two
  // different errors: a short one names the two elements needed, a long one only says that fewer
  // were expected. A repeated key is refused even when both times are present.
  const struct {
    const char* json;
    const char* error;
  } cases[] = {
      {R"({"start_time_second": 0.5})", "missing field `end_time_second`"},
      {R"({"end_time_second": 0.5})", "missing field `start_time_second`"},
      {R"({})", "missing field `start_time_second`"},
      {R"({"start_time_second": 0, "end_time_second": 1, "start_time_second": 2})",
       "duplicate field `start_time_second`"},
      {R"([0.5])", "invalid length 1, expected struct BarkSegment with 2 elements"},
      {R"([])", "invalid length 0, expected struct BarkSegment with 2 elements"},
      {R"([0, 1, 2])", "invalid length 3, expected fewer elements in array"},
      {R"({"start_time_second": "0", "end_time_second": 1})",
       R"(invalid type: string "0", expected f64)"},
      {R"(null)", "invalid type: null, expected struct BarkSegment"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(refusal(read_bark_segment(parse(c.json))), c.error) << c.json;
  }
}

TEST(BarkSegment, ErrorTextCarriesPosition) {
  auto segment = read_bark_segment(parse("[0.5]"));
  // Stops the test here if the read succeeded, because the next check takes the error.
  ASSERT_FALSE(segment.ok());
  // Column 5 is the closing bracket of `[0.5]`, where the array turns out to be too short.
  EXPECT_EQ(segment.error().text(),
            "invalid length 1, expected struct BarkSegment with 2 elements at line 1 column 5");
}

// Adjacent literals join into one JSON object. Its values are those of `expected` in the next
// test, so the object and array forms can be held against the same policy.
constexpr const char* kPolicyObject =
    R"({"min_loops": 2, "cooldown_clips": 1, "max_events_per_pose": 1,)"
    R"( "pose_loop_target": 4, "repeat_window": 3, "max_repeat_in_window": 1})";

TEST(AudioPolicy, ReadsObjectArrayAndNull) {
  const AudioPolicy expected{2, 1, 1, 4, 3, 1};
  auto from_object = read_audio_policy(parse(kPolicyObject));
  ASSERT_TRUE(from_object.ok()) << from_object.error().text();
  EXPECT_EQ(*from_object, expected);
  auto from_array = read_audio_policy(parse("[2, 1, 1, 4, 3, 1]"));
  ASSERT_TRUE(from_array.ok());
  EXPECT_EQ(*from_array, expected);
  // 4294967295 is the largest 32-bit value. It is read although such a policy could never be
  // valid.
  auto largest = read_audio_policy(parse("[4294967295, 0, 0, 0, 0, 0]"));
  ASSERT_TRUE(largest.ok());
  EXPECT_EQ(largest->min_loops, 4294967295u);

  auto none = read_optional_audio_policy(parse("null"));
  ASSERT_TRUE(none.ok());
  // Two layers are checked: the read succeeded, and the optional inside it is empty.
  EXPECT_FALSE(none->has_value());
  auto some = read_optional_audio_policy(parse(kPolicyObject));
  ASSERT_TRUE(some.ok());
  EXPECT_EQ(*some, expected);
  // Reading does not judge validity.
  auto zero = read_optional_audio_policy(parse("[0, 1, 1, 4, 3, 1]"));
  ASSERT_TRUE(zero.ok());
  EXPECT_EQ((*zero)->min_loops, 0u);
}

TEST(AudioPolicy, RefusesMissingOutOfRangeAndMisshapenValues) {
  // 2.0 and 1e0 are whole numbers but written as floating point, so they are refused. 4294967296
  // is one more than 32 bits can hold. Those rows also lack five fields, yet the bad value is
  // reported, as values are read before gaps are looked for. In the second row four fields are
  // missing and cooldown_clips is named as the earliest.
  const struct {
    const char* json;
    const char* error;
  } cases[] = {
      {R"({"min_loops": 2, "cooldown_clips": 1, "max_events_per_pose": 1,)"
       R"( "pose_loop_target": 4, "max_repeat_in_window": 1})",
       "missing field `repeat_window`"},
      {R"({"max_repeat_in_window": 1, "min_loops": 1})", "missing field `cooldown_clips`"},
      {R"({"min_loops": 2.0})", "invalid type: floating point `2.0`, expected u32"},
      {R"({"min_loops": 1e0})", "invalid type: floating point `1.0`, expected u32"},
      {R"({"min_loops": -1})", "invalid value: integer `-1`, expected u32"},
      {R"({"min_loops": 4294967296})", "invalid value: integer `4294967296`, expected u32"},
      {R"({"min_loops": 1, "min_loops": 1})", "duplicate field `min_loops`"},
      {R"([1, 1, 1, 1, 1])", "invalid length 5, expected struct AudioPolicy with 6 elements"},
      {R"([1, 1, 1, 1, 1, 1, 1])", "invalid length 7, expected fewer elements in array"},
      {R"(true)", "invalid type: boolean `true`, expected struct AudioPolicy"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(refusal(read_audio_policy(parse(c.json))), c.error) << c.json;
  }
  // Only null means no policy; an empty array goes to the full reader and fails there.
  EXPECT_EQ(refusal(read_optional_audio_policy(parse("[]"))),
            "invalid length 0, expected struct AudioPolicy with 6 elements");
}

TEST(AudioPolicy, ValidityFollowsTheFourRules) {
  // Every refused row breaks exactly one comparison in valid(), and each of its ten comparisons
  // has such a row, so losing one turns a single named row true. "all ones" shows that the bounds
  // may be equal, and "largest windows" that 4096 itself is allowed.
  const AudioPolicy base{2, 1, 1, 4, 3, 1};
  const struct {
    const char* name;
    AudioPolicy policy;
    bool valid;
  } cases[] = {
      {"base", base, true},
      {"all ones", {1, 1, 1, 1, 1, 1}, true},
      {"largest windows", {1, 1, 1, 4096, 4096, 1}, true},
      {"min_loops 0", {0, 1, 1, 4, 3, 1}, false},
      {"min_loops above target", {5, 1, 1, 4, 3, 1}, false},
      {"pose_loop_target 4097", {1, 1, 1, 4097, 3, 1}, false},
      {"repeat_window 4097", {1, 1, 1, 4, 4097, 1}, false},
      {"cooldown above window", {1, 4, 1, 4, 3, 1}, false},
      {"cooldown 0", {1, 0, 1, 4, 3, 1}, false},
      {"max_repeat 0", {1, 1, 1, 4, 3, 0}, false},
      {"max_repeat above window", {1, 1, 1, 4, 3, 4}, false},
      {"max_events 0", {1, 1, 0, 4, 3, 1}, false},
      {"max_events above target", {1, 1, 5, 4, 3, 1}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(c.policy.valid(), c.valid) << c.name;
}

TEST(SoundWriter, WritesEveryKeyInFieldOrderAndReadsBack) {
  const Sound sound{std::nullopt, "barking", {{0.1, 1e-7}, {0, 2}}};
  json::Writer out;
  write_sound(out, sound);
  // An unset has_sound is written as null, not left out. Whole seconds gain a fraction, so 0 and 2
  // become 0.0 and 2.0.
  EXPECT_EQ(out.str(), R"({"has_sound":null,"event_kind":"barking","segments":[)"
                       R"({"start_time_second":0.1,"end_time_second":1e-7},)"
                       R"({"start_time_second":0.0,"end_time_second":2.0}]})");
  // Equality here compares the doubles exactly, so 0.1 and 1e-7 must come back unchanged from
  // their short text.
  EXPECT_EQ(sound_of(out.str()), sound);

  json::Writer empty;
  write_sound(empty, Sound{false, "", {}});
  // The empty kind and the empty list are still written.
  EXPECT_EQ(empty.str(), R"({"has_sound":false,"event_kind":"","segments":[]})");
}

TEST(AudioPolicyWriter, WritesFieldOrderOrNull) {
  json::Writer out;
  // Writing both into one array also checks the comma between a policy and the null that stands
  // for none.
  out.begin_array();
  write_optional_audio_policy(out, AudioPolicy{2, 1, 1, 4, 3, 1});
  write_optional_audio_policy(out, std::nullopt);
  out.end_array();
  EXPECT_EQ(out.str(), R"([{"min_loops":2,"cooldown_clips":1,"max_events_per_pose":1,)"
                       R"("pose_loop_target":4,"repeat_window":3,"max_repeat_in_window":1},null])");
}

}  // namespace
}  // namespace companion_core::sound
