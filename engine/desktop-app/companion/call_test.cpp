/*
 * Checks the planner call from the outside, comparing complete reply texts for its limits, its
 * refusals and the three request shapes. Small helpers build requests out of clips and ids, using
 * the clips' own writer, so the cache and page tests also send written clips back through the
 * reader. The last test runs a mix of generated requests on several threads and compares the
 * replies with those of a sequential run.
 */
#include "desktop-app/companion/call.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <thread>
#include <vector>

#include "desktop-app/companion/test_clips.h"

namespace desktop_app::companion {
namespace {

using testing::loop;
using testing::transition;
using testing::two_poses;

// The smallest valid request here, used wherever a test is about the surrounding text and not the
// question. With all inputs at zero, its reply shows the base delays of 3,000 and 192,000 ms.
constexpr const char* kTiming =
    R"({"timing":{"entropy":0,"elapsed_ms":0,"attempt":0,"server_min_ms":0}})";
constexpr const char* kTimingReply =
    R"({"value":{"preparation_ms":3000,"state_ms":192000},"version":1})";
constexpr const char* kInvalidInput = R"({"error":"invalid_input","version":1})";

std::string clips_json(const std::vector<Clip>& clips) {
  json::Writer out;
  out.begin_array();
  for (const Clip& clip : clips) clip.write(out);
  out.end_array();
  return out.take();
}

std::string ids_json(const std::vector<std::string>& ids) {
  json::Writer out;
  out.begin_array();
  for (const std::string& id : ids) out.string(id);
  out.end_array();
  return out.take();
}

// Applies no checks, so tests can pass invalid clips, too many entries or repeated ids.
std::string cache(const std::vector<Clip>& clips, const std::vector<std::string>& ready) {
  return R"({"working_set":)" + clips_json(clips) + R"(,"ready":)" + ids_json(ready) + "}";
}

std::string complete(bool yes) {
  return std::string(R"({"value":{"complete":)") + (yes ? "true" : "false") + R"(},"version":1})";
}

TEST(CompanionCall, ReadsUpToTheInputLimit) {
  std::string request = kTiming;
  // Trailing spaces bring the valid request to exactly the limit; one more then makes length its
  // sole fault.
  request.resize(kInputLimit, ' ');
  EXPECT_EQ(call(request), kTimingReply);
  request.push_back(' ');
  EXPECT_EQ(call(request), R"({"error":"input_limit","version":1})");
}

TEST(CompanionCall, RefusesWhatIsNotOneRequest) {
  const std::string timing = kTiming;
  // Several entries are a valid request with something added: a letter, a form feed, which JSON
  // does not count as whitespace, a leading byte order mark, or a second request. Others lack a
  // member or repeat one.
  const std::vector<std::string> refused = {
      "",
      "{}",
      "[]",
      "null",
      timing + "x",
      timing + "\f",
      "\xef\xbb\xbf" + timing,
      timing + timing,
      // A request is an object; an array would leave its shape to guessing.
      R"([[],[]])",
      R"({"state":null,"generation":0,"event":{"kind":"revoke"}})",
      R"({"state":{},"event":{"kind":"revoke"}})",
      R"({"state":{},"generation":0,"event":{"kind":"revoke"},"generation":0})",
      R"({"timing":{"entropy":0,"elapsed_ms":0,"attempt":0,"server_min_ms":0},)"
      R"("timing":{"entropy":0,"elapsed_ms":0,"attempt":0,"server_min_ms":0}})",
      // A stored time beyond a double would come back as null and lock the
      // session out, so it is refused on the way in.
      R"({"state":{"clips":[["v","p","p","loop",1,1,[null,"",[[0,1e309]]]]]},"generation":0,)"
      R"("event":{"kind":"revoke"}})",
  };
  for (const std::string& text : refused) EXPECT_EQ(call(text), kInvalidInput) << text;
  // The counterpart to the refusals: space, tab, carriage return and newline may follow a request.
  EXPECT_EQ(call(timing + " \t\r\n"), kTimingReply);
}

TEST(CompanionCall, AcceptsNestingUpTo127Levels) {
  auto nested = [](int arrays) {
    // The foreign key is skipped when the request is read, yet its nesting counts. The request
    // object is level 1, so 126 arrays reach 127 and 127 arrays go one too deep.
    return R"({"deep":)" + std::string(arrays, '[') + std::string(arrays, ']') +
           R"(,"timing":{"entropy":0,"elapsed_ms":0,"attempt":0,"server_min_ms":0}})";
  };
  EXPECT_EQ(call(nested(126)), kTimingReply);
  EXPECT_EQ(call(nested(127)), kInvalidInput);
  EXPECT_EQ(call(std::string(1'000'000, '[')), kInvalidInput);
}

TEST(CompanionCall, AnswersPollDelays) {
  struct Case {
    uint64_t entropy, elapsed_ms;
    uint32_t attempt;
    uint64_t server_min_ms;
    uint64_t preparation_ms, state_ms;
  };
  // The preparation delay doubles with the attempt, 3,000, 6,000, 12,000, 24,000, and then stays
  // at 30,000, even for the largest attempt number. From 120,000 ms elapsed it is 60,000. A larger
  // server minimum raises it, but not beyond 300,000. For the state delay, entropy 96,000 gives
  // 288,000 and 96,001 is back at 192,000, so the spread on top of the base wraps after 96,001
  // values.
  const std::vector<Case> cases = {
      {0, 0, 0, 0, 3000, 192000},
      {96000, 0, 1, 0, 6000, 288000},
      {96001, 0, 2, 0, 12000, 192000},
      {1, 0, 3, 0, 24000, 192001},
      {0, 0, 4, 0, 30000, 192000},
      {0, 119999, 9, 0, 30000, 192000},
      {0, 0, 4294967295u, 0, 30000, 192000},
      {0, 120000, 0, 0, 60000, 192000},
      {0, 0, 0, 45000, 45000, 192000},
      {0, 0, 0, 500000, 300000, 192000},
      {0, 120000, 0, 18446744073709551615u, 300000, 192000},
  };
  for (const Case& c : cases) {
    const std::string request = R"({"timing":{"entropy":)" + std::to_string(c.entropy) +
                                R"(,"elapsed_ms":)" + std::to_string(c.elapsed_ms) +
                                R"(,"attempt":)" + std::to_string(c.attempt) +
                                R"(,"server_min_ms":)" + std::to_string(c.server_min_ms) + "}}";
    EXPECT_EQ(call(request), R"({"value":{"preparation_ms":)" + std::to_string(c.preparation_ms) +
                                 R"(,"state_ms":)" + std::to_string(c.state_ms) +
                                 R"(},"version":1})")
        << request;
  }
}

// The two-pose catalog and a loop LC whose pose can be left towards A but
// never reached: no plan ever holds LC or its transition.
std::vector<Clip> with_unreachable_loop() {
  std::vector<Clip> clips = two_poses();
  clips.push_back(loop("LC", "C", 1));
  clips.push_back(transition("CA", "C", "A"));
  return clips;
}

TEST(CompanionCall, AnswersWhetherTheCacheIsComplete) {
  const std::vector<Clip> no_loop = {transition("T1", "A", "B")};

  // The copies get ids of their own, v0, v1 and so on, so the list sits at the limit with
  // distinct, valid clips.
  std::vector<Clip> most(kMaxClips, loop("x", "A"));
  for (size_t i = 0; i < most.size(); ++i) most[i].video_id = "v" + std::to_string(i);
  std::vector<Clip> too_many = most;
  too_many.push_back(loop("extra", "A"));
  // The same id repeated 4,096 times: the list is within the limit, but v0 is the one clip held,
  // so the expected answer is incomplete rather than an error.
  const std::vector<std::string> most_ids(kMaxClips, "v0");
  std::vector<std::string> too_many_ids = most_ids;
  too_many_ids.push_back("v0");
  const std::string invalid = R"({"error":"invalid_cached_graph","version":1})";

  struct Case {
    const char* name;
    std::string request;
    std::string reply;
  };
  // An empty plan counts as complete, which is why a lone transition needs nothing ready. Ids
  // outside the catalog, such as "other", do no harm, and ids match by exact case. In the last row
  // a loop runs from A to B, which Clip::validate refuses.
  const std::vector<Case> cases = {
      {"nothing to hold", cache({}, {}), complete(true)},
      {"no loop to start from", cache(no_loop, {}), complete(true)},
      {"all held", cache(two_poses(), {"T2", "LB", "T1", "LA", "other"}), complete(true)},
      {"start loop alone", cache(two_poses(), {"LA"}), complete(false)},
      {"case matters", cache(two_poses(), {"la", "lb", "t1", "t2"}), complete(false)},
      {"what a plan can hold is enough", cache(with_unreachable_loop(), {"LA", "LB", "T1", "T2"}),
       complete(true)},
      {"but all of it", cache(with_unreachable_loop(), {"LA", "LB", "T1"}), complete(false)},
      {"4,096 clips and ids", cache(most, most_ids), complete(false)},
      {"4,097 clips", cache(too_many, {}), invalid},
      {"4,097 ids", cache(two_poses(), too_many_ids), invalid},
      {"a loop between two poses", cache({Clip{"L", "A", "B", "loop", 0, 0, {}}}, {}), invalid},
  };
  for (const Case& c : cases) EXPECT_EQ(call(c.request), c.reply) << c.name;
}

TEST(CompanionCall, TriesCacheThenTimingThenReduce) {
  const std::string timing_member =
      R"("timing":{"entropy":0,"elapsed_ms":0,"attempt":0,"server_min_ms":0})";
  // All three shapes are present and readable, so the reply shows that the cache shape wins.
  EXPECT_EQ(call(R"({"working_set":[],"ready":[],)" + timing_member +
                 R"(,"state":{},"generation":0,"event":{"kind":"revoke"}})"),
            complete(true));
  // The clip has nothing but an id, so the cache shape does not read and the timing answers, with
  // no error for the bad clip.
  EXPECT_EQ(call(R"({"working_set":[{"video_id":"v"}],"ready":[],)" + timing_member + "}"),
            kTimingReply);
  // A null timing does not read either, which leaves the reduce shape; revoking moves the
  // generation from 0 to 1.
  EXPECT_EQ(call(R"({"timing":null,"state":{},"generation":0,"event":{"kind":"revoke"}})"),
            R"({"value":{"prepare":[],"safe_start":null,"state":{"active":null,"clips":[],)"
            R"("complete":false,"failed":[],"generation":1,"next_offset":0,"planned":[],)"
            R"("ready":[],"target":null}},"version":1})");
}

// A catalog of `poses` poses, each with a few loops of random weight and
// sound, and random transitions between them; every clip valid, ids unique.
std::vector<Clip> random_catalog(uint64_t seed, size_t poses, size_t size) {
  // The standard fixes this engine's output, and plain remainders are used instead of library
  // distributions, so a seed gives the same catalog on any platform. The number of poses must not
  // be 0, since it is a divisor.
  std::mt19937_64 random(seed);
  std::vector<Clip> clips;
  // Counts attempts, not clips: a dropped transition uses up its number, so ids may have gaps but
  // never repeat.
  for (size_t i = 0; clips.size() < size; ++i) {
    const std::string from = "pose" + std::to_string(random() % poses);
    const std::string id = "clip" + std::to_string(i);
    if (random() % 4 == 0) {
      companion_core::sound::Sound sound;
      if (random() % 5 == 0) sound.event_kind = "barking";
      clips.push_back(loop(id, from, static_cast<int32_t>(random() % 7) - 3, sound));
    } else {
      const std::string to = "pose" + std::to_string(random() % poses);
      // A transition back to its own pose would fail Clip::validate, so it is skipped and the loop
      // draws again.
      if (to != from) clips.push_back(transition(id, from, to));
    }
  }
  return clips;
}

TEST(CompanionCall, AnswersAlikeOnEightThreads) {
  const std::string identity =
      R"({"account_id":1,"character_id":2,"figure_id":3,"content_environment":"test",)"
      R"("scene_key":"home","revision":"r"})";
  std::vector<std::string> requests = {kTiming};
  // Each seed adds a cache question and then a page event, which puts them at odd and even
  // positions after the timing request, 13 requests in all. Catalogs grow from 40 clips over 7
  // poses to 240 clips over 27.
  for (uint64_t seed = 1; seed <= 6; ++seed) {
    const std::vector<Clip> catalog = random_catalog(seed, 3 + seed * 4, 40 * seed);
    requests.push_back(cache(catalog, {catalog[0].video_id, catalog[3].video_id}));
    requests.push_back(R"({"state":{"generation":1,"target":)" + identity +
                       R"(},"generation":1,"event":{"kind":"page","identity":)" + identity +
                       R"(,"offset":0,"next_offset":256,"has_more":false,"clips":)" +
                       clips_json(catalog) + "}}");
  }
  std::vector<std::string> expected;
  for (const std::string& request : requests) expected.push_back(call(request));

  constexpr int kThreads = 8;
  std::vector<int> mismatches(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 10; ++round) {
        for (size_t i = 0; i < requests.size(); ++i) {
          // Each thread starts one request further on, so different shapes are answered at the
          // same time.
          const size_t at = (i + t) % requests.size();
          if (call(requests[at]) != expected[at]) ++mismatches[t];
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(mismatches, std::vector<int>(kThreads, 0));
  // Makes sure that the compared replies were successes, since identical errors would match too.
  // The page prefix ends inside the first id, so it also requires something to prepare.
  for (size_t i = 1; i < expected.size(); i += 2) {
    EXPECT_TRUE(expected[i].starts_with(R"({"value":{"complete":)")) << expected[i];
    EXPECT_TRUE(expected[i + 1].starts_with(R"({"value":{"prepare":[")")) << expected[i + 1];
  }
}

}  // namespace
}  // namespace desktop_app::companion
