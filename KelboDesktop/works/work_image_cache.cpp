/*
 * Keeps images by key within a byte budget and an entry limit, dropping the least recently used
 * first. Each hit or insertion stamps its entry from a growing clock, and the smallest stamp is
 * the next to go. bytes_ holds the sum of the kept costs, so it changes together with entries_.
 */
#include "works/work_image_cache.h"

#include <algorithm>

namespace works {

std::optional<QImage> WorkImageCache::hit(const QString& key) {
  const auto it = entries_.find(key);
  if (it == entries_.end()) return std::nullopt;
  it->touched = ++clock_;
  return it->image;
}

std::optional<QImage> WorkImageCache::peek(const QString& key) const {
  const auto it = entries_.constFind(key);
  if (it == entries_.constEnd()) return std::nullopt;
  return it->image;
}

QImage WorkImageCache::insert(const QString& key, QImage image, qint64 cost) {
  // A key already present keeps its first image, which the caller gets back in place of its own;
  // its age is unchanged.
  if (const auto kept = peek(key)) return *kept;
  evictFor(cost);
  entries_.insert(key, Entry{image, cost, ++clock_});
  bytes_ += cost;
  return image;
}

qint64 WorkImageCache::costOf(const QImage& image) {
  return static_cast<qint64>(image.bytesPerLine()) * image.height();
}

std::optional<uint64_t> WorkImageCache::touched(const QString& key) const {
  const auto it = entries_.constFind(key);
  if (it == entries_.constEnd()) return std::nullopt;
  return it->touched;
}

void WorkImageCache::evictFor(qint64 cost) {
  // An image over the whole budget empties the cache and is still stored, alone.
  while (!entries_.isEmpty() && (bytes_ + cost > kByteBudget || size() >= kMaxEntries)) {
    const auto oldest =
        std::min_element(entries_.begin(), entries_.end(),
                         [](const Entry& a, const Entry& b) { return a.touched < b.touched; });
    bytes_ -= oldest->cost;
    entries_.erase(oldest);
  }
}

}  // namespace works
