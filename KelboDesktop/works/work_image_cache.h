// The decoded work images kept for the life of the process: at most 96
// thumbnails and 48 MiB, keyed by the exact source text, the least recently
// touched going first. A logical clock orders the touches: every hit and
// every insertion takes a fresh value. Not thread-safe: the work image
// loader touches it only on its own actor.
#pragma once

#include <QHash>
#include <QImage>
#include <QString>

#include <cstdint>
#include <optional>

namespace works {

class WorkImageCache {
 public:
  static constexpr qint64 kByteBudget = 50'331'648;
  static constexpr int kMaxEntries = 96;

  // The image of `key`, made the most recently used.
  std::optional<QImage> hit(const QString& key);
  // The image of `key`, its recency unchanged.
  std::optional<QImage> peek(const QString& key) const;
  // Evicts the least recently touched entries until `cost` fits, then keeps
  // `image` under `key` and returns it. An image already kept under `key`
  // stays and is returned instead.
  QImage insert(const QString& key, QImage image, qint64 cost);

  // Bytes per row × height.
  static qint64 costOf(const QImage& image);

  qint64 bytes() const { return bytes_; }
  int size() const { return static_cast<int>(entries_.size()); }
  bool contains(const QString& key) const { return entries_.contains(key); }
  // The clock value of `key`'s latest touch; none when it is not kept.
  std::optional<uint64_t> touched(const QString& key) const;

 private:
  struct Entry {
    QImage image;
    qint64 cost = 0;
    uint64_t touched = 0;
  };

  void evictFor(qint64 cost);

  QHash<QString, Entry> entries_;
  qint64 bytes_ = 0;
  uint64_t clock_ = 0;
};

}  // namespace works
