// Latency of the companion planner call for the last catalog page of a
// 4,096-clip catalog (p50): the page completes the catalog, so the call reads
// the session, checks the page, plans the working set over all 4,096 clips
// and writes the session back. Beside it, the time the JSON core alone takes
// to parse and write the same request bytes. Target: at most three times the
// core's time.
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "desktop-app/companion/call.h"
#include "support/json.h"
#include "timing.h"

namespace {

namespace json = support::json;
namespace companion = desktop_app::companion;

constexpr size_t kClips = 4096;
constexpr size_t kPage = 256;
constexpr int kPoses = 64;

// One loop per pose first, then a mix of loops and transitions between
// random poses; some loops bark, some carry bark segments.
std::vector<companion::Clip> catalog() {
  std::mt19937_64 random(7);
  auto pose = [&](uint64_t n) { return "pose-" + std::to_string(n % kPoses); };
  std::vector<companion::Clip> clips;
  for (size_t i = 0; clips.size() < kClips; ++i) {
    companion::Clip clip;
    clip.video_id = "video-" + std::to_string(100000 + i);
    clip.start_pose = pose(i < kPoses ? i : random());
    clip.base_weight = static_cast<int32_t>(random() % 10);
    clip.max_consecutive_plays = 2;
    if (i < kPoses || random() % 3 == 0) {
      clip.kind = "loop";
      clip.end_pose = clip.start_pose;
      if (random() % 4 == 0) clip.sound.event_kind = "barking";
      if (random() % 8 == 0) clip.sound.segments = {{0.25, 0.75}, {1.5, 2.125}};
    } else {
      clip.kind = "transition";
      clip.end_pose = pose(random());
      if (clip.end_pose == clip.start_pose) continue;
    }
    clips.push_back(std::move(clip));
  }
  return clips;
}

void write_clips(json::Writer& out, const std::vector<companion::Clip>& clips, size_t from,
                 size_t to) {
  out.begin_array();
  for (size_t i = from; i < to; ++i) clips[i].write(out);
  out.end_array();
}

std::string request() {
  const std::vector<companion::Clip> clips = catalog();
  companion::Identity identity{42, 7, 3, "production", "home", "rev-2024"};
  const size_t held = kClips - kPage;
  json::Writer out;
  out.begin_object().key("state").begin_object();
  out.key("generation").unsigned_integer(5).key("target");
  identity.write(out);
  out.key("clips");
  write_clips(out, clips, 0, held);
  out.key("complete").boolean(false).key("next_offset").unsigned_integer(held);
  out.end_object().key("generation").unsigned_integer(5).key("event").begin_object();
  out.key("kind").string("page").key("identity");
  identity.write(out);
  out.key("offset").unsigned_integer(held).key("next_offset").unsigned_integer(kClips);
  out.key("has_more").boolean(false).key("clips");
  write_clips(out, clips, held, kClips);
  out.end_object().end_object();
  return out.take();
}

}  // namespace

int main() {
  const std::string text = request();
  const std::string reply = companion::call(text);
  if (!reply.starts_with(R"({"value":{"prepare":[")")) {
    std::fprintf(stderr, "unexpected reply: %.200s\n", reply.c_str());
    return 1;
  }
  std::printf("request %zu bytes, reply %zu bytes\n", text.size(), reply.size());
  compare_with_json_core("companion call, 4096 clips", text, companion::kMaxDepth, 31, 3.0,
                         [](const std::string& request) { return companion::call(request); });
  return 0;
}
