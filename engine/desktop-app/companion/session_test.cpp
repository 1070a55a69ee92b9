/*
 * Runs the session reducer from the outside, one JSON request at a time. Each table row gives a
 * stored state, the caller's generation and an event; these are joined into a request for call(),
 * and the reply must match byte for byte. A success carries the new state along with the ids to
 * prepare and the loop to start with, and a failure carries only an error code. Placeholders keep
 * the rows short and are expanded in both request and reply.
 */
#include "desktop-app/companion/session.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "desktop-app/companion/call.h"

namespace desktop_app::companion {
namespace {

// Placeholders of the table below: identities as sent (<I>, <J> another pet
// of the same account, <K> another account, <E> the same pet in the test
// environment, <BAD> an invalid scene) and as written (<WI>, <WJ>, <WK>,
// <WE>); the two-pose catalog as sent (<CATALOG>, or its
// two loops <HALF>) and as written (<CLIPS>, <HALF_CLIPS>).
std::string expand(std::string text) {
  // Members are in the order a client might send them, not sorted. The figure and revision are the
  // same throughout, so two identities differ only by the arguments given.
  auto identity = [](int account, int character, const char* scene,
                     const char* environment = "production") {
    return R"({"account_id":)" + std::to_string(account) + R"(,"character_id":)" +
           std::to_string(character) + R"(,"figure_id":3,"content_environment":")" + environment +
           R"(","scene_key":")" + scene + R"(","revision":"r1"})";
  };
  // The same identity as the writer puts it, with sorted keys. The scene is always "home" because
  // the invalid one is refused and so is never written.
  auto written = [](int account, int character, const char* environment = "production") {
    return R"({"account_id":)" + std::to_string(account) + R"(,"character_id":)" +
           std::to_string(character) + R"(,"content_environment":")" + environment +
           R"(","figure_id":3,"revision":"r1","scene_key":"home"})";
  };
  // The catalog sent has no sound at all, but a written clip always includes this default object.
  const std::string sound = R"("sound":{"event_kind":"","has_sound":null,"segments":[]})";
  // Plays are fixed at 1 to match the last value of each clip in the arrays sent below.
  auto clip = [&](const char* id, const char* from, const char* to, const char* kind, int weight) {
    return R"({"base_weight":)" + std::to_string(weight) + R"(,"end_pose":")" + to +
           R"(","kind":")" + kind + R"(","max_consecutive_plays":1,)" + sound +
           R"(,"start_pose":")" + from + R"(","video_id":")" + id + R"("})";
  };
  // Ids, poses, kinds and weights repeat those in the sent catalog, so a change to one must be
  // made in the other as well.
  const std::string loops = clip("LA", "A", "A", "loop", 5) + "," + clip("LB", "B", "B", "loop", 3);
  const std::string moves =
      clip("T1", "A", "B", "transition", 0) + "," + clip("T2", "B", "A", "transition", 0);
  // Both angle brackets are part of the word, so <I> is not found inside <WI>, nor <CLIPS> inside
  // <HALF_CLIPS>. No replacement contains a placeholder, so the order in which the map is walked
  // does not matter.
  const std::map<std::string, std::string> words = {
      {"<I>", identity(1, 2, "home")},
      {"<J>", identity(1, 5, "home")},
      {"<K>", identity(9, 2, "home")},
      {"<E>", identity(1, 2, "home", "test")},
      {"<BAD>", identity(1, 2, "house")},
      {"<WI>", written(1, 2)},
      {"<WJ>", written(1, 5)},
      {"<WK>", written(9, 2)},
      {"<WE>", written(1, 2, "test")},
      {"<CATALOG>", R"([["LA","A","A","loop",5,1],["LB","B","B","loop",3,1],)"
                    R"(["T1","A","B","transition",0,1],["T2","B","A","transition",0,1]])"},
      {"<HALF>", R"([["LA","A","A","loop",5,1],["LB","B","B","loop",3,1]])"},
      {"<CLIPS>", "[" + loops + "," + moves + "]"},
      {"<HALF_CLIPS>", "[" + loops + "]"},
  };
  for (const auto& [word, replacement] : words) {
    // Replaces each occurrence, not just the first. The search resumes after the inserted text, so
    // it does not scan its own output.
    for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at)) {
      text.replace(at, word.size(), replacement);
      at += replacement.size();
    }
  }
  return text;
}

// The catalog is in and nothing is prepared yet.
constexpr const char* kPrepared =
    R"({"generation":4,"target":<I>,"clips":<CATALOG>,"complete":true,"next_offset":4,)"
    R"("planned":["LA","T1","T2","LB"])";

// kPrepared is left without its closing brace so that members can be added here. The extra text
// must start with a comma and must not repeat a key already present, because a session with a
// known key given twice is refused.
std::string prepared(const std::string& more = "") { return kPrepared + more + "}"; }

// The reply for the prepared session with the given lists, active identity
// and first ids; `prepare` and `safe_start` as written.
std::string prepared_reply(const std::string& prepare, const std::string& safe_start,
                           const std::string& ready = "[]", const std::string& failed = "[]",
                           const std::string& planned = R"(["LA","T1","T2","LB"])",
                           const std::string& active = "null") {
  // Keys are in sorted order at each level, as the writers emit them. The arguments are pasted in
  // as JSON, so an id needs its own quotes and an absent value is the bare word null.
  return R"({"value":{"prepare":)" + prepare + R"(,"safe_start":)" + safe_start +
         R"(,"state":{"active":)" + active + R"(,"clips":<CLIPS>,"complete":true,"failed":)" +
         failed + R"(,"generation":4,"next_offset":4,"planned":)" + planned + R"(,"ready":)" +
         ready + R"(,"target":<WI>}},"version":1})";
}

// What remains after a reset: the generation survives and all else is back to its default,
// including the target.
std::string empty_reply(uint64_t generation) {
  return R"({"value":{"prepare":[],"safe_start":null,"state":{"active":null,"clips":[],)"
         R"("complete":false,"failed":[],"generation":)" +
         std::to_string(generation) +
         R"(,"next_offset":0,"planned":[],"ready":[],"target":null}},"version":1})";
}

// No state is returned with an error, in keeping with the rule that a session must be dropped once
// an event fails.
std::string error(const char* code) {
  return R"({"error":")" + std::string(code) + R"(","version":1})";
}

struct Step {
  const char* name;
  std::string state;
  // Sent beside the state, which has a generation of its own. The two differ in the rows about
  // older and newer events.
  uint64_t generation;
  std::string event;
  std::string reply;
};

// Ignored events and refused ones look different in the rows. An event that is stale, early or for
// another pet gets a full reply with the state unchanged, while a malformed page, an unknown
// cached id or an invalid target gets an error.
TEST(CompanionSessionReducer, AnswersEachEventWithExactBytes) {
  // The id "x" is in no catalog here and serves as a marker: if it is still planned afterwards,
  // the event did not touch the plan. It is not offered for preparation, because the catalog is
  // incomplete.
  const std::string paging = R"({"generation":4,"target":<I>,"planned":["x"]})";
  // Clips are passed as JSON text or a placeholder. Offsets and the clip count are independent, so
  // a row can make them disagree.
  auto page = [](int offset, int next, bool more, const std::string& clips) {
    return R"({"kind":"page","identity":<I>,"offset":)" + std::to_string(offset) +
           R"(,"next_offset":)" + std::to_string(next) + R"(,"has_more":)" +
           (more ? "true" : "false") + R"(,"clips":)" + clips + "}";
  };
  // The paging state unchanged, shared by the rows whose event must be ignored.
  const std::string paging_reply =
      R"({"value":{"prepare":[],"safe_start":null,"state":{"active":null,"clips":[],)"
      R"("complete":false,"failed":[],"generation":4,"next_offset":0,"planned":["x"],)"
      R"("ready":[],"target":<WI>}},"version":1})";
  // Page rows probe one bound each where they can: 0 to 257 stays below the last offset but spans
  // more than 256. The page with LA twice also has two clips for one offset, and its error shows
  // that bounds are checked first. When LB fails, T1 and T2 lead nowhere useful, so the plan
  // shrinks to LA. When LA fails it stays in the ready list, but safe_start skips it and becomes
  // null, and LB is left to prepare. In the last row the newer generation clears the target, so
  // the ready event finds nothing to match.
  const std::vector<Step> steps = {
      // target
      {"target on an empty session", "{}", 0, R"({"kind":"target","identity":<I>})",
       R"({"value":{"prepare":[],"safe_start":null,"state":{"active":null,"clips":[],)"
       R"("complete":false,"failed":[],"generation":0,"next_offset":0,"planned":[],)"
       R"("ready":[],"target":<WI>}},"version":1})"},
      {"invalid target", "{}", 0, R"({"kind":"target","identity":<BAD>})",
       error("invalid_content_identity")},
      {"the same target changes nothing", prepared(R"(,"ready":["LA"])"), 4,
       R"({"kind":"target","identity":<I>})",
       prepared_reply(R"(["T1","T2"])", R"("LA")", R"(["LA"])")},
      {"a new pet of the same account keeps the active identity",
       prepared(R"(,"active":<I>,"ready":["LA"])"), 4, R"({"kind":"target","identity":<J>})",
       R"({"value":{"prepare":[],"safe_start":null,"state":{"active":<WI>,"clips":[],)"
       R"("complete":false,"failed":[],"generation":4,"next_offset":0,"planned":[],)"
       R"("ready":[],"target":<WJ>}},"version":1})"},
      {"another account clears the active identity", prepared(R"(,"active":<I>)"), 4,
       R"({"kind":"target","identity":<K>})",
       R"({"value":{"prepare":[],"safe_start":null,"state":{"active":null,"clips":[],)"
       R"("complete":false,"failed":[],"generation":4,"next_offset":0,"planned":[],)"
       R"("ready":[],"target":<WK>}},"version":1})"},
      {"another environment clears the active identity", prepared(R"(,"active":<I>)"), 4,
       R"({"kind":"target","identity":<E>})",
       R"({"value":{"prepare":[],"safe_start":null,"state":{"active":null,"clips":[],)"
       R"("complete":false,"failed":[],"generation":4,"next_offset":0,"planned":[],)"
       R"("ready":[],"target":<WE>}},"version":1})"},
      // page
      {"the last page plans the working set", paging, 4, page(0, 4, false, "<CATALOG>"),
       R"({"value":{"prepare":["LA","T1"],"safe_start":null,"state":{"active":null,)"
       R"("clips":<CLIPS>,"complete":true,"failed":[],"generation":4,"next_offset":4,)"
       R"("planned":["LA","T1","T2","LB"],"ready":[],"target":<WI>}},"version":1})"},
      {"a page with more to come leaves the plan", paging, 4, page(0, 5, true, "<HALF>"),
       R"({"value":{"prepare":[],"safe_start":null,"state":{"active":null,)"
       R"("clips":<HALF_CLIPS>,"complete":false,"failed":[],"generation":4,"next_offset":5,)"
       R"("planned":["x"],"ready":[],"target":<WI>}},"version":1})"},
      {"an empty last page completes an empty catalog", paging, 4, page(0, 0, false, "[]"),
       R"({"value":{"prepare":[],"safe_start":null,"state":{"active":null,"clips":[],)"
       R"("complete":true,"failed":[],"generation":4,"next_offset":0,"planned":[],)"
       R"("ready":[],"target":<WI>}},"version":1})"},
      {"a page at another offset is ignored", paging, 4, page(1, 5, false, "<HALF>"), paging_reply},
      {"a page for another pet is ignored", paging, 4,
       R"({"kind":"page","identity":<J>,"offset":0,"next_offset":1,"has_more":false,)"
       R"("clips":[]})",
       paging_reply},
      {"more clips than the offsets allow", paging, 4, page(0, 1, false, "<HALF>"),
       error("invalid_catalog_page")},
      {"bounds are checked before clips", paging, 4,
       page(0, 1, false, R"([["LA","A","A","loop",5,1],["LA","A","A","loop",5,1]])"),
       error("invalid_catalog_page")},
      {"an empty page that promises more", paging, 4, page(0, 0, true, "[]"),
       error("invalid_catalog_page")},
      {"a page past the catalog's end", paging, 4, page(0, 4097, false, "[]"),
       error("invalid_catalog_page")},
      {"a page spanning more than 256", paging, 4, page(0, 257, true, "[]"),
       error("invalid_catalog_page")},
      {"an id twice in one page", paging, 4,
       page(0, 2, true, R"([["LA","A","A","loop",5,1],["LA","B","B","loop",3,1]])"),
       error("invalid_catalog_clip")},
      {"an id of an earlier page",
       R"({"generation":4,"target":<I>,"clips":[["LA","A","A","loop",5,1]],"next_offset":1})", 4,
       page(1, 2, true, R"([["LA","B","B","loop",3,1]])"), error("invalid_catalog_clip")},
      {"a loop between two poses", paging, 4, page(0, 1, true, R"([["L","A","B","loop",5,1]])"),
       error("invalid_catalog_clip")},
      // resume
      {"cached content replans around it", prepared(), 4,
       R"({"kind":"resume","identity":<I>,"ready":["LA"]})",
       prepared_reply(R"(["T1","T2"])", R"("LA")", R"(["LA"])")},
      {"an unknown cached id", prepared(), 4,
       R"({"kind":"resume","identity":<I>,"ready":["LA","nope"]})", error("invalid_cached_graph")},
      {"resume while paging is ignored", paging, 4,
       R"({"kind":"resume","identity":<I>,"ready":["nope"]})", paging_reply},
      // ready
      {"a prepared clip", prepared(), 4, R"({"kind":"ready","identity":<I>,"video_id":"T1"})",
       prepared_reply(R"(["LA","T2"])", "null", R"(["T1"])")},
      {"a prepared loop twice", prepared(R"(,"ready":["LA"])"), 4,
       R"({"kind":"ready","identity":<I>,"video_id":"LA"})",
       prepared_reply(R"(["T1","T2"])", R"("LA")", R"(["LA"])")},
      {"a clip the catalog lacks is ignored", prepared(), 4,
       R"({"kind":"ready","identity":<I>,"video_id":"la"})",
       prepared_reply(R"(["LA","T1"])", "null")},
      // failed
      {"a failed loop drops what only led to it", prepared(), 4,
       R"({"kind":"failed","identity":<I>,"video_id":"LB"})",
       prepared_reply(R"(["LA"])", "null", "[]", R"(["LB"])", R"(["LA"])")},
      {"a failure reported twice", prepared(R"(,"failed":["T1"])"), 4,
       R"({"kind":"failed","identity":<I>,"video_id":"T1"})",
       prepared_reply(R"(["LA","T2"])", "null", "[]", R"(["T1"])")},
      {"a failed start loop hands the start to what remains", prepared(R"(,"ready":["LA"])"), 4,
       R"({"kind":"failed","identity":<I>,"video_id":"LA"})",
       prepared_reply(R"(["LB"])", "null", R"(["LA"])", R"(["LA"])", R"(["LB"])")},
      // presented
      {"presented once a loop is ready", prepared(R"(,"ready":["LA"])"), 4,
       R"({"kind":"presented","identity":<I>})",
       prepared_reply(R"(["T1","T2"])", R"("LA")", R"(["LA"])", "[]", R"(["LA","T1","T2","LB"])",
                      "<WI>")},
      {"presented with only a transition ready", prepared(R"(,"ready":["T1"])"), 4,
       R"({"kind":"presented","identity":<I>})",
       prepared_reply(R"(["LA","T2"])", "null", R"(["T1"])")},
      // revoke and generations
      {"revoke empties the session at the next generation", prepared(), 4, R"({"kind":"revoke"})",
       empty_reply(5)},
      {"revoke at the last generation", R"({"generation":18446744073709551615})",
       18446744073709551615u, R"({"kind":"revoke"})", error("generation_overflow")},
      {"an older generation is ignored, revoke too", prepared(), 3, R"({"kind":"revoke"})",
       prepared_reply(R"(["LA","T1"])", "null")},
      {"a newer generation empties the session first", prepared(), 9,
       R"({"kind":"ready","identity":<I>,"video_id":"LA"})", empty_reply(9)},
  };
  for (const Step& step : steps) {
    // The request is built in full before it is expanded, so placeholders work in the state and
    // the event alike. The generation goes in as bare digits, which keeps the largest uint64
    // exact.
    const std::string request =
        expand(R"({"state":)" + step.state + R"(,"generation":)" + std::to_string(step.generation) +
               R"(,"event":)" + step.event + "}");
    // Comparing text rather than parsed values makes key order and number format part of the
    // check. The step's name tells which row failed, and the remaining rows still run.
    EXPECT_EQ(call(request), expand(step.reply)) << step.name;
  }
}

}  // namespace
}  // namespace desktop_app::companion
