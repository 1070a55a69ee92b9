/*
 * Checks the size and byte-count texts with tables of inputs and exact expected strings. The
 * counts sit on and around the edges where the unit, the last digit or the rounding direction
 * changes, and real ICU and Qt locale data produce the results.
 */
#include "main-window/companion_settings_text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace main_window {
namespace {

design::InterfaceLocale localeOf(design::AppLanguage::Case language) {
  return design::InterfaceLocale::of(language);
}

TEST(ByteCountText, BinaryUnitsWithTheirDigitsInTheInterfaceLanguage) {
  using Language = design::AppLanguage::Case;
  struct Case {
    Language language;
    uint64_t bytes;
    QString shown;
  };
  constexpr uint64_t KB = 1024, MB = KB * 1024, GB = MB * 1024, TB = GB * 1024;
  // The edges to keep: 1,023 is the last count shown in bytes, 1.5 KB rounds to 2 since KB has no
  // fraction, and MB - 1 rounds into the next unit. The largest uint64_t is just under 16 EB and
  // rounds to it.
  const Case cases[] = {
      {Language::en, 0, "Zero KB"},
      {Language::en, 1, "1 byte"},
      {Language::en, 1023, "1,023 bytes"},
      {Language::en, KB, "1 KB"},
      {Language::en, KB + KB / 2, "2 KB"},
      {Language::en, MB - 1, "1 MB"},
      {Language::en, MB + MB / 2, "1.5 MB"},
      {Language::en, 1000 * MB, "1,000 MB"},
      {Language::en, GB + GB / 4, "1.25 GB"},
      {Language::en, 3 * TB, "3 TB"},
      {Language::en, std::numeric_limits<uint64_t>::max(), "16 EB"},
      {Language::es, 0, "Cero KB"},
      {Language::es, MB + MB / 2, "1,5 MB"},
      {Language::es, GB + GB / 4, "1,25 GB"},
      {Language::ja, 5, "5 バイト"},
  };
  for (const Case& c : cases) {
    const design::InterfaceLocale locale = localeOf(c.language);
    EXPECT_EQ(byteCountText(c.bytes, locale).toStdString(), c.shown.toStdString())
        << locale.identifier.toStdString() << " " << c.bytes;
  }
}

// An amount to free shown to the nearest could be short of what is asked:
// rounded up, a byte above a step shows the next step, in every unit.
TEST(ByteCountText, RoundedUpNeverShowsLessThanTheCount) {
  struct Case {
    uint64_t bytes;
    QString nearest;
    QString up;
  };
  constexpr uint64_t KB = 1024, MB = KB * 1024, GB = MB * 1024, EB = GB * GB;
  // MB / 10 truncates 104,857.6 to 104,857, so the added 1 puts the count 0.4 bytes above 5.1 MB:
  // nearest stays at 5.1, up goes to 5.2. For 15 EB + 1 a double can't hold the extra byte, so
  // only the integer path reaches 15.01.
  const Case cases[] = {
      {1023, "1,023 bytes", "1,023 bytes"},
      {KB + 1, "1 KB", "2 KB"},
      {5 * MB, "5 MB", "5 MB"},
      {5 * MB + 16 * KB, "5 MB", "5.1 MB"},
      {5 * MB + MB / 10 + 1, "5.1 MB", "5.2 MB"},
      // Up to the next unit when the steps reach 1,024.
      {1024 * MB - 1, "1 GB", "1 GB"},
      {1023 * MB + 1, "1,023 MB", "1,023.1 MB"},
      {GB + 1, "1 GB", "1.01 GB"},
      {15 * EB + 1, "15 EB", "15.01 EB"},
      {std::numeric_limits<uint64_t>::max(), "16 EB", "16 EB"},
  };
  const design::InterfaceLocale locale = localeOf(design::AppLanguage::Case::en);
  for (const Case& c : cases) {
    EXPECT_EQ(byteCountText(c.bytes, locale).toStdString(), c.nearest.toStdString()) << c.bytes;
    EXPECT_EQ(byteCountText(c.bytes, locale, ByteRounding::up).toStdString(), c.up.toStdString())
        << c.bytes;
  }
}

// 300.9 tells truncation from rounding, which would give 301. The Egyptian locale shows that the
// digits themselves follow the locale.
TEST(SizeNumberText, TheWholeNumberPartInTheGivenLocale) {
  EXPECT_EQ(sizeNumberText(300.9, QLocale(QLocale::English)), "300");
  EXPECT_EQ(sizeNumberText(480, QLocale(QLocale::Arabic, QLocale::Egypt)), "٤٨٠");
}

}  // namespace
}  // namespace main_window
