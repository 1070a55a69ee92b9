/*
 * Checks that a display's identity follows its EDID fields whenever one is present and its name
 * only when none is, with the word main as the last resort.
 */
#include "presentation/display_identity.h"

#include <gtest/gtest.h>

#include <QRegularExpression>

namespace presentation {
namespace {

TEST(DisplayIdentity, IsAStableNameBasedUuidOrMain) {
  // The fixed 5 is the UUID's version digit, and 8, 9, a or b opens the variant group.
  const QRegularExpression uuid(
      "^[0-9a-f]{8}-[0-9a-f]{4}-5[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
  const std::string edid = displayIdentity("DEL", "U2720Q", "ABC123", "DP-1");
  EXPECT_TRUE(uuid.match(QString::fromStdString(edid)).hasMatch()) << edid;
  struct Case {
    const char* name;
    std::string identity;
    bool sameAsEdid;
  };
  // Moving the U from model to manufacturer leaves the joined text unchanged, so only the
  // separator between the fields tells that case from the first.
  const Case cases[] = {
      {"same facts", displayIdentity("DEL", "U2720Q", "ABC123", "DP-1"), true},
      {"another connector, same monitor", displayIdentity("DEL", "U2720Q", "ABC123", "HDMI-1"),
       true},
      {"another serial", displayIdentity("DEL", "U2720Q", "ABC124", "DP-1"), false},
      {"fields shifted", displayIdentity("DELU", "2720Q", "ABC123", "DP-1"), false},
  };
  for (const Case& c : cases) EXPECT_EQ(c.identity == edid, c.sameAsEdid) << c.name;

  const std::string byName = displayIdentity("", "", "", "screen");
  EXPECT_TRUE(uuid.match(QString::fromStdString(byName)).hasMatch());
  EXPECT_EQ(byName, displayIdentity("", "", "", "screen"));
  EXPECT_NE(byName, displayIdentity("", "", "", "screen2"));
  EXPECT_EQ(displayIdentity("", "", "", ""), "main");
}

}  // namespace
}  // namespace presentation
