/*
 * Checks the streaming scanner against a second implementation that parses the text into a tree
 * and walks it. outcome() reduces either side to one string, so a summary, no summary and a parse
 * error can all be compared by plain equality. The table pins chosen cases both to a written
 * outcome and to the tree's; the second test compares the two readers on thousands of mutated
 * segments. A change to what counts as a segment has to be made in scanSegment() and
 * summaryOfTree() alike.
 */
#include "analytics-core/segment_scanner.h"

#include <gtest/gtest.h>

#include <random>

#include "platform/json/decoding.h"

namespace analytics {
namespace {

using platform::json::Json;
using platform::json::ParseError;

// The same summary from a parsed tree: the reference.
std::optional<SegmentSummary> summaryOfTree(const Json& value) {
  if (!value.is_array() || value.empty()) return std::nullopt;
  std::optional<double> oldest;
  for (const auto& item : value) {
    if (!item.is_object()) return std::nullopt;
    auto events = item.find("events");
    if (events == item.end() || !events->is_array() || events->empty()) return std::nullopt;
    const auto& first = (*events)[0];
    if (!first.is_object()) return std::nullopt;
    auto time = first.find("local_time_ms");
    if (time == first.end() || !time->is_number()) return std::nullopt;
    double ms = time->get<double>();
    oldest = oldest ? std::min(*oldest, ms) : ms;
  }
  // The array isn't empty and each item either set a time or returned, so there is a value here.
  return SegmentSummary{static_cast<int64_t>(value.size()), *oldest};
}

// What each reader makes of `text`: a summary, none, or "error".
std::string outcome(const std::function<std::optional<SegmentSummary>()>& read) {
  try {
    auto summary = read();
    if (!summary) return "none";
    // std::to_string prints six decimals: 7.5 becomes 7.500000, and times that differ only beyond
    // that compare equal.
    return std::to_string(summary->count) + "@" + std::to_string(summary->oldestTimeMs);
  } catch (const ParseError&) {
    // Only ParseError counts as a refusal; another exception type leaves this helper and fails the
    // test.
    return "error";
  }
}

std::string reference(const std::string& text) {
  return outcome([&] { return summaryOfTree(platform::json::parse(text)); });
}

std::string scanned(const std::string& text) {
  return outcome([&] { return scanSegment(text); });
}

TEST(SegmentScannerTest, Table) {
  std::string deep(128, '['), deeper(129, '[');
  // In the second row the nested time of 1 is ignored because it lies deeper than the first
  // event's own keys; the items' times are 7.5 and -2000, and the smaller wins. Rows whose
  // expectation calls reference() only demand agreement, whatever the general reader decides.
  const std::vector<std::pair<std::string, std::string>> rows = {
      {R"([{"events":[{"local_time_ms":5}]}])", "1@5.000000"},
      {R"( [ {"events" : [ {"x":[1,{"local_time_ms":1}], "local_time_ms" : 7.5} , 3 ] } ,)"
       R"( {"a":{"events":[]},"events":[{"local_time_ms":-2e3}]} ] )",
       "2@-2000.000000"},
      {R"([{"events":[{"local_time_ms":"5"}]}])", "none"},
      {R"([{"events":[1,{"local_time_ms":5}]}])", "none"},
      {R"([{"events":[]}])", "none"},
      {R"([{"events":{"local_time_ms":5}}])", "none"},
      {R"([{"events":[{"local_time_ms":5}]},[]])", "none"},
      {R"([{"events":[{"local_time_ms":5}]},1])", "none"},
      {R"([])", "none"},
      {R"({})", "none"},
      {R"("text")", "none"},
      {R"([{"ev\u0065nts":[{"local_\u0074ime_ms":9}]}])", "1@9.000000"},
      {R"([{"events":[{"local_time_ms":1}],"events":[{"local_time_ms":2}]}])", "1@2.000000"},
      {R"([{"events":[{"local_time_ms":1}],"events":[]}])", "none"},
      {R"([{"events":[{"local_time_ms":5}]}] x)", "error"},
      {R"([{"events":[{"local_time_ms":05}]}])", "error"},
      {R"([{"events":[{"local_time_ms":5.}]}])", "error"},
      {R"([{"a":"\ud800"}])", "error"},
      {R"([{"a":"\ud83d\ude00"}])", "none"},
      {"[{\"a\":\"\xC0\xAF\"}]", "error"},
      {"[{\"a\":\"\xED\xA0\x80\"}]", "error"},
      {"[{\"a\":\"\x01\"}]", "error"},
      {"[{\"a\":\"\xF0\x9F\x98\x80\"}]", "none"},
      {R"([1,])", "error"},
      {R"([{"events":[{"local_time_ms":1e400}]}])",
       reference(R"([{"events":[{"local_time_ms":1e400}]}])")},
      {deep + std::string(128, ']'), reference(deep + std::string(128, ']'))},
      {deeper + std::string(129, ']'), "error"},
      {"", "error"},
  };
  for (const auto& [text, expected] : rows) {
    EXPECT_EQ(scanned(text), expected) << text.substr(0, 80);
    // Also holds the written expectation to the general reader, so a row can't enshrine a rule
    // that only the scanner follows.
    EXPECT_EQ(scanned(text), reference(text)) << text.substr(0, 80);
  }
}

// Random damage to a valid segment: the scanner and the general reader
// must agree on every input.
TEST(SegmentScannerTest, AgreesWithTheGeneralReaderOnDamagedSegments) {
  const std::string valid =
      R"([{"events":[{"event":"opened","local_time_ms":1700000000123,"params":"{\"a\":1.5e2}"}],)"
      R"("header":{"app_id":7,"custom":{"ok":true,"none":null}},"user":{"id":"\u00e9\n"}},)"
      R"({"events":[{"local_time_ms":-0.5E+3}],"x":[[],{}],"y":"caf)"
      "\xC3\xA9"
      R"("}])";
  // Mostly characters with a meaning in JSON, plus a lone UTF-8 continuation byte and three lead
  // bytes, so that edits often hit the grammar and the encoding checks.
  const std::string alphabet = "[]{}\",:\\-+.eE0123456789 tfnulrsaxu\x80\xC3\xE0\xF0";
  // The fixed seed makes each run produce the same edits, so a failure can be repeated.
  std::mt19937 random(7);
  int agreedValid = 0;
  for (int round = 0; round < 10000; ++round) {
    std::string text = valid;
    int edits = 1 + static_cast<int>(random() % 3);
    for (int e = 0; e < edits; ++e) {
      // May equal the size, which lets an insertion append; erasing and replacing need an existing
      // byte and skip that position.
      size_t at = random() % (text.size() + 1);
      char c = alphabet[random() % alphabet.size()];
      switch (random() % 3) {
        case 0:
          text.insert(at, 1, c);
          break;
        case 1:
          if (at < text.size()) text.erase(at, 1);
          break;
        default:
          if (at < text.size()) text[at] = c;
          break;
      }
    }
    auto expected = reference(text);
    ASSERT_EQ(scanned(text), expected) << text;
    // Counts "none" as well as summaries. Without the check after the loop the test could pass on
    // errors alone.
    agreedValid += expected != "error";
  }
  EXPECT_GT(agreedValid, 100) << "the damage left enough valid documents to compare";
}

}  // namespace
}  // namespace analytics
