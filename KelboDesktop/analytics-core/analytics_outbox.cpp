/*
 * Keeps batches of analytics items as JSON array files and a list of them sorted by their oldest
 * event. Construction makes the folder, lists what it finds there and prunes; append() then cuts
 * items into chunks, checks each one, prunes to make room, writes it and inserts it by time.
 * Pruning deletes from the front, so every change to the list must keep it sorted. During an
 * append, a volume that refuses changes leads to a copy in memory or a remembered deletion, while
 * other file errors reach the caller.
 */
#include "analytics-core/analytics_outbox.h"

#include <algorithm>
#include <cerrno>
#include <numeric>

#include "analytics-core/segment_scanner.h"
#include "platform/uuid/uuid.h"

namespace analytics {

namespace {

constexpr std::string_view kTemporaryPrefix = ".";
constexpr std::string_view kTemporarySuffix = ".json.partial";
constexpr std::string_view kSegmentExtension = ".json";

AnalyticsOutbox::EventTime eventTimeOf(AnalyticsOutbox::WallTime now) {
  return std::chrono::duration_cast<AnalyticsOutbox::EventTime>(now.time_since_epoch());
}

// Joins the items as raw text without parsing them: items a and b become "[a,b]". An item that
// itself holds two objects therefore adds an extra element, which append() notices by counting
// again.
std::string joinChunk(std::vector<std::string>::const_iterator begin,
                      std::vector<std::string>::const_iterator end) {
  std::string text = "[";
  for (auto item = begin; item != end; ++item) {
    if (item != begin) text += ',';
    text += *item;
  }
  text += ']';
  return text;
}

}  // namespace

AnalyticsOutbox::AnalyticsOutbox(std::filesystem::path directory, OutboxFiles& files, WallTime now,
                                 int64_t maxBytes, int64_t maxEvents, int64_t maxSegments)
    : directory_(std::move(directory)),
      files_(files),
      maxBytes_(maxBytes),
      maxEvents_(maxEvents),
      maxSegments_(maxSegments) {
  try {
    files_.makeDirectories(directory_);
  } catch (const std::system_error& error) {
    // A refusal skips recovery as well: there is no folder to list, and writeSegment() goes
    // straight to memory from then on.
    if (!isStorageRefusal(error)) throw;
    inMemory_ = true;
    return;
  }
  recover(now);
}

bool AnalyticsOutbox::isStorageRefusal(const std::system_error& error) {
  const int code = error.code().value();
  // The category is compared too, because an error number has a meaning only within its category;
  // EROFS reported under another category does not count as a refusal.
  return error.code().category() == std::generic_category() &&
         (code == EROFS || code == ENOSPC || code == EDQUOT);
}

std::optional<AnalyticsOutbox::Contents> AnalyticsOutbox::contents(std::string_view text) {
  auto found = scanSegment(text);
  if (!found || found->count > kMaxSegmentItems) return std::nullopt;
  return Contents{found->count, EventTime(found->oldestTimeMs)};
}

bool AnalyticsOutbox::isTemporaryName(const std::string& name) {
  std::string_view text = name;
  if (!text.starts_with(kTemporaryPrefix) || !text.ends_with(kTemporarySuffix)) return false;
  // The name ".json.partial" alone passes both tests above although prefix and suffix overlap. The
  // length then wraps around, substr() yields "json.partial", and the UUID check turns it down.
  auto middle = text.substr(kTemporaryPrefix.size(),
                            text.size() - kTemporaryPrefix.size() - kTemporarySuffix.size());
  return platform::UUID::isCanonicalText(middle);
}

void AnalyticsOutbox::recover(WallTime now) {
  for (const auto& entry : files_.list(directory_)) {
    auto path = directory_ / entry.name;
    if (entry.regularFile && isTemporaryName(entry.name)) {
      // Only a write killed half-way leaves one.
      deleteFile(path);
      continue;
    }
    // The match is case-sensitive and sees just the last extension, so K.JSON and L.json.tmp are
    // left alone.
    if (path.extension() != kSegmentExtension) continue;
    if (!keepsAtRecovery(entry)) deleteFile(path);
  }
  // Sorting comes first because prune() takes the oldest from the front. Expired files were listed
  // above like valid ones and go in this prune.
  sortSegments();
  prune(now, 0, 0, {});
}

bool AnalyticsOutbox::keepsAtRecovery(const OutboxFiles::Entry& entry) {
  // Checking the listed size first means an oversized file is deleted without being read.
  if (!entry.regularFile || entry.size > static_cast<uint64_t>(kMaxSegmentBytes)) return false;
  auto path = directory_ / entry.name;
  std::optional<Contents> found;
  try {
    found = contents(files_.read(path, kMaxSegmentBytes));
  } catch (const std::exception&) {
    // Unreadable or damaged: the file goes.
    return false;
  }
  if (!found) return false;
  segments_.push_back(
      Segment{path, static_cast<int64_t>(entry.size), found->count, found->created, nullptr});
  return true;
}

void AnalyticsOutbox::append(const std::vector<std::string>& items, WallTime now,
                             const std::set<std::filesystem::path>& protecting) {
  const auto current = eventTimeOf(now);
  for (auto begin = items.begin(); begin != items.end();) {
    // 41 items give chunks of 20, 20 and 1.
    auto size = std::min<ptrdiff_t>(kMaxSegmentItems, items.end() - begin);
    auto end = begin + size;
    auto text = joinChunk(begin, end);
    // Moved on before the checks, so that each "continue" below goes to the next chunk instead of
    // looping on this one.
    begin = end;
    auto length = static_cast<int64_t>(text.size());
    if (length > kMaxSegmentBytes) continue;
    auto found = contents(text);
    // An item that is itself several objects would make the file hold more
    // than its count; such a chunk is refused as malformed.
    if (!found || found->count != size) continue;
    auto created = found->created;
    // An event exactly kTTL old is refused here, while prune() still keeps a listed segment of
    // that age; a new segment thus never starts at the very edge.
    if (created > current + kLookAhead || created <= current - kTTL) continue;
    prune(now, length, size, protecting);
    // Pruning may not have made enough room, since protected segments stay; the limits are checked
    // again before anything is written.
    if (byteCount() + length > maxBytes_ || eventCount() + size > maxEvents_ ||
        static_cast<int64_t>(segments_.size()) >= maxSegments_) {
      continue;
    }
    writeSegment(text, size, created);
  }
}

void AnalyticsOutbox::writeSegment(const std::string& text, int64_t count, EventTime created) {
  auto name = platform::UUID::random().uppercaseText() + std::string(kSegmentExtension);
  // A segment held in memory gets a url too, although no file is there: forget() and the protected
  // set identify segments by it.
  Segment segment{directory_ / name, static_cast<int64_t>(text.size()), count, created, nullptr};
  if (inMemory_ || !writeFile(segment.url, text)) {
    segment.held = std::make_shared<const std::string>(text);
  }
  // Reached only after the write succeeded or was refused; an error thrown by writeFile() leaves
  // the segment unlisted.
  insert(std::move(segment));
}

std::filesystem::path AnalyticsOutbox::temporaryFor(const std::filesystem::path& target) const {
  // "X.json" becomes ".X.json.partial" in the same folder, a form isTemporaryName() recognises
  // when X is a UUID.
  return directory_ / (std::string(kTemporaryPrefix) + target.filename().string() + ".partial");
}

bool AnalyticsOutbox::canDeleteFiles() {
  if (inMemory_) return false;
  // Named like a segment being written: a probe a killed run leaves behind
  // goes at the next recovery.
  const auto probe =
      temporaryFor(platform::UUID::random().uppercaseText() + std::string(kSegmentExtension));
  try {
    files_.write(probe, "[]");
  } catch (const std::exception&) {
    return false;
  }
  try {
    return deleteFile(probe);
  } catch (const std::exception&) {
    return false;
  }
}

bool AnalyticsOutbox::writeFile(const std::filesystem::path& target, const std::string& text) {
  const auto temporary = temporaryFor(target);
  // A half-written file goes; if it cannot, recovery deletes it at the next start.
  auto discard = [&] {
    // Swallowing this error lets the caller see the original one from the write or rename.
    try {
      files_.remove(temporary);
    } catch (const std::exception&) {
    }
  };
  try {
    files_.write(temporary, text);
    files_.rename(temporary, target);
  } catch (const std::system_error& error) {
    discard();
    if (isStorageRefusal(error)) return false;
    throw;
  } catch (...) {
    discard();
    throw;
  }
  // Created 0600 already; the mode is set again in case the file system
  // ignored it. On failure the file stays unlisted until the next start.
  files_.chmod(target, 0600);
  return true;
}

// The binary search relies on the list being sorted already. With times 5, 7 and 9 listed, a new 7
// goes between the old 7 and the 9.
void AnalyticsOutbox::insert(Segment segment) {
  // After every segment of the same time: the order stays stable.
  auto position =
      std::upper_bound(segments_.begin(), segments_.end(), segment.created,
                       [](EventTime time, const Segment& listed) { return time < listed.created; });
  segments_.insert(position, std::move(segment));
}

void AnalyticsOutbox::prune(WallTime now, int64_t reservingBytes, int64_t events,
                            const std::set<std::filesystem::path>& protecting) {
  const auto current = eventTimeOf(now);
  auto expired = [&](const Segment& segment) {
    return segment.created < current - kTTL || segment.created > current + kLookAhead;
  };
  // Totals over the segments listed at each moment, kept as they shrink.
  int64_t bytes = byteCount(), count = eventCount();
  auto files = static_cast<int64_t>(segments_.size());
  auto fits = [&] {
    // A positive event count also reserves one file: with 3 files and a limit of 3, the sum is 4
    // and one segment must go.
    return bytes + reservingBytes <= maxBytes_ && count + events <= maxEvents_ &&
           files + (events > 0 ? 1 : 0) <= maxSegments_;
  };
  // Most calls find nothing to delete; they copy nothing either.
  if (fits() && std::none_of(segments_.begin(), segments_.end(), expired)) return;
  // remove() erases from segments_, which would invalidate a loop running over that list itself.
  const auto snapshot = segments_;
  for (const auto& segment : snapshot) {
    if (protecting.contains(segment.url)) continue;
    // No early exit once the limits fit: a segment too far in the future sorts last and still has
    // to be reached.
    if (!expired(segment) && fits()) continue;
    remove(segment);
    bytes -= segment.bytes;
    count -= segment.count;
    files -= 1;
  }
}

void AnalyticsOutbox::remove(const Segment& segment) {
  // Deletion comes before forgetting, so an error thrown here leaves the segment listed. A held
  // segment has no file to delete.
  if (!segment.held && !deleteFile(segment.url)) undeleted_.push_back(segment.url);
  forget(segment);
}

// Works from the back and stops at the first refusal. A path is dropped only after its deletion
// succeeded, so a throw loses none.
void AnalyticsOutbox::retryDeletions() {
  try {
    while (!undeleted_.empty() && deleteFile(undeleted_.back())) undeleted_.pop_back();
  } catch (const std::exception&) {
    // Not the volume's refusal, but no reason to lose what is recorded now.
  }
}

void AnalyticsOutbox::forget(const Segment& segment) {
  std::erase_if(segments_, [&](const Segment& listed) { return listed.url == segment.url; });
}

std::string AnalyticsOutbox::text(const Segment& segment) const {
  if (segment.held) return *segment.held;
  return files_.read(segment.url, kMaxSegmentBytes);
}

bool AnalyticsOutbox::deleteFile(const std::filesystem::path& path) {
  try {
    files_.remove(path);
  } catch (const std::system_error& error) {
    if (!isStorageRefusal(error)) throw;
    return false;
  }
  return true;
}

int64_t AnalyticsOutbox::eventCount() const {
  // The int64_t start value sets the type of the running sum; a plain 0 would narrow it to int at
  // each step.
  return std::accumulate(segments_.begin(), segments_.end(), int64_t{0},
                         [](int64_t sum, const Segment& s) { return sum + s.count; });
}

int64_t AnalyticsOutbox::byteCount() const {
  return std::accumulate(segments_.begin(), segments_.end(), int64_t{0},
                         [](int64_t sum, const Segment& s) { return sum + s.bytes; });
}

void AnalyticsOutbox::sortSegments() {
  std::stable_sort(segments_.begin(), segments_.end(),
                   [](const Segment& a, const Segment& b) { return a.created < b.created; });
}

}  // namespace analytics
