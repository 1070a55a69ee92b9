/*
 * Hands out one shared fetch per URL and exact byte range, counting the readers that wait for it.
 * fetch() joins an entry or starts one, settle() keeps or drops it when its bytes are in, and
 * leave() aborts it once nobody waits. One mutex guards the entries, their counts and the total of
 * bytes kept.
 */
#include "platform/media/movie_range_cache.h"

#include "platform/media/network_input.h"

namespace platform::media {

MovieRangeCache::MovieRangeCache(int64_t capBytes) : capBytes_(capBytes) {}

MovieRangeCache::~MovieRangeCache() = default;

std::shared_ptr<RangeFetch> MovieRangeCache::fetch(const NetworkSource& source, int64_t from,
                                                   int64_t to) {
  // Only identical ranges match: a reader asking for bytes 0 to 99 shares nothing with one asking
  // for 0 to 199.
  Key key{source.url.toString(QUrl::FullyEncoded), from, to};
  std::lock_guard lock(mutex_);
  if (auto found = entries_.find(key); found != entries_.end()) {
    ++found->second.waiters;
    return found->second.fetch;
  }
  auto fetch = std::make_shared<RangeFetch>();
  const bool started =
      fetcher_.start(source, from, to, fetch,
                     [this, key](const std::shared_ptr<RangeFetch>& done) { settle(key, done); });
  if (!started) return nullptr;
  // The lock is still held from before the start, so a fetch that finishes at once waits in
  // settle() until its entry is here.
  entries_.emplace(std::move(key), Entry{fetch, 1, false});
  return fetch;
}

void MovieRangeCache::leave(const std::shared_ptr<RangeFetch>& fetch) {
  std::lock_guard lock(mutex_);
  for (auto entry = entries_.begin(); entry != entries_.end(); ++entry) {
    if (entry->second.fetch != fetch) continue;
    // Settled fetches are kept or already gone: one still here and not
    // kept is under way.
    if (--entry->second.waiters > 0 || entry->second.kept) return;
    // With two readers, the first to leave brings the count from 2 to 1 and returns above; the
    // second brings it to 0 and gets here.
    entries_.erase(entry);
    fetcher_.abort(fetch);
    return;
  }
}

int64_t MovieRangeCache::keptBytes() const {
  std::lock_guard lock(mutex_);
  return keptBytes_;
}

void MovieRangeCache::settle(const Key& key, const std::shared_ptr<RangeFetch>& fetch) {
  std::lock_guard lock(mutex_);
  const auto entry = entries_.find(key);
  // The last reader may have left meanwhile, and a new fetch may have taken the same key; a late
  // finish must not mark that one as kept.
  if (entry == entries_.end() || entry->second.fetch != fetch) return;
  std::lock_guard fetchLock(fetch->mutex);
  const auto bytes = static_cast<int64_t>(fetch->body.size());
  const bool usable = fetch->error.empty() && (fetch->status == 206 || fetch->status == 200);
  // With a cap of 16 MiB and 15 MiB kept, a range of 2 MiB is dropped. Readers waiting for it
  // still get its bytes through their own pointer; nothing already kept is evicted to make room.
  if (!usable || keptBytes_ + bytes > capBytes_) {
    entries_.erase(entry);
    return;
  }
  entry->second.kept = true;
  keptBytes_ += bytes;
}

}  // namespace platform::media
