/*
 * Pins down the exact JSON the protocol accepts and emits, including the wording of its errors.
 * The read tests run tables of input texts through read_options and read_event and compare either
 * the resulting struct or the error message. The write tests wrap sample commands in a Message and
 * compare the whole output byte for byte, so key order and spacing count as behaviour. The small
 * builder functions supply the sample values, and their expected JSON is kept beside them and has
 * to change with them.
 */
#include "companion-runtime/protocol.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace companion_runtime::protocol {
namespace {

namespace json = support::json;
using local_content::model::Descriptor;
using local_content::model::Resolved;
using local_content::model::Snapshot;
using local_content::model::Stats;

// `depth` nested arrays, innermost empty.
std::string nested(size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// One row of the read table. A row with an error leaves `expected` default-constructed, and it is
// then not compared.
struct OptionsCase {
  std::string name;
  std::string bytes;
  // Expected value, or the error's message when `error` is not empty.
  Options expected;
  std::string error;
};

// The struct that the four required values of `basic` in the test below produce. The fields not
// set here keep their defaults, so equality also proves that the reader leaves absent fields
// alone.
Options basic_options() {
  Options options;
  options.root = "/r";
  options.catalog = "";
  options.assets = "/a";
  options.generation = 7;
  return options;
}

// Each call changes a fresh copy, so a row states only its difference and cannot affect another
// row.
Options with(std::function<void(Options&)> change) {
  Options options = basic_options();
  change(options);
  return options;
}

TEST(ReadOptions, ReadsBothFormsWithDefaultsAndRefusesMalformedRecords) {
  // Left without its closing brace so that a row can append more keys before adding "}".
  const std::string basic = R"({"root":"/r","catalog":"","assets":"/a","generation":7)";
  // The depth limit counts the record itself as one level: nested(127) inside the object makes 128
  // and passes, nested(128) makes 129 and fails. The seed rows sit on either side of the 64-bit
  // limit in the same way, 18446744073709551615 being read and the next integer refused. A null is
  // accepted for the two optional strings but not for seed, which can only be left out.
  const std::vector<OptionsCase> cases = {
      {"required keys only", basic + "}", basic_options(), ""},
      {"array of the required values", R"(["/r","","/a",7])", basic_options(), ""},
      {"surrounding whitespace", " \t\r\n" + basic + "} \n", basic_options(), ""},
      {"every value in array form", R"(["/r","","/a",7,"c1",null,5])", with([](Options& o) {
         o.initial_catalog = "c1";
         o.seed = 5;
       }),
       ""},
      {"explicit nulls mean absent", basic + R"(,"initialCatalog":null,"route":null})",
       basic_options(), ""},
      {"route kept for the open to refuse", basic + R"(,"route":"walk"})",
       with([](Options& o) { o.route = "walk"; }), ""},
      {"largest seed", basic + R"(,"seed":18446744073709551615})",
       with([](Options& o) { o.seed = 18446744073709551615u; }), ""},
      {"unknown key of any value skipped", basic + R"(,"extra":{"x":[1,2]}})", basic_options(), ""},
      {"nesting of 128 levels", basic + R"(,"extra":)" + nested(127) + "}", basic_options(), ""},
      {"nesting of 129 levels",
       basic + R"(,"extra":)" + nested(128) + "}",
       {},
       "recursion limit exceeded"},
      {"negative seed", basic + R"(,"seed":-1})", {}, "invalid value: integer `-1`, expected u64"},
      {"fractional generation",
       R"({"root":"/r","catalog":"","assets":"/a","generation":1.5})",
       {},
       "invalid type: floating point `1.5`, expected u64"},
      {"seed above u64",
       basic + R"(,"seed":18446744073709551616})",
       {},
       "invalid value: integer `18446744073709551616`, expected u64"},
      {"null seed", basic + R"(,"seed":null})", {}, "invalid type: null, expected u64"},
      {"route of the wrong type",
       basic + R"(,"route":1})",
       {},
       "invalid type: integer `1`, expected a string"},
      {"root twice",
       R"({"root":"/r","root":"/s","catalog":"","assets":"/a","generation":7})",
       {},
       "duplicate field `root`"},
      {"first missing key in field order", R"({"assets":"/a"})", {}, "missing field `root`"},
      {"missing generation",
       R"({"root":"/r","catalog":"","assets":"/a"})",
       {},
       "missing field `generation`"},
      {"array too short",
       R"(["/r","","/a"])",
       {},
       "invalid length 3, expected struct Options with 7 elements"},
      {"array too long",
       R"(["/r","","/a",7,null,null,5,1])",
       {},
       "invalid length 8, expected fewer elements in array"},
      {"not a record", R"("root")", {}, "invalid type: string \"root\", expected struct Options"},
      {"second value after the record", basic + "} {}", {}, "trailing characters"},
  };
  for (const OptionsCase& c : cases) {
    // All rows share the same assertions, so the name is what tells which row failed.
    SCOPED_TRACE(c.name);
    json::Result<Options> read = read_options(c.bytes);
    if (c.error.empty()) {
      // Guards the dereference below. A failed ASSERT leaves the whole test function, so the rows
      // after it do not run.
      ASSERT_TRUE(read.ok()) << read.error().text();
      EXPECT_EQ(*read, c.expected);
    } else {
      ASSERT_FALSE(read.ok());
      EXPECT_EQ(read.error().message(), c.error);
    }
  }
}

// Works like OptionsCase: an empty `error` means the read must succeed and equal `expected`.
struct EventCase {
  std::string name;
  std::string bytes;
  Event expected;
  std::string error;
};

TEST(ReadEvent, ReadsAnyKindInBothFormsAndRefusesMalformedRecords) {
  // Sequence, paused and budget stay at 0, false and 0, which is what a record of only the three
  // required values has to give.
  const Event stats{.generation = 3, .catalog = "", .kind = "stats"};
  // Every value differs from its default, so a field that the reader skipped or mixed up would
  // break the comparison.
  const Event full{.generation = 3,
                   .catalog = "c",
                   .kind = "pause",
                   .sequence = 9,
                   .paused = true,
                   .budget = 1073741824};
  // Array length is bounded on both sides with different texts: two values miss the required kind
  // and the error names the full six elements, while a seventh value is reported as too many. Kind
  // is free text to the reader, so "dance" is read like any other.
  const std::vector<EventCase> cases = {
      {"required keys only", R"({"generation":3,"catalog":"","kind":"stats"})", stats, ""},
      {"array of the required values", R"([3,"","stats"])", stats, ""},
      {"every value in array form", R"([3,"c","pause",9,true,1073741824])", full, ""},
      {"every key in another order",
       R"({"budget":1073741824,"paused":true,"sequence":9,"kind":"pause","catalog":"c","generation":3})",
       full, ""},
      {"unknown kind accepted", R"([3,"","dance"])",
       Event{.generation = 3, .catalog = "", .kind = "dance"}, ""},
      {"unknown key skipped", R"({"generation":3,"catalog":"","kind":"stats","x":null})", stats,
       ""},
      {"two values", R"([3,""])", {}, "invalid length 2, expected struct Event with 6 elements"},
      {"seven values",
       R"([3,"","stats",0,false,0,0])",
       {},
       "invalid length 7, expected fewer elements in array"},
      {"missing kind", R"({"generation":3,"catalog":""})", {}, "missing field `kind`"},
      {"kind twice",
       R"({"generation":3,"catalog":"","kind":"a","kind":"b"})",
       {},
       "duplicate field `kind`"},
      {"paused as a number",
       R"([3,"","pause",0,1])",
       {},
       "invalid type: integer `1`, expected a boolean"},
      {"negative sequence",
       R"([3,"","ended",-2])",
       {},
       "invalid value: integer `-2`, expected u64"},
      {"null catalog", R"([3,null,"stats"])", {}, "invalid type: null, expected a string"},
      {"second value after the record",
       R"([3,"","stats"] [3,"","stats"])",
       {},
       "trailing characters"},
      {"nesting of 129 levels",
       R"({"generation":3,"catalog":"","kind":"k","x":)" + nested(128) + "}",
       {},
       "recursion limit exceeded"},
  };
  for (const EventCase& c : cases) {
    SCOPED_TRACE(c.name);
    json::Result<Event> read = read_event(c.bytes);
    if (c.error.empty()) {
      ASSERT_TRUE(read.ok()) << read.error().text();
      EXPECT_EQ(*read, c.expected);
    } else {
      // Checked first because error() is read on the next line.
      ASSERT_FALSE(read.ok());
      EXPECT_EQ(read.error().message(), c.error);
    }
  }
}

// Has no clips, routes or audio policy, so it serializes to empty arrays and a null
// homeAudioPolicy.
Snapshot small_snapshot() {
  Snapshot snapshot;
  snapshot.source = "home-sit";
  snapshot.id = "c1";
  snapshot.revision = "7";
  snapshot.initial_pose = "sit";
  return snapshot;
}

// Matches kDescriptorJson below. The base weight of 60, the 0 for maxConsecutivePlays and the
// empty sound in that text come from the defaults of Descriptor, as they are not set here.
Descriptor small_descriptor() {
  Descriptor clip;
  clip.asset_id = "v:left:m";
  clip.video_id = "v";
  clip.start_pose = "sit";
  clip.end_pose = "sit";
  clip.kind = "loop";
  // The keys are given as b, a but expected as a, b in the output, so the text does not depend on
  // the order of insertion.
  clip.manifest = json::Value::object({{"b", json::Value::integer(1)}, {"a", json::Value()}});
  clip.video_hash = "vh";
  clip.poster_hash = "ph";
  clip.manifest_hash = "m";
  clip.file_hashes = {"vh", "ph", "m"};
  return clip;
}

// Shared by both prepare rows. The keys inside "sound" are in snake_case while those around them
// are in camelCase, and the comparison holds the writer to both.
constexpr std::string_view kDescriptorJson =
    R"({"assetId":"v:left:m","videoId":"v","startPose":"sit","endPose":"sit","kind":"loop",)"
    R"("baseWeight":60,"maxConsecutivePlays":0,)"
    R"("sound":{"has_sound":null,"event_kind":"","segments":[]},"manifest":{"a":null,"b":1},)"
    R"("videoHash":"vh","posterHash":"ph","manifestHash":"m","fileHashes":["vh","ph","m"]})";

// `members` starts with the value of "type" and stops before the closing brace, so the row for
// Stop is just "stop".
struct MessageCase {
  std::string name;
  Command command;
  std::string members;  // what follows "type"
};

TEST(WriteMessage, WritesEveryCommandWithItsMembersInOrder) {
  Snapshot with_policy = small_snapshot();
  // Six different numbers, filled in by position, so two policy fields swapped in the struct or
  // the writer would show up in the text.
  with_policy.home_audio_policy = companion_core::sound::AudioPolicy{1, 2, 3, 4, 5, 6};
  // Numbered 1 to 5 for the same reason: each value can appear under one key only.
  const Stats stats{
      .used_bytes = 1, .budget_bytes = 2, .pinned_bytes = 3, .leased_objects = 4, .objects = 5};
  const std::string stats_json =
      R"({"usedBytes":1,"budgetBytes":2,"pinnedBytes":3,"leasedObjects":4,"objects":5})";
  const std::string snapshot_json =
      R"({"homeAudioPolicy":null,"source":"home-sit","id":"c1","revision":"7",)"
      R"("initialPose":"sit","clips":[],"routes":[]})";
  // With no audio path the writer must still emit the key, as "audioPath":null.
  Resolved silent{.clip = small_descriptor(),
                  .video_path = "/lib/library/objects/vh.mp4",
                  .poster_path = "/lib/library/objects/ph.png",
                  .audio_path = std::nullopt,
                  .lease = 12};
  // Differs from the silent clip only in its audio path, so the two prepare rows isolate that one
  // member.
  Resolved sounding = silent;
  sounding.audio_path = "/lib/library/objects/au.bin";

  const std::vector<MessageCase> cases = {
      {"loaded", Loaded{small_snapshot(), stats},
       R"("loaded","snapshot":)" + snapshot_json + R"(,"stats":)" + stats_json},
      {"switched with a policy", Switched{4, with_policy},
       R"("switched","epoch":4,"snapshot":{"homeAudioPolicy":{"min_loops":1,)"
       R"("cooldown_clips":2,"max_events_per_pose":3,"pose_loop_target":4,"repeat_window":5,)"
       R"("max_repeat_in_window":6},"source":"home-sit","id":"c1","revision":"7",)"
       R"("initialPose":"sit","clips":[],"routes":[]})"},
      {"switchFailed", SwitchFailed{18446744073709551615u},
       R"("switchFailed","epoch":18446744073709551615)"},
      {"prepare of a silent clip", Prepare{3, silent},
       R"("prepare","sequence":3,"resource":{"clip":)" + std::string(kDescriptorJson) +
           R"(,"videoPath":"/lib/library/objects/vh.mp4","posterPath":"/lib/library/objects/ph.png",)"
           R"("audioPath":null,"lease":12})"},
      {"prepare of a sounding clip", Prepare{4, sounding},
       R"("prepare","sequence":4,"resource":{"clip":)" + std::string(kDescriptorJson) +
           R"(,"videoPath":"/lib/library/objects/vh.mp4","posterPath":"/lib/library/objects/ph.png",)"
           R"("audioPath":"/lib/library/objects/au.bin","lease":12})"},
      {"append", Append{{5, 6}}, R"("append","sequences":[5,6])"},
      {"discard", Discard{{7}}, R"("discard","sequences":[7])"},
      {"pause", Pause{true}, R"("pause","paused":true)"},
      {"resume", Pause{false}, R"("pause","paused":false)"},
      {"stop", Stop{}, R"("stop")"},
      {"failure", Failure{"Native queue order diverged", "queue_diverged"},
       R"("failure","message":"Native queue order diverged","code":"queue_diverged")"},
      {"storage", Storage{stats}, R"("storage","stats":)" + stats_json},
      {"maintenanceResult", MaintenanceResult{"collect", false},
       R"("maintenanceResult","operation":"collect","success":false)"},
      {"notice with every escape", Notice{"q\"b\\\b\f\n\r\t\x01\x1f/\x7f\xc3\xa9"},
       "\"notice\",\"message\":\"q\\\"b\\\\\\b\\f\\n\\r\\t\\u0001\\u001f/\x7f\xc3\xa9\""},
      {"notice about a clip", Notice{"Clip file /a.mp4 is damaged: missing", "clip_set_aside"},
       R"("notice","message":"Clip file /a.mp4 is damaged: missing","code":"clip_set_aside")"},
  };
  for (const MessageCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Generation and catalog are the same in every row, so the expected envelope below can be a
    // fixed text.
    Message message{9, "c1", c.command};
    local_content::Result<std::string> bytes = write_message(message);
    ASSERT_TRUE(bytes.ok()) << bytes.error().message();
    EXPECT_EQ(*bytes, R"({"generation":9,"catalog":"c1","type":)" + c.members + "}");
  }
}

TEST(WriteMessage, WritesTheMailboxFailureOfTheRuntimeThreadByteForByte) {
  // The empty catalog must still be written as "catalog":"" and not left out.
  Message overflow{5, "", Failure{"Native command consumer stopped draining", "mailbox_full"}};
  EXPECT_EQ(write_message(overflow).value(),
            R"({"generation":5,"catalog":"","type":"failure",)"
            R"("message":"Native command consumer stopped draining","code":"mailbox_full"})");
}

TEST(WriteMessage, RefusesAPathThatIsNotUtf8) {
  // Each round spoils one of the three paths and leaves the other two valid, so the writer has to
  // check video, poster and audio separately.
  for (int path = 0; path < 3; ++path) {
    SCOPED_TRACE(path);
    Resolved resource{.clip = small_descriptor(),
                      .video_path = "/lib/v.mp4",
                      .poster_path = "/lib/p.png",
                      .audio_path = "/lib/a.bin",
                      .lease = 1};
    // Dereferencing audio_path is valid only because it was given a value above. The pointers
    // refer to `resource` itself, so the assignment through them changes what is sent.
    std::filesystem::path* paths[] = {&resource.video_path, &resource.poster_path,
                                      &*resource.audio_path};
    *paths[path] = "/lib/\xff.bin";
    // Prepare copies the resource, so the message has to be built after the path was changed. The
    // byte 0xff occurs in no valid UTF-8 text, which makes the path certain to be refused.
    local_content::Result<std::string> bytes = write_message(Message{1, "c", Prepare{1, resource}});
    ASSERT_FALSE(bytes.ok());
    EXPECT_EQ(bytes.error().message(), "path contains invalid UTF-8 characters");
  }
}

}  // namespace
}  // namespace companion_runtime::protocol
