// Helpers of the tests of the maps from what a domain object reports to the
// key of the text a page shows for it: a table of each kind, its key and
// the English text the user reads, checked through the shipped texts.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <set>

#include "design/controls/controls_test_support.h"
#include "design/copy_key.h"

namespace main_window::testing {

template <typename Kind>
struct KindText {
  Kind kind;
  design::CopyKey key;
  const char* english;
};

// Each row's kind maps to its key and reads as its text; the rows list the
// kinds in declaration order, and no two kinds share a key.
template <typename Kind, typename Map, std::size_t N>
void expectKindTexts(Map map, const KindText<Kind> (&rows)[N]) {
  const auto strings = design::testing::shippedStrings("en");
  std::set<design::CopyKey> keys;
  for (std::size_t i = 0; i < N; ++i) {
    const KindText<Kind>& row = rows[i];
    EXPECT_EQ(static_cast<std::size_t>(row.kind), i);
    const design::CopyKey key = map(row.kind);
    EXPECT_EQ(key, row.key) << "row " << i << ": " << design::rawValue(key);
    EXPECT_EQ(strings->text(key), QString::fromUtf8(row.english)) << design::rawValue(key);
    keys.insert(key);
  }
  EXPECT_EQ(keys.size(), N);
}

}  // namespace main_window::testing
