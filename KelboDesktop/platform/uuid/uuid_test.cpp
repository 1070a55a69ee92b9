/*
 * Checks a UUID's text forms from three sides: random identifiers by pattern and round trip, a
 * fixed one by its exact digits, and parsing by a table of accepted and refused texts.
 */
#include "platform/uuid/uuid.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>

namespace platform {
namespace {

TEST(UUID, RandomIdentifiersAreVersionFourInUpperCase) {
  // The third group opens with the version, 4. The fourth opens with the variant, whose top two
  // bits are 10, which leaves 8, 9, A or B.
  const std::regex canonical("[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}");
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    const UUID id = UUID::random();
    const std::string text = id.uppercaseText();
    EXPECT_TRUE(std::regex_match(text, canonical)) << text;
    EXPECT_EQ(id.uppercaseDigits(), std::regex_replace(text, std::regex("-"), ""));
    EXPECT_EQ(UUID::parse(text), id);
    seen.insert(text);
  }
  // The set drops duplicates, so one repeated identifier would leave 199.
  EXPECT_EQ(seen.size(), 200u);
}

TEST(UUID, WritesTheBytesInOrder) {
  const UUID id({0x0F, 0x1E, 0x2D, 0x3C, 0x4B, 0x5A, 0x49, 0x78, 0x86, 0x95, 0xA4, 0xB3, 0xC2, 0xD1,
                 0xE0, 0xF0});
  EXPECT_EQ(id.uppercaseText(), "0F1E2D3C-4B5A-4978-8695-A4B3C2D1E0F0");
  EXPECT_EQ(id.uppercaseDigits(), "0F1E2D3C4B5A49788695A4B3C2D1E0F0");
}

TEST(UUID, ParsesOnlyTheCanonicalForm) {
  struct Case {
    const char* text;
    bool accepted;
  };
  // Some refused texts keep the right length of 36: one has its first hyphen a place late, and
  // those starting with a space or "0x" would get past a number parser such as strtoul.
  const Case cases[] = {
      {"0F1E2D3C-4B5A-4978-8695-A4B3C2D1E0F0", true},
      {"0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0f0", true},
      {"0f1E2d3C-4b5A-4978-8695-A4b3c2D1e0F0", true},
      {"{0F1E2D3C-4B5A-4978-8695-A4B3C2D1E0F0}", false},
      {"0F1E2D3C4B5A49788695A4B3C2D1E0F0", false},
      {"0F1E2D3C-4B5A-4978-8695-A4B3C2D1E0F", false},
      {"0F1E2D3C-4B5A-4978-8695-A4B3C2D1E0F00", false},
      {"0F1E2D3C-4B5A-4978-8695-A4B3C2D1E0G0", false},
      {"0F1E2D3C4-B5A-4978-8695-A4B3C2D1E0F0", false},
      {"0F1E2D3C-4B5A-4978-8695_A4B3C2D1E0F0", false},
      {" F1E2D3C-4B5A-4978-8695-A4B3C2D1E0F0", false},
      {"0x1E2D3C-4B5A-4978-8695-A4B3C2D1E0F0", false},
      {"", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(UUID::isCanonicalText(c.text), c.accepted) << c.text;
  }
  // A lower-case text names the same identifier as its upper-case form.
  EXPECT_EQ(UUID::parse("0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0f0")->uppercaseText(),
            "0F1E2D3C-4B5A-4978-8695-A4B3C2D1E0F0");
}

}  // namespace
}  // namespace platform
