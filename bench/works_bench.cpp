// The works records: a posts reply of about 2 MiB (the REST client's cap)
// parsed with the depth check and decoded into posts, against nlohmann
// parsing the same bytes alone (target: at most 2 times as long).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "figure.h"
#include "platform/json/decoding.h"
#include "works/works_records.h"

namespace {

using platform::json::Decoder;
using platform::json::Json;

// The shape of the posts list reply's data.
struct PostsReply {
  // Either key may be absent from the reply, which leaves its field empty.
  struct Continuation {
    std::optional<bool> has_more;
    std::optional<std::string> next_cursor;
    static Continuation decode(const Decoder& decoder) {
      return {decoder.optional<bool>("has_more"), decoder.optional<std::string>("next_cursor")};
    }
  };
  std::optional<std::vector<works::WorkPost>> items;
  std::optional<Continuation> continuation;
  static PostsReply decode(const Decoder& decoder) {
    // The values are matched to the fields by position, so their order must follow the
    // declarations above: `items`, then `continuation`.
    return {decoder.optional<std::vector<works::WorkPost>>("items"),
            decoder.optional<Continuation>("continuation")};
  }
};

// Builds one post with every branch filled: a text, an image and a video with its cover. The
// numbers follow the index: each post is one second older than the one before, and post 5 has 5
// likes and 2 shares.
Json post(int i) {
  const std::string n = std::to_string(i);
  const std::string media = "https://cdn.example.com/works/" + n;
  return {
      {"id", "post-" + n},
      {"author", {{"name", "Author " + n}, {"avatar_url", media + "/avatar.png"}}},
      {"display", {{"create_time_ms", 1765000000000 - i * 1000}}},
      {"content",
       {{"elements",
         {{{"text", "A day out with the whole family, number " + n + "."}},
          {{"image", {{"url", media + "/photo.jpg"}, {"width", 4000}, {"height", 3000}}}},
          {{"video",
            {{"playback",
              {{"url", media + "/movie.mp4"},
               {"width", 1280},
               {"height", 720},
               {"duration_ms", 15000}}},
             {"cover", {{"url", media + "/cover.jpg"}, {"width", 720}, {"height", 720}}}}}}}}}},
      {"character", {{"name", "Mochi"}}},
      {"assets", {{"outfit", {{"name", "Kimono"}}}, {"toy", {{"name", "Lantern"}}}}},
      {"stats", {{"likes", i}, {"shares", i / 2}}},
  };
}

// Adds posts until the written reply has at least `bytes` bytes. Writing the whole reply is slow,
// so the size is looked at only after 1, 65, 129 and so on posts, and the result can pass the mark
// by up to 64 posts.
std::string reply(size_t bytes) {
  Json items = Json::array();
  std::string text;
  for (int i = 0;; ++i) {
    items.push_back(post(i));
    if (i % 64 == 0) {
      text = Json{{"items", items}, {"continuation", {{"has_more", true}, {"next_cursor", "c"}}}}
                 .dump();
      if (text.size() >= bytes) return text;
    }
  }
}

// What `body` creates is also destroyed inside the timing, so freeing the posts or the tree is
// part of each figure.
double elapsedMs(const std::function<void()>& body) {
  const auto start = std::chrono::steady_clock::now();
  body();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
      .count();
}

// Takes a copy because `nth_element` reorders it. The list must not be empty; of 21 times it
// returns the eleventh smallest.
double median(std::vector<double> times) {
  std::nth_element(times.begin(), times.begin() + static_cast<ptrdiff_t>(times.size() / 2),
                   times.end());
  return times[times.size() / 2];
}

}  // namespace

int main() {
  // The 64 KiB taken off leave room for the overshoot of `reply`: 64 posts of well under 1 KiB
  // each keep the text below 2 MiB.
  const std::string bytes = reply(2 * 1024 * 1024 - 64 * 1024);
  // Parsed once outside the timings, so that `decodeOnly` measures the decoding alone.
  const Json tree = Json::parse(bytes);
  constexpr int kRuns = 21;
  size_t posts = 0;
  // The figure and its baseline take turns, so that a busy machine slows
  // both alike.
  std::vector<double> records, parseOnly, checkedParse, decodeOnly;
  for (int i = 0; i < kRuns; ++i) {
    records.push_back(elapsedMs([&] {
      // Goes from text to posts in one call, which is the figure the target applies to.
      const PostsReply decoded = platform::json::decodeText<PostsReply>(bytes);
      posts = decoded.items->size();
    }));
    parseOnly.push_back(elapsedMs([&] {
      if (Json::parse(bytes).is_discarded()) std::abort();
    }));
    // This and the next timing only show how the figure divides between its two parts; they do not
    // enter the ratio.
    checkedParse.push_back(elapsedMs([&] { platform::json::parse(bytes); }));
    decodeOnly.push_back(elapsedMs([&] { platform::json::decode<PostsReply>(tree); }));
  }
  const double figure = median(records);
  const double baseline = median(parseOnly);
  std::printf("posts reply of %zu bytes, %zu posts\n", bytes.size(), posts);
  std::printf("of which: parse with the depth check %.2f ms, decoding the parsed tree %.2f ms\n",
              median(checkedParse), median(decodeOnly));
  std::printf("%-34s p50 %8.2f ms   nlohmann parse %8.2f ms   ratio %.2f (target <= 2.00)\n",
              "works posts reply decode", figure, baseline, figure / baseline);
  print_figure("works posts reply decode", figure, "nlohmann parse, same bytes", baseline, "ms");
  return 0;
}
