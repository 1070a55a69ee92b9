/*
 * Drives the cache through its public calls with one-pixel images and made-up costs, so the byte
 * totals follow the cost passed and not the pixels. A helper fills a cache in key order, which
 * makes key(0) the first to go. The tests then check what an insertion evicts, which look-ups
 * renew an entry and which image survives a repeated key.
 */
#include "works/work_image_cache.h"

#include <gtest/gtest.h>

namespace works {
namespace {

constexpr qint64 kMiB = 1024 * 1024;

QString key(int index) { return QStringLiteral("https://a.test/%1.png").arg(index); }

QImage tiny() { return QImage(1, 1, QImage::Format_ARGB32); }

// A cache holding `count` entries of `cost` bytes each, key(0) the oldest.
WorkImageCache filled(int count, qint64 cost) {
  WorkImageCache cache;
  // The insertions take the clock values 1 to count, so key(n) is touched at n + 1.
  for (int index = 0; index < count; ++index) cache.insert(key(index), tiny(), cost);
  return cache;
}

TEST(WorkImageCacheTest, EvictionByCountAndBytes) {
  struct Case {
    const char* name;
    int count;
    qint64 cost;
    qint64 newCost;
    int expectedSize;
    // Every lower index must be gone; equal to `count` when no old entry survives.
    int firstKept;
  };
  // Third row: 47 + 2 is 49 MiB, one too many. Dropping key(0) leaves 46, and 46 + 2 fits exactly,
  // so 46 old entries and the new one remain.
  const Case cases[] = {
      {"96 entries evict the oldest", 96, 1, 1, 96, 1},
      {"95 entries evict nothing", 95, 1, 1, 96, 0},
      {"47 MiB and 2 MiB more evict down to 46 MiB", 47, kMiB, 2 * kMiB, 47, 1},
      {"exactly 48 MiB in total evicts nothing", 46, kMiB, 2 * kMiB, 47, 0},
      {"one image larger than the budget empties the cache", 3, kMiB, 49 * kMiB, 1, 3},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    WorkImageCache cache = filled(test.count, test.cost);
    cache.insert(QStringLiteral("new"), tiny(), test.newCost);
    EXPECT_EQ(cache.size(), test.expectedSize);
    EXPECT_TRUE(cache.contains(QStringLiteral("new")));
    for (int index = 0; index < test.count; ++index) {
      EXPECT_EQ(cache.contains(key(index)), index >= test.firstKept) << index;
    }
    qint64 expectedBytes = test.newCost;
    for (int index = test.firstKept; index < test.count; ++index) expectedBytes += test.cost;
    EXPECT_EQ(cache.bytes(), expectedBytes);
  }
}

TEST(WorkImageCacheTest, AHitRefreshesRecencyAndAPeekDoesNot) {
  WorkImageCache cache = filled(96, 1);
  EXPECT_TRUE(cache.hit(key(0)));
  EXPECT_TRUE(cache.peek(key(1)));
  // Filling used the values 1 to 96, so the hit takes 97 and the insertion below 98.
  EXPECT_EQ(cache.touched(key(0)), 97u);
  EXPECT_EQ(cache.touched(key(1)), 2u);
  cache.insert(QStringLiteral("new"), tiny(), 1);
  EXPECT_TRUE(cache.contains(key(0)));
  EXPECT_FALSE(cache.contains(key(1)));
  EXPECT_EQ(cache.touched(QStringLiteral("new")), 98u);
  EXPECT_FALSE(cache.hit(QStringLiteral("missing")));
}

TEST(WorkImageCacheTest, ASecondInsertionOfOneKeyKeepsTheFirst) {
  WorkImageCache cache;
  QImage first(2, 2, QImage::Format_ARGB32);
  first.fill(Qt::red);
  cache.insert(QStringLiteral("a"), first, 16);
  const QImage kept = cache.insert(QStringLiteral("a"), tiny(), 4);
  EXPECT_EQ(kept, first);
  EXPECT_EQ(cache.size(), 1);
  EXPECT_EQ(cache.bytes(), 16);
}

}  // namespace
}  // namespace works
