/*
 * Exercises the outbox against a real temporary folder, with a file layer that can be told to fail
 * one operation or to refuse changes like a read-only or full volume. Tests append, prune or
 * remove, then compare two views that may differ: the segments the outbox lists and the names on
 * disk. Opening a second outbox on the same folder plays the part of the next start. Time is
 * passed in as fixed values, so the window edges can be tested to the millisecond without waiting.
 */
#include "analytics-core/analytics_outbox.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <regex>

#include "analytics-core/outbox_test_support.h"
#include "platform/json/decoding.h"

namespace analytics {
namespace {

using namespace analytics::testing;
using Operation = FaultyFiles::Operation;

constexpr int64_t kNowMs = 1'700'000'000'000;
constexpr int64_t kDayMs = 86'400'000;
// Six days, written out rather than taken from kTTL, so a changed retention constant makes the
// edge tests fail.
constexpr int64_t kTTLMs = 518'400'000;
const WallTime kNow = wallTime(kNowMs);

class AnalyticsOutboxTest : public ::testing::Test {
 protected:
  // Two levels below the temporary folder, so opening an outbox has to create the parent as well.
  std::filesystem::path folder() const { return temporary_.path() / "infrastructure" / "outbox"; }

  // Each call builds a new outbox over the same folder and the same files_, so injected faults
  // stay in force across a simulated restart until healed or used up.
  std::unique_ptr<AnalyticsOutbox> open(int64_t maxSegments = AnalyticsOutbox::kDefaultMaxSegments,
                                        WallTime now = kNow) {
    return std::make_unique<AnalyticsOutbox>(folder(), files_, now,
                                             AnalyticsOutbox::kDefaultMaxBytes,
                                             AnalyticsOutbox::kDefaultMaxEvents, maxSegments);
  }

  std::vector<int64_t> counts(const AnalyticsOutbox& outbox) const {
    std::vector<int64_t> result;
    for (const auto& segment : outbox.segments()) result.push_back(segment.count);
    return result;
  }

  TemporaryFolder temporary_;
  FaultyFiles files_;
};

TEST_F(AnalyticsOutboxTest, AppendWritesSegmentsOfTwentyWithExactBytesNamesAndModes) {
  auto outbox = open();
  EXPECT_EQ(modeOf(folder()), 0700u);
  auto all = items(41, kNowMs - 1000);
  outbox->append(all, kNow, {});

  ASSERT_EQ(counts(*outbox), (std::vector<int64_t>{20, 20, 1}));
  const std::regex name("[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\\.json");
  // The expected text is assembled by hand from items 0 to 19, 20 to 39 and 40, which pins the
  // exact bytes, commas and brackets included, independently of joinChunk().
  std::vector<std::string> expected = {"[" + all[0], "[" + all[20], "[" + all[40] + "]"};
  for (int i = 1; i < 20; ++i) {
    expected[0] += "," + all[i];
    expected[1] += "," + all[20 + i];
  }
  expected[0] += "]";
  expected[1] += "]";
  for (size_t i = 0; i < 3; ++i) {
    const auto& segment = outbox->segments()[i];
    EXPECT_EQ(segment.url.parent_path(), folder());
    EXPECT_TRUE(std::regex_match(segment.url.filename().string(), name)) << segment.url;
    EXPECT_EQ(slurp(segment.url), expected[i]);
    EXPECT_EQ(segment.bytes, static_cast<int64_t>(expected[i].size()));
    EXPECT_EQ(modeOf(segment.url), 0600u);
  }
  EXPECT_EQ(outbox->eventCount(), 41);
  // Three names for three segments show that each temporary file was renamed rather than copied.
  EXPECT_EQ(names(folder()).size(), 3u) << "no temporary file stays";
}

// The start of the window is exclusive and its far end inclusive. In the last row the event two
// days ahead does no harm, because the chunk's oldest event is at kNowMs.
TEST_F(AnalyticsOutboxTest, AppendJudgesAChunkByItsOldestEvent) {
  struct Row {
    const char* name;
    std::vector<int64_t> times;
    bool stored;
  };
  const std::vector<Row> rows = {
      {"oldest exactly at the end of the window", {kNowMs - kTTLMs}, false},
      {"one millisecond inside the window", {kNowMs - kTTLMs + 1}, true},
      {"exactly one day ahead", {kNowMs + kDayMs}, true},
      {"beyond one day ahead", {kNowMs + kDayMs + 1}, false},
      {"a future event beside a recent one", {kNowMs + 2 * kDayMs, kNowMs}, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // A fresh folder for each row, since a segment stored by an earlier row would be recovered and
    // spoil the counts.
    std::filesystem::remove_all(folder());
    auto outbox = open();
    std::vector<std::string> chunk;
    for (auto time : row.times) chunk.push_back(item(time));
    outbox->append(chunk, kNow, {});
    EXPECT_EQ(outbox->segments().size(), row.stored ? 1u : 0u);
    EXPECT_EQ(names(folder()).size(), row.stored ? 1u : 0u);
  }
}

TEST_F(AnalyticsOutboxTest, AppendDropsMalformedChunksAndGoesOn) {
  auto outbox = open();
  auto good = items(20, kNowMs);
  std::vector<std::string> input = good;
  // The 21st item starts a second chunk, "[[1]]", so the full first chunk is stored regardless.
  input.push_back("[1]");  // not an object: the second chunk is dropped
  outbox->append(input, kNow, {});
  EXPECT_EQ(counts(*outbox), (std::vector<int64_t>{20}));

  // One item that is two objects: the file would hold more than its count.
  outbox->append({item(kNowMs) + "," + item(kNowMs)}, kNow, {});
  outbox->append({R"({"events":[]})"}, kNow, {});  // no event time
  // Brackets add two bytes, making 262,145, one over the limit.
  outbox->append({item(kNowMs, AnalyticsOutbox::kMaxSegmentBytes - 1)}, kNow, {});
  EXPECT_EQ(counts(*outbox), (std::vector<int64_t>{20}));

  // The largest segment there is: 262,144 bytes with its brackets.
  outbox->append({item(kNowMs, AnalyticsOutbox::kMaxSegmentBytes - 2)}, kNow, {});
  ASSERT_EQ(counts(*outbox), (std::vector<int64_t>{20, 1}));
  EXPECT_EQ(outbox->segments()[1].bytes, AnalyticsOutbox::kMaxSegmentBytes);
}

TEST_F(AnalyticsOutboxTest, ChunkThatIsNotJsonEndsTheAppendKeepingEarlierChunks) {
  auto outbox = open();
  auto input = items(20, kNowMs);
  // The broken item and the valid one after it share the second chunk, so both are lost when the
  // parser throws; the first chunk was already written and listed.
  input.push_back("{\"events\":");
  input.push_back(item(kNowMs));
  EXPECT_THROW(outbox->append(input, kNow, {}), platform::json::ParseError);
  EXPECT_EQ(counts(*outbox), (std::vector<int64_t>{20}));
}

TEST_F(AnalyticsOutboxTest, PruneKeepsTheWindowEdgeAndDeletesOlder) {
  auto outbox = open();
  outbox->append({item(kNowMs - 2 * kDayMs)}, kNow, {});
  outbox->append({item(kNowMs - 2 * kDayMs + 1)}, kNow, {});
  // Copied before pruning, because the url is still needed after the segment has left the list.
  auto edge = outbox->segments()[0];
  // Four days later the first is exactly at the window's end, then 1 ms past.
  outbox->prune(wallTime(kNowMs - 2 * kDayMs + kTTLMs), 0, 0, {});
  EXPECT_EQ(outbox->segments().size(), 2u);
  // The second segment is now exactly kTTL old and stays: prune() deletes only what is strictly
  // older.
  outbox->prune(wallTime(kNowMs - 2 * kDayMs + kTTLMs + 1), 0, 0, {});
  ASSERT_EQ(outbox->segments().size(), 1u);
  EXPECT_FALSE(std::filesystem::exists(edge.url));
}

TEST_F(AnalyticsOutboxTest, LimitsDeleteTheOldestUnlessProtected) {
  auto outbox = open(3);
  for (int i = 0; i < 3; ++i) outbox->append({item(kNowMs - 3 + i)}, kNow, {});
  auto oldest = outbox->segments()[0].url;
  // Three files plus one reserved exceed the limit of 3, so the segment at kNowMs - 3 goes and the
  // new one becomes the last of three.
  outbox->append({item(kNowMs)}, kNow, {});
  ASSERT_EQ(outbox->segments().size(), 3u);
  EXPECT_FALSE(std::filesystem::exists(oldest));
  EXPECT_EQ(outbox->segments()[2].created.count(), kNowMs);

  std::set<std::filesystem::path> all;
  for (const auto& segment : outbox->segments()) all.insert(segment.url);
  auto before = names(folder());
  // With every segment protected, prune() frees nothing, and the check after it drops the new
  // chunk instead of exceeding the limit.
  outbox->append({item(kNowMs + 1)}, kNow, all);
  EXPECT_EQ(outbox->segments().size(), 3u);
  EXPECT_EQ(names(folder()), before) << "nothing deleted, the chunk dropped";
}

TEST_F(AnalyticsOutboxTest, ProtectedExpiredSegmentsStayUntilReleased) {
  auto outbox = open();
  outbox->append({item(kNowMs)}, kNow, {});
  auto segment = outbox->segments()[0];
  // One millisecond past retention: the window now starts at kNowMs + 1, just after the segment's
  // event.
  auto later = wallTime(kNowMs + kTTLMs + 1);
  outbox->prune(later, 0, 0, {segment.url});
  EXPECT_EQ(outbox->segments().size(), 1u);
  outbox->prune(later, 0, 0, {});
  EXPECT_TRUE(outbox->segments().empty());
}

TEST_F(AnalyticsOutboxTest, RecoveryKeepsValidSegmentsAndDeletesTheRest) {
  std::filesystem::create_directories(folder());
  // Lies outside the outbox folder and holds a valid segment, so only the link to it, not its
  // content, can be the reason for refusing N-link.json.
  auto target = temporary_.path() / "target.json";
  writeFile(target, "[" + item(kNowMs) + "]");
  std::string big = item(kNowMs, AnalyticsOutbox::kMaxSegmentBytes - 2);
  std::string tooBig = item(kNowMs, AnalyticsOutbox::kMaxSegmentBytes - 1);
  std::string twenty = "[", twentyOne;
  for (int i = 0; i < 20; ++i) twenty += (i ? "," : "") + item(kNowMs - 50 + i);
  // Built while "twenty" still lacks its closing bracket; the extra item makes 21, one more than a
  // segment may hold.
  twentyOne = twenty + "," + item(kNowMs) + "]";
  twenty += "]";
  struct Row {
    std::string name;
    std::string bytes;  // empty: made below
    bool kept;
  };
  const std::vector<Row> rows = {
      {"A-oldest.json", "[" + item(kNowMs - 100) + "]", true},
      {"B-damaged.json", "[" + item(kNowMs), false},
      {"C-empty.json", "[]", false},
      {"D-twenty.json", twenty, true},
      {"E-twenty-one.json", twentyOne, false},
      {"F-largest.json", "[" + big + "]", true},
      {"G-too-large.json", "[" + tooBig + "]", false},
      {"H-no-time.json", R"([{"events":[{"event":"e"}]}])", false},
      {"I-expired.json", "[" + item(kNowMs - kTTLMs - 1) + "]", false},
      {"J-objects.json", "[1]", false},
      {"notes.txt", "left alone", true},
      {"K.JSON", "left alone", true},
      {"L.json.tmp", "left alone", true},
      {".0F1E2D3C-4B5A-4978-8695-A4B3C2D1E0F0.json.partial", "[" + item(kNowMs) + "]", false},
  };
  for (const auto& row : rows) writeFile(folder() / row.name, row.bytes);
  // A folder with a segment's extension is not a regular file; it must go even though it is not
  // empty.
  std::filesystem::create_directories(folder() / "M-folder.json" / "inner");
  std::filesystem::create_symlink(target, folder() / "N-link.json");

  auto outbox = open();
  std::vector<std::string> expected;
  for (const auto& row : rows) {
    if (row.kept) expected.push_back(row.name);
  }
  std::sort(expected.begin(), expected.end());
  // The folder and the link have no row in the table, so this comparison also proves that both
  // were deleted.
  EXPECT_EQ(names(folder()), expected);
  EXPECT_TRUE(std::filesystem::exists(target)) << "a link's target is never touched";

  std::vector<std::string> listed;
  for (const auto& segment : outbox->segments()) listed.push_back(segment.url.filename());
  // Ordered by oldest event: kNowMs - 100, then kNowMs - 50 from the file of twenty, then kNowMs.
  EXPECT_EQ(listed, (std::vector<std::string>{"A-oldest.json", "D-twenty.json", "F-largest.json"}));
  EXPECT_EQ(outbox->segments()[2].bytes, AnalyticsOutbox::kMaxSegmentBytes);
  EXPECT_EQ(counts(*outbox), (std::vector<int64_t>{1, 20, 1}));
}

TEST_F(AnalyticsOutboxTest, ANewOutboxListsWhatTheLastOneWroteOldestFirst) {
  auto first = open();
  first->append({item(kNowMs - 5)}, kNow, {});
  // Older than the segment before it, so the list order differs from the order of writing, and
  // recovery has to restore it from the files' content.
  first->append({item(kNowMs - 9)}, kNow, {});
  first->append(items(3, kNowMs - 7), kNow, {});
  auto second = open();
  ASSERT_EQ(second->segments().size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(second->segments()[i].url, first->segments()[i].url);
    EXPECT_EQ(second->segments()[i].count, first->segments()[i].count);
    EXPECT_EQ(second->segments()[i].bytes, first->segments()[i].bytes);
    // Exact equality holds although times are floating point, because both outboxes derive them
    // from the same bytes.
    EXPECT_EQ(second->segments()[i].created, first->segments()[i].created);
  }
}

// A failed write or rename removes the temporary file, leaving the first chunk alone. A failed
// chmod comes after the rename, so the second file already has its final name and the next start
// finds it valid.
TEST_F(AnalyticsOutboxTest, InjectedFailuresOfWriteRenameAndChmod) {
  struct Row {
    Operation operation;
    size_t filesAfter;     // on disk after the failed append
    size_t listedAfter;    // listed by this outbox
    size_t listedAtStart;  // listed by the next one
  };
  const std::vector<Row> rows = {
      {Operation::write, 1, 1, 1},
      {Operation::rename, 1, 1, 1},
      // The file is written but unlisted; the next start lists it.
      {Operation::chmod, 2, 1, 2},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(static_cast<int>(row.operation));
    std::filesystem::remove_all(folder());
    auto outbox = open();
    auto input = items(21, kNowMs);
    files_.failAt(row.operation, 2);  // the second chunk
    // The throw also shows that the injected error is no storage refusal; a refusal would have put
    // the chunk in memory and let append() return.
    EXPECT_THROW(outbox->append(input, kNow, {}), std::system_error);
    EXPECT_EQ(names(folder()).size(), row.filesAfter);
    EXPECT_EQ(outbox->segments().size(), row.listedAfter);
    files_.heal();
    EXPECT_EQ(open()->segments().size(), row.listedAtStart);
  }
}

TEST_F(AnalyticsOutboxTest, InjectedFailuresOfDelete) {
  auto outbox = open(2);
  outbox->append({item(kNowMs - 2)}, kNow, {});
  outbox->append({item(kNowMs - 1)}, kNow, {});
  // A copy, so the urls stay usable while the outbox changes its own list.
  auto before = outbox->segments();

  // Pruning for a new chunk cannot delete: the append fails, nothing changes.
  files_.failAt(Operation::remove);
  // The limit of 2 forces a deletion before the third chunk is written, so the error ends append()
  // with both old segments still listed.
  EXPECT_THROW(outbox->append({item(kNowMs)}, kNow, {}), std::system_error);
  EXPECT_EQ(outbox->segments().size(), 2u);

  // A failed removal leaves the list as it was; a file already gone is forgotten.
  files_.failAt(Operation::remove);
  // The fault has to be set again because it fails a single call; the removal further down
  // succeeds without heal().
  EXPECT_THROW(outbox->remove(before[0]), std::system_error);
  EXPECT_EQ(outbox->segments().size(), 2u);
  std::filesystem::remove(before[0].url);
  outbox->remove(before[0]);
  EXPECT_EQ(outbox->segments().size(), 1u);

  // Recovery that cannot delete a damaged file fails.
  writeFile(folder() / "damaged.json", "[");
  files_.failAt(Operation::remove);
  EXPECT_THROW(open(), std::system_error);
  EXPECT_NO_THROW(open());
}

// A read-only or full volume: new segments stay in memory within the same
// limits, the oldest going first; removing forgets a segment whose file the
// volume keeps, and a new outbox lists that file again.
TEST_F(AnalyticsOutboxTest, ARefusingVolumeKeepsSegmentsInMemoryWithinTheLimits) {
  for (int code : {EROFS, ENOSPC, EDQUOT}) {
    SCOPED_TRACE(code);
    std::filesystem::remove_all(folder());
    auto outbox = open(3);
    outbox->append({item(kNowMs - 3, 0, "on disk")}, kNow, {});
    files_.refuse(code);
    // The third of these meets the limit of 3: one segment on disk and two in memory leave no
    // room, so the one on disk, being the oldest, is forgotten.
    for (int i = 0; i < 3; ++i) outbox->append({item(kNowMs + i, 0, std::to_string(i))}, kNow, {});
    // The file went to make room although it stays on disk.
    ASSERT_EQ(outbox->segments().size(), 3u);
    for (int i = 0; i < 3; ++i) {
      EXPECT_NE(outbox->text(outbox->segments()[i]).find("\"tag\":\"" + std::to_string(i)),
                std::string::npos);
    }
    EXPECT_EQ(names(folder()).size(), 1u);
    // Iterates over a copy, because remove() erases from the list that segments() refers to.
    const auto listed = outbox->segments();
    for (const auto& segment : listed) outbox->remove(segment);
    EXPECT_TRUE(outbox->segments().empty());
    files_.heal();
    // The one file left on disk is valid and therefore listed again; the three held in memory
    // ended with their outbox.
    EXPECT_EQ(counts(*open()), std::vector<int64_t>{1});
  }

  // A folder that cannot be made on a read-only volume: memory only.
  std::filesystem::remove_all(folder());
  // Refusing before open() makes the creation of the folder itself fail, which is what switches
  // the outbox to memory for good.
  files_.refuse(EROFS);
  auto outbox = open();
  outbox->append(items(21, kNowMs), kNow, {});
  EXPECT_EQ(counts(*outbox), (std::vector<int64_t>{20, 1}));
  files_.heal();
  EXPECT_FALSE(std::filesystem::exists(folder()));
}

// Whether delivered files can go is learned from a small file written and
// deleted, not from the access rights a failed volume still shows; the
// probe leaves nothing behind, and one it could not delete goes at the next
// start.
TEST_F(AnalyticsOutboxTest, FilesCanBeDeletedWhenAProbeCanBeWrittenAndDeleted) {
  auto outbox = open();
  outbox->append({item(kNowMs)}, kNow, {});
  EXPECT_TRUE(outbox->canDeleteFiles());
  for (int code : {EROFS, ENOSPC, EDQUOT}) {
    SCOPED_TRACE(code);
    files_.refuse(code);
    // The real folder stays writable, since only calls through files_ are refused; a check of
    // access rights would give the wrong answer here.
    EXPECT_EQ(::access(folder().c_str(), W_OK), 0);
    EXPECT_FALSE(outbox->canDeleteFiles());
    files_.heal();
    EXPECT_TRUE(outbox->canDeleteFiles());
  }
  EXPECT_EQ(names(folder()).size(), 1u);

  // Here the probe is written but its deletion throws an error that is no refusal;
  // canDeleteFiles() turns that into false and the probe stays as the second file.
  files_.failAt(Operation::remove);
  EXPECT_FALSE(outbox->canDeleteFiles());
  EXPECT_EQ(names(folder()).size(), 2u);
  // Recovery recognises the probe by its temporary name and deletes it, although "[]" would not
  // make a valid segment either.
  EXPECT_EQ(counts(*open()), std::vector<int64_t>{1});
  EXPECT_EQ(names(folder()).size(), 1u);
}

TEST_F(AnalyticsOutboxTest, FolderThatCannotBeMadeFails) {
  // A regular file in place of the parent folder is an error other than read-only or full, so the
  // constructor throws instead of falling back to memory.
  writeFile(temporary_.path() / "infrastructure", "a file where the folder goes");
  EXPECT_THROW(open(), std::system_error);
}

}  // namespace
}  // namespace analytics
