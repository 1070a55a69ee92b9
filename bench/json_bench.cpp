// Throughput of our JSON reader and writer against nlohmann-json's parse and
// dump of the same bytes, in one run. The document is about 4 MiB of
// catalog-like records: nested objects and arrays, strings with escapes and
// UTF-8, integers up to 64 bits and floats. Each figure is the best of
// several runs, in MB/s of the document's size. Target: ours is not slower.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include "figure.h"
#include "support/json.h"

namespace {

namespace json = support::json;

// A floor, not an exact size: make_document checks it between clips, so the document runs over
// 4,194,304 bytes by up to one clip plus the closing brackets.
constexpr size_t kDocumentBytes = 4u << 20;
constexpr int kRuns = 15;

// A fixed pseudo-random sequence, so every run measures the same document.
class Sequence {
 public:
  uint64_t next() {
    // Each step works on the result of the one before, so changing a shift or their order yields a
    // different document.
    state_ ^= state_ << 13;
    state_ ^= state_ >> 7;
    state_ ^= state_ << 17;
    return state_;
  }
  // Gives 0 to n - 1; n must not be zero, since the remainder would then be undefined.
  uint64_t below(uint64_t n) { return next() % n; }

 private:
  // Must stay non-zero: shifts and xors of zero give zero, so next() would return 0 forever.
  uint64_t state_ = 0x9E3779B97F4A7C15ULL;
};

std::string hex_digest(Sequence& seq) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (int i = 0; i < 64; ++i) out += kHex[seq.below(16)];
  return out;
}

// Every draw advances the shared sequence, so adding, removing or reordering one changes the rest
// of this clip and all later clips.
void write_clip(json::Writer& w, Sequence& seq, uint64_t index) {
  static constexpr const char* kPoses[] = {"sit", "stand", "lie", "walk", "sleep", "play"};
  static constexpr const char* kWords[] = {
      "quiet",        "r\xC3\xA9veil",        "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E",
      "tail \"wag\"", "path\\to\\clip",       "line\nbreak",
      "tab\there",    "\xF0\x9F\x90\xB6 dog", "\xD0\xBA\xD0\xBE\xD1\x82"};
  const std::string pose = kPoses[seq.below(6)];
  w.begin_object();
  w.key("assetId").string("asset-" + std::to_string(index));
  w.key("videoId").string("clip/" + std::to_string(seq.next()));
  w.key("startPose").string(pose);
  w.key("endPose").string(kPoses[seq.below(6)]);
  w.key("kind").string(seq.below(3) == 0 ? "transition" : "loop");
  // The cast comes before the subtraction so that small draws go negative instead of wrapping: a
  // draw of 10 gives -40, and the range is -50 to 149.
  w.key("baseWeight").integer(static_cast<int64_t>(seq.below(200)) - 50);
  w.key("maxConsecutivePlays").unsigned_integer(seq.below(8));
  w.key("title");
  std::string title;
  // The bound must match the number of entries in kWords.
  for (int i = 0; i < 4; ++i) title += std::string(kWords[seq.below(9)]) + " ";
  w.string(title);
  w.key("escaped").raw(R"("caf\u00e9 \u2603 \ud83d\ude00 \/ \u001f")");
  w.key("sound").begin_object();
  w.key("has_sound").boolean(seq.below(2) == 0);
  w.key("event_kind").string("barking");
  w.key("segments").begin_array();
  // The count is drawn once, in the initialiser; zero leaves an empty array.
  for (uint64_t i = 0, n = seq.below(4); i < n; ++i) {
    const double start = static_cast<double>(seq.below(100000)) / 1000.0;
    w.begin_array().floating(start).floating(start + static_cast<double>(seq.next() % 997) / 7.0);
    w.end_array();
  }
  w.end_array().end_object();
  w.key("files").begin_array();
  for (const char* ext : {"mp4", "png", "json"}) {
    w.begin_object();
    w.key("path").string("clips/" + pose + "/" + std::to_string(index) + "." + ext);
    w.key("sha256").string(hex_digest(seq));
    // The shift is 4 to 43 bits, so the values vary in length, up to 60 bits.
    w.key("bytes").unsigned_integer(seq.next() >> (seq.below(40) + 4));
    w.end_object();
  }
  w.end_array();
  w.key("manifest").begin_object();
  w.key("schema").string("packed-alpha.v1");
  w.key("canvas").begin_object().key("width").integer(512).key("height").integer(512).end_object();
  w.key("anchor").begin_array().floating(0.5).floating(0.875).end_array();
  w.key("duration").floating(static_cast<double>(seq.below(600000)) / 1000.0 + 0.001);
  w.key("fps").floating(29.97);
  w.key("frames").begin_array();
  for (int i = 0; i < 8; ++i) w.unsigned_integer(seq.below(1u << 20));
  w.end_array();
  w.key("extra").null();
  w.end_object();
  w.end_object();
}

std::string make_document() {
  Sequence seq;
  json::Writer w;
  w.begin_object();
  w.key("schema").string("kelbo.desktop.catalog.v1");
  w.key("catalogId").string(hex_digest(seq));
  // The largest unsigned 64-bit value, which a signed 64-bit integer cannot hold.
  w.key("figureId").unsigned_integer(18446744073709551615u);
  w.key("clips").begin_array();
  for (uint64_t i = 0; w.str().size() < kDocumentBytes; ++i) write_clip(w, seq, i);
  w.end_array();
  w.end_object();
  return w.take();
}

// Best wall time of kRuns calls, in seconds.
double best_seconds(const std::function<void()>& work) {
  double best = 1e30;
  for (int i = 0; i < kRuns; ++i) {
    const auto start = std::chrono::steady_clock::now();
    work();
    // The minimum is kept because interruptions by the system only add time to a run.
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    best = std::min(best, took.count());
  }
  return best;
}

}  // namespace

int main() {
  const std::string document = make_document();
  const double megabytes = static_cast<double>(document.size()) / 1e6;

  // Collects a size from each result and is printed at the end, so the compiler cannot drop the
  // measured work as unused.
  size_t sink = 0;
  const double our_parse = best_seconds([&] {
    auto v = json::parse(document);
    if (!v.ok()) {
      std::fprintf(stderr, "our reader refused the document: %s\n", v.error().text().c_str());
      std::exit(1);
    }
    sink += v->members().size();
  });
  const double their_parse = best_seconds([&] { sink += nlohmann::json::parse(document).size(); });

  // Dereferenced without a check because the same document has parsed in the timed runs above,
  // which exit on failure. Building both trees here keeps parsing out of the write timings.
  const json::Value ours = *json::parse(document);
  const nlohmann::json theirs = nlohmann::json::parse(document);
  const double our_write = best_seconds([&] { sink += json::write(ours).size(); });
  // nlohmann's default object keeps its keys sorted, so the one dump timing serves as the baseline
  // for both write orders.
  const double our_sorted =
      best_seconds([&] { sink += json::write(ours, json::Order::Sorted).size(); });
  const double their_dump = best_seconds([&] { sink += theirs.dump().size(); });

  std::printf("document: %zu bytes (%zu clips)\n", document.size(),
              ours.find("clips")->items().size());
  // Their time over our time equals our throughput over theirs: 10 ms against their 15 ms gives
  // 1.50, so above 1 means ours is faster.
  std::printf("parse  ours %8.1f MB/s   nlohmann %8.1f MB/s   ours/theirs %.2f\n",
              megabytes / our_parse, megabytes / their_parse, their_parse / our_parse);
  std::printf("write  ours %8.1f MB/s   nlohmann %8.1f MB/s   ours/theirs %.2f\n",
              megabytes / our_write, megabytes / their_dump, their_dump / our_write);
  std::printf("sorted ours %8.1f MB/s   nlohmann %8.1f MB/s   ours/theirs %.2f\n",
              megabytes / our_sorted, megabytes / their_dump, their_dump / our_sorted);
  // These figures are times, converted from seconds to milliseconds, so here lower is better,
  // unlike the ratios above.
  print_figure("json parse, 4 MiB", our_parse * 1e3, "nlohmann parse", their_parse * 1e3, "ms");
  print_figure("json write, 4 MiB", our_write * 1e3, "nlohmann dump", their_dump * 1e3, "ms");
  print_figure("json sorted write, 4 MiB", our_sorted * 1e3, "nlohmann dump", their_dump * 1e3,
               "ms");
  std::printf("(checksum %zu)\n", sink);
  return 0;
}
