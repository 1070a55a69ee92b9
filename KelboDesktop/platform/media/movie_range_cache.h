// The byte ranges of movies read over HTTPS, kept in memory for readers
// that read the same movie again (a looping preview opens it at every
// loop), and fetched once for readers that ask for the same range at the
// same time. Ranges are kept while they fit the cap; a range that does not
// fit, or whose fetch failed, is fetched again when asked for. The cache
// owns the fetcher its requests run on, so a fetch lives on while any
// reader waits for it, whichever reader started it.
//
// Shared through std::shared_ptr by a movie's owner and the readers it
// makes (NetworkSource::cache); any thread.
#pragma once

#include <QString>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <tuple>

#include "platform/media/range_fetcher.h"

namespace platform::media {

class MovieRangeCache {
 public:
  static constexpr int64_t kDefaultCapBytes = 16 * 1024 * 1024;

  explicit MovieRangeCache(int64_t capBytes = kDefaultCapBytes);
  ~MovieRangeCache();
  MovieRangeCache(const MovieRangeCache&) = delete;
  MovieRangeCache& operator=(const MovieRangeCache&) = delete;

  // Bytes [from, to] of the source: kept, under way for another reader, or
  // started now. Null when the fetcher no longer runs. The caller waits on
  // it and then calls leave().
  std::shared_ptr<RangeFetch> fetch(const NetworkSource& source, int64_t from, int64_t to);
  // The caller no longer waits for `fetch`. The last to leave an unfinished
  // fetch aborts it, and it is not handed out again.
  void leave(const std::shared_ptr<RangeFetch>& fetch);

  // The bytes of the ranges kept.
  int64_t keptBytes() const;

 private:
  using Key = std::tuple<QString, int64_t, int64_t>;
  struct Entry {
    std::shared_ptr<RangeFetch> fetch;
    int waiters = 0;
    bool kept = false;
  };
  // On the fetcher's thread, before the waiters wake.
  void settle(const Key& key, const std::shared_ptr<RangeFetch>& fetch);

  const int64_t capBytes_;
  mutable std::mutex mutex_;
  std::map<Key, Entry> entries_;
  int64_t keptBytes_ = 0;
  // Last: it stops, and its callbacks into the cache end, before the rest
  // goes.
  RangeFetcher fetcher_;
};

}  // namespace platform::media
