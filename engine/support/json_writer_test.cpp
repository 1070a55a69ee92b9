/*
 * Checks the exact bytes the JSON writers produce, and that reading them back gives the value that
 * went in. Fixed tables pin down escaping, comma placement, number layout and member order.
 * Randomised tests then send strings and doubles through the writer and parse() and compare the
 * results. Their generators have constant seeds, so a failure comes back on the next run.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <limits>
#include <random>
#include <string>

#include "support/json.h"

namespace support::json {
namespace {

std::string escaped(std::string_view s) {
  std::string out;
  write_escaped(out, s);
  return out;
}

TEST(JsonWriter, EscapesOnlyQuoteBackslashAndControlBytes) {
  // The explicit length is needed because the text starts with a zero byte, where a plain literal
  // would end.
  EXPECT_EQ(escaped(std::string_view("\x00\x01\x08\x09\x0a\x0b\x0c\x0d\x1a\x1f", 10)),
            R"("\u0000\u0001\b\t\n\u000b\f\r\u001a\u001f")");
  // The slash, 0x7F and multi-byte UTF-8 must come out unescaped.
  EXPECT_EQ(escaped(" \"\\/\x7F\xC3\xA9\xF0\x9F\x98\x80"),
            "\" \\\"\\\\/\x7F\xC3\xA9\xF0\x9F\x98\x80\"");
  EXPECT_EQ(escaped(""), "\"\"");
}

// Every special byte at every offset of a string longer than one machine
// word, so that word-at-a-time scanning cannot skip or invent one.
TEST(JsonWriter, EscapesSpecialBytesAtEveryOffset) {
  // Neighbours of the special bytes are listed too, such as 0x20 after the last control byte and
  // '!' and '[' beside the quote and backslash, to catch a scan that is off by one.
  const std::pair<char, std::string_view> specials[] = {
      {'\0', "\\u0000"}, {'\x1f', "\\u001f"}, {'"', "\\\""},    {'\\', "\\\\"},
      {'\n', "\\n"},     {'\x20', " "},       {'\x7f', "\x7f"}, {'\x80', "\x80"},
      {'\xff', "\xff"},  {'\x21', "!"},       {'\x5b', "["},    {'\x5d', "]"}};
  for (const auto& [byte, expected] : specials) {
    // 19 bytes make two 8-byte words and a tail of three, so each byte is tried in both words and
    // in the tail.
    for (size_t at = 0; at < 19; ++at) {
      std::string text(19, 'x');
      text[at] = byte;
      const std::string want =
          "\"" + std::string(at, 'x') + std::string(expected) + std::string(18 - at, 'x') + "\"";
      ASSERT_EQ(escaped(text), want) << "byte " << int(byte) << " at " << at;
    }
  }
}

// Any UTF-8 text, control characters included, reads back as written.
TEST(JsonWriter, StringsRoundTripThroughTheReader) {
  std::mt19937_64 random(11);
  // One range for each encoded length, with three-byte characters split in two to leave out the
  // surrogates 0xD800 to 0xDFFF, which UTF-8 may not encode. Picking a range first makes short
  // encodings as likely as long ones.
  const std::pair<uint32_t, uint32_t> ranges[] = {
      {0x00, 0x7F}, {0x80, 0x7FF}, {0x800, 0xD7FF}, {0xE000, 0xFFFF}, {0x10000, 0x10FFFF}};
  for (int i = 0; i < 20000; ++i) {
    std::string text;
    for (uint64_t n = random() % 40; n > 0; --n) {
      const auto [lo, hi] = ranges[random() % 5];
      const auto cp = static_cast<uint32_t>(lo + random() % (hi - lo + 1));
      if (cp < 0x80) {
        text += static_cast<char>(cp);
      } else if (cp < 0x800) {
        // For example, 0xE9 gives 0xC0 | 3 = 0xC3 and 0x80 | 0x29 = 0xA9.
        text += {static_cast<char>(0xC0 | cp >> 6), static_cast<char>(0x80 | (cp & 0x3F))};
      } else if (cp < 0x10000) {
        text += {static_cast<char>(0xE0 | cp >> 12), static_cast<char>(0x80 | (cp >> 6 & 0x3F)),
                 static_cast<char>(0x80 | (cp & 0x3F))};
      } else {
        text += {static_cast<char>(0xF0 | cp >> 18), static_cast<char>(0x80 | (cp >> 12 & 0x3F)),
                 static_cast<char>(0x80 | (cp >> 6 & 0x3F)), static_cast<char>(0x80 | (cp & 0x3F))};
      }
    }
    // Checks the encoder above, so that a failure further down points at the writer or reader.
    ASSERT_TRUE(valid_utf8(text));
    auto back = parse(escaped(text));
    ASSERT_TRUE(back.ok()) << back.error().text();
    ASSERT_EQ(back->text(), text);
  }
}

TEST(JsonWriter, PlacesCommasAndColons) {
  Writer w;
  // Covers both ends of the integer range, empty containers, a raw value as an array element, an
  // escaped key and an infinity, which must come out as null.
  w.begin_object()
      .key("a")
      .integer(std::numeric_limits<int64_t>::min())
      .key("b")
      .begin_array()
      .string("x")
      .null()
      .boolean(false)
      .begin_object()
      .end_object()
      .begin_array()
      .end_array()
      .raw(R"({"r":1})")
      .end_array()
      .key("c\n")
      .unsigned_integer(std::numeric_limits<uint64_t>::max())
      .key("d")
      .floating(1.0)
      .key("e")
      .floating(-std::numeric_limits<double>::infinity())
      .end_object();
  EXPECT_EQ(w.str(), R"({"a":-9223372036854775808,"b":["x",null,false,{},[],{"r":1}],"c\n":)"
                     R"(18446744073709551615,"d":1.0,"e":null})");
}

TEST(JsonWriter, FormatsDoublesShortestInAFixedLayout) {
  struct Case {
    double value;
    std::string_view text;
  };
  // The table straddles both switches of notation: 1e15 is plain and 1e16 is not, 0.00001 is plain
  // and 1e-6 is not. 9007199254740993 is 2^53 + 1, which no double holds, so it rounds to the even
  // neighbour ending in 2.
  const Case cases[] = {
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {1.0, "1.0"},
      {-1.5, "-1.5"},
      {0.1, "0.1"},
      {100.0, "100.0"},
      {123456.789, "123456.789"},
      {1e15, "1000000000000000.0"},
      {1.5e15, "1500000000000000.0"},
      {9007199254740993.0, "9007199254740992.0"},
      {123456789012345.6, "123456789012345.6"},
      {1e16, "1e16"},
      {1.25e16, "1.25e16"},
      {1.5e300, "1.5e300"},
      {0.0001, "0.0001"},
      {0.00001, "0.00001"},
      {0.000012345, "0.000012345"},
      {1e-6, "1e-6"},
      {1.5e-6, "1.5e-6"},
      {1e-7, "1e-7"},
      {-2.5e-10, "-2.5e-10"},
      {DBL_MAX, "1.7976931348623157e308"},
      {DBL_MIN, "2.2250738585072014e-308"},
      {5e-324, "5e-324"},
      {std::numeric_limits<double>::infinity(), "null"},
      {std::numeric_limits<double>::quiet_NaN(), "null"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(format_double(c.value), c.text);
  }
}

TEST(JsonWriter, SortedOrderUsesBytesAtEveryDepthAndKeepsLastDuplicate) {
  const auto v = parse(
      R"({"b":1,"\u00e9":2,"a":{"z":[{"y":1,"x":2}],"Z":3},"B":4,"b":5,"a2":6,"":7,"a\u0000":8})");
  ASSERT_TRUE(v.ok());
  EXPECT_EQ(write(*v, Order::Sorted),
            R"({"":7,"B":4,"a":{"Z":3,"z":[{"x":2,"y":1}]},"a\u0000":8,"a2":6,"b":5,)"
            "\"\xC3\xA9\":2}");
  // A copied value keeps every repeated key, in written order.
  EXPECT_EQ(write(*v, Order::SortedKeepingDuplicates),
            R"({"":7,"B":4,"a":{"Z":3,"z":[{"x":2,"y":1}]},"a\u0000":8,"a2":6,"b":1,"b":5,)"
            "\"\xC3\xA9\":2}");
  // Written order keeps everything as it came.
  EXPECT_EQ(write(*v), R"({"b":1,)"
                       "\"\xC3\xA9\":2,"
                       R"("a":{"z":[{"y":1,"x":2}],"Z":3},"B":4,"b":5,"a2":6,"":7,"a\u0000":8})");
}

TEST(JsonWriter, SortedOrderKeepsIntegersAndNormalisesOtherNumbers) {
  // The two integers just outside the 64-bit ranges must turn into floats, -0 must keep its sign,
  // and 1e-400 is too small for a double and becomes 0.0.
  const auto v = parse(
      "[0,-0,1E2,1.50,0.10,-7,18446744073709551615,-9223372036854775808,"
      "18446744073709551616,-9223372036854775809,1e-7,2.5E+3,1e-400]");
  ASSERT_TRUE(v.ok());
  EXPECT_EQ(write(*v, Order::Sorted),
            "[0,-0.0,100.0,1.5,0.1,-7,18446744073709551615,-9223372036854775808,"
            "1.8446744073709552e19,-9.223372036854776e18,1e-7,2500.0,0.0]");
  // Both copying orders must leave each number as it was spelled.
  for (Order copied : {Order::AsWritten, Order::SortedKeepingDuplicates}) {
    EXPECT_EQ(write(*v, copied),
              "[0,-0,1E2,1.50,0.10,-7,18446744073709551615,-9223372036854775808,"
              "18446744073709551616,-9223372036854775809,1e-7,2.5E+3,1e-400]");
  }
}

// Writing, reading and writing again must give the same bytes, because
// written catalogs are hashed into their identities.
void expect_stable(double d) {
  const std::string first = format_double(d);
  auto read = parse(first);
  ASSERT_TRUE(read.ok()) << first << ": " << read.error().text();
  auto back = read_f64(*read);
  ASSERT_TRUE(back.ok()) << first;
  // Compares bits rather than values, so 0.0 and -0.0 count as different.
  ASSERT_EQ(std::bit_cast<uint64_t>(*back), std::bit_cast<uint64_t>(d)) << first;
  // Sorted order passes the token through the float layout again, which must change nothing.
  ASSERT_EQ(write(*read, Order::Sorted), first);
  ASSERT_EQ(format_double(*back), first);
}

TEST(JsonWriter, DoublesRoundTripFromRandomBitPatterns) {
  std::mt19937_64 random(20240611);
  for (int i = 0; i < 200000; ++i) {
    // Random bits reach all magnitudes, subnormals included. Infinities and NaN are skipped
    // because they are written as null.
    const double d = std::bit_cast<double>(random());
    if (!std::isfinite(d)) continue;
    expect_stable(d);
    // A failed ASSERT returns only from expect_stable(), so the loop has to stop itself.
    if (HasFatalFailure()) return;
  }
}

TEST(JsonWriter, DoublesRoundTripFromRandomDecimals) {
  std::mt19937_64 random(7);
  std::uniform_int_distribution<int> digit_count(1, 17);
  // Reaches past both ends of the double range, so that values near the limits come up as well.
  std::uniform_int_distribution<int> exponent(-330, 310);
  for (int i = 0; i < 200000; ++i) {
    // A decimal of up to 17 digits at any scale, as people and servers write them.
    std::string text = random() % 2 ? "-" : "";
    const int n = digit_count(random);
    for (int k = 0; k < n; ++k) text += static_cast<char>('0' + random() % 10);
    text += "e" + std::to_string(exponent(random));
    // The decimal is read with from_chars rather than parse(), since its digits may start with
    // zeros, which JSON does not allow.
    double d = 0;
    const auto r = std::from_chars(text.data(), text.data() + text.size(), d);
    if (r.ec != std::errc()) continue;  // beyond the range of a double
    expect_stable(d);
    if (HasFatalFailure()) return;
  }
  for (const double d : {0.1, 0.2, 0.3, 1e-7, 1.0 / 3, 2.0 / 3, 100.0, 1e21, 1e22, 1e23})
    expect_stable(d);
}

}  // namespace
}  // namespace support::json
