// The persistent, bounded store of analytics items waiting for the
// collector: small immutable JSON files (segments) in one private folder,
// kept within a retention window and limits of bytes, events and files by
// deleting the oldest first. A segment is written under a hidden temporary
// name and renamed into place, so a process killed at any instant leaves
// either the whole segment or none; recovery at the next start lists the
// valid segments again and deletes damaged ones and killed writes' leftovers.
//
// When the folder is read-only or full, a segment that cannot be written is
// kept in memory under the same limits until it is delivered, and a segment
// whose file cannot be deleted is forgotten all the same; its file is
// deleted again at the owner's next write, send or close, so that a folder
// writable again within the run loses it before a next start could send it
// again. Nothing in a folder that takes no changes can record a delivery:
// its owner leaves the segments on disk until the folder takes changes
// (canDeleteFiles()), in this run or a later one. Whether it does is learned
// from a write, never from the volume's flags or access rights: a volume
// turned read-only by a file-system error still claims to be writable.
//
// Not thread-safe: its one owner (the DataFinder provider) calls it from one
// serial queue. The file interface must outlive the outbox.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "analytics-core/outbox_files.h"

namespace analytics {

class AnalyticsOutbox {
 public:
  using WallTime = std::chrono::system_clock::time_point;
  // Milliseconds since 1970 (fractions kept): an item's event time.
  using EventTime = std::chrono::duration<double, std::milli>;

  struct Segment {
    std::filesystem::path url;
    int64_t bytes = 0;
    int64_t count = 0;
    // The oldest event of the file.
    EventTime created{};
    // The text of a segment the folder could not take, kept in memory
    // instead of a file at `url`; null for a segment on disk.
    std::shared_ptr<const std::string> held;
  };

  static constexpr int64_t kDefaultMaxBytes = 8388608;
  static constexpr int64_t kDefaultMaxEvents = 2048;
  static constexpr int64_t kDefaultMaxSegments = 256;
  static constexpr int64_t kMaxSegmentBytes = 262144;
  static constexpr int64_t kMaxSegmentItems = 20;
  static constexpr std::chrono::seconds kTTL{518400};
  static constexpr std::chrono::seconds kLookAhead{86400};

  // Creates the folder when needed and recovers the segments found there;
  // a folder that cannot be made on a read-only or full volume leaves the
  // outbox in memory for its whole life. Throws the file system's other
  // std::system_error.
  AnalyticsOutbox(std::filesystem::path directory, OutboxFiles& files, WallTime now,
                  int64_t maxBytes = kDefaultMaxBytes, int64_t maxEvents = kDefaultMaxEvents,
                  int64_t maxSegments = kDefaultMaxSegments);

  // Stores the items (each a JSON object's bytes) as segments of up to 20,
  // dropping without a word a chunk that is too large, malformed, outside
  // the time window or without room after pruning. Throws the JSON reader's
  // platform::json::ParseError for a chunk that is not JSON, and the file
  // system's errors; chunks written before stay.
  void append(const std::vector<std::string>& items, WallTime now,
              const std::set<std::filesystem::path>& protecting);
  // Deletes expired segments, then the oldest unprotected ones until the
  // reserved room fits the limits.
  void prune(WallTime now, int64_t reservingBytes, int64_t events,
             const std::set<std::filesystem::path>& protecting);
  // Deletes the segment's file when it is there and forgets the segment.
  // A file the volume will not let go (read-only or full) is remembered for
  // retryDeletions(), the segment forgotten all the same; other errors throw
  // and leave the list unchanged.
  void remove(const Segment& segment);
  // Deletes again the files of forgotten segments the volume would not let
  // go. Never throws: a file that still cannot be deleted stays remembered
  // for the next call, and the next start.
  void retryDeletions();
  // Forgets the segment without touching its file.
  void forget(const Segment& segment);
  // Whether the files of listed segments can be deleted now: a small file
  // written in the folder can be deleted again.
  bool canDeleteFiles();
  // The segment's text: from memory, or read from its file (throws the file
  // system's std::system_error).
  std::string text(const Segment& segment) const;

  const std::vector<Segment>& segments() const { return segments_; }
  const std::filesystem::path& directory() const { return directory_; }
  int64_t eventCount() const;
  int64_t byteCount() const;

  // What a segment's text holds: its number of items and the oldest
  // "local_time_ms" among them. None when it is not an array of 1 to 20
  // objects that all have an event time. Throws
  // platform::json::ParseError when the text is not JSON.
  struct Contents {
    int64_t count = 0;
    EventTime created{};
  };
  static std::optional<Contents> contents(std::string_view text);

  // Whether `name` is the temporary name of a segment being written.
  static bool isTemporaryName(const std::string& name);
  // Whether a file system error means the volume is read-only or out of
  // space or quota.
  static bool isStorageRefusal(const std::system_error& error);

 private:
  void recover(WallTime now);
  bool keepsAtRecovery(const OutboxFiles::Entry& entry);
  void writeSegment(const std::string& text, int64_t count, EventTime created);
  // Writes the segment's file; false when the volume is read-only or full.
  bool writeFile(const std::filesystem::path& target, const std::string& text);
  std::filesystem::path temporaryFor(const std::filesystem::path& target) const;
  // Deletes a file; false when the volume refuses (read-only or full) and
  // the file stays.
  bool deleteFile(const std::filesystem::path& path);
  void insert(Segment segment);
  void sortSegments();

  std::vector<Segment> segments_;
  std::filesystem::path directory_;
  OutboxFiles& files_;
  int64_t maxBytes_;
  int64_t maxEvents_;
  int64_t maxSegments_;
  // The folder could not be made: every segment stays in memory.
  bool inMemory_ = false;
  // Files of forgotten segments the volume would not let go.
  std::vector<std::filesystem::path> undeleted_;
};

}  // namespace analytics
