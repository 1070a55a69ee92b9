/*
 * Builds pets by hand and checks what the family row makes of them. Some tests read the widget's
 * own state: avatars, badge, names line and role. One renders the avatars into images and compares
 * pixels, and one calls memberNames() with no widget at all. Where texts matter, a test window
 * supplies the English strings, and the rows are made as its children.
 */
#include "main-window/pet_details.h"

#include <gtest/gtest.h>

#include "design/controls/avatar_view.h"
#include "design/controls/limited_text.h"
#include "main-window/home_test_support.h"

namespace main_window {
namespace {

using design::testing::TestWindow;
using namespace main_window::testing;

// The list and the count are set apart so that they can disagree: family(2, 5) lists M1 and M2 but
// claims five members.
DesktopPet::Family family(int listed, int64_t count, std::string name = "Home") {
  DesktopPet::Family family;
  family.name = std::move(name);
  family.member_count = count;
  for (int index = 0; index < listed; ++index) {
    family.members.push_back(makeMember(index + 1, "M" + std::to_string(index + 1)));
  }
  return family;
}

TEST(PetDetails, ShowsAtMostFourAvatarsAndABadgeForTheRest) {
  // The badge counts on from the avatars shown, not from the members listed: 6 listed of 6 show 4,
  // which leaves "+2". A count below the avatars shown, such as 3 against 4 or -7 against 1, gives
  // no badge. The last case needs the subtraction done in 64 bits.
  const struct {
    int listed;
    int64_t count;
    int avatars;
    QString badge;
  } cases[] = {
      {6, 6, 4, "+2"},
      {2, 5, 2, "+3"},
      {5, 3, 4, ""},
      {0, 3, 0, "+3"},
      {0, 0, 0, ""},
      {1, -7, 1, ""},
      {4, INT64_MAX, 4, QString("+%1").arg(INT64_MAX - 4)},
  };
  // Declared before the window, which is handed a bare pointer to it, so that the window is
  // destroyed first.
  auto strings = design::testing::shippedStrings("en");
  TestWindow window;
  window.setStrings(strings.get());
  for (const auto& c : cases) {
    DesktopPet pet = makePet(1);
    pet.family = family(c.listed, c.count);
    DesktopPetDetails details(pet, &window);
    EXPECT_EQ(static_cast<int>(details.avatars()->avatars().size()), c.avatars) << c.listed;
    EXPECT_EQ(details.avatars()->badge(), c.badge) << c.listed << " " << c.count;
  }
}

// A count too long for its circle shrinks and elides inside it: the
// circle's sides show what they show around a short count, and the whole
// count is the tooltip.
TEST(PetDetails, ALongBadgeCountStaysInsideItsCircle) {
  auto strings = design::testing::shippedStrings("en");
  TestWindow window;
  window.setStrings(strings.get());
  const auto draw = [&](int listed, int64_t count) {
    MemberAvatars avatars(&window);
    avatars.setFamily(family(listed, count));
    avatars.resize(avatars.sizeHint());
    EXPECT_EQ(avatars.toolTip(), avatars.badge());
    return design::testing::render(avatars, Qt::white);
  };
  // Alone, and over the last avatar.
  for (int listed : {0, 1}) {
    // Both fixtures leave "+3": 0 shown of 3, and 1 shown of 4.
    const QImage shortCount = draw(listed, listed + 3);
    const QImage longCount = draw(listed, 4294967295);
    ASSERT_EQ(longCount.size(), shortCount.size());
    // The left strip ends at the badge's inset: 0 * 22 + 3 = 3 without an avatar, 1 * 22 + 3 = 25
    // with one, so it also covers the part of the avatar left of the badge.
    const int left = static_cast<int>(listed * (MemberAvatars::kSide - MemberAvatars::kOverlap) +
                                      MemberAvatars::kBadgeInset);
    const int inset = static_cast<int>(MemberAvatars::kBadgeInset);
    for (const QRect& side : {QRect(0, 0, left, longCount.height()),
                              QRect(longCount.width() - inset, 0, inset, longCount.height())}) {
      EXPECT_EQ(longCount.copy(side), shortCount.copy(side)) << listed << " " << side.x();
    }
    // Without this the strips would also match if the count were not drawn at all.
    EXPECT_NE(longCount, shortCount) << listed;
  }
}

TEST(PetDetails, NamesLineJoinsEveryNamedMemberAndIsCappedBeforeLayout) {
  std::vector<DesktopPet::Member> members{makeMember(1, "Ann"), makeMember(2, ""),
                                          makeMember(3, "Bo"),  makeMember(4, "Cy"),
                                          makeMember(5, "Di"),  makeMember(6, "Ed")};
  EXPECT_EQ(memberNames(members), QString::fromUtf8("Ann · Bo · Cy · Di · Ed"));
  EXPECT_EQ(memberNames({makeMember(1, "")}), "");

  // 100000 names of 300 letters would join to over 30 million characters; the result has to stop
  // at exactly the cap.
  std::vector<DesktopPet::Member> crowd(100000, makeMember(1, std::string(300, 'x')));
  EXPECT_EQ(memberNames(crowd).size(), design::kMaxShownText);
}

TEST(PetDetails, FamilyNameRoleAndNamesLine) {
  auto strings = design::testing::shippedStrings("en");
  TestWindow window;
  window.setStrings(strings.get());
  // Role 1 alone reads as owner here; 0, 2 and -1 read as member. Members whose names are all
  // empty hide the names line just as an empty list does.
  const struct {
    std::string name;
    int64_t role;
    std::vector<std::string> members;
    QString expectedName;
    design::CopyKey expectedRole;
    bool namesLine;
  } cases[] = {
      {"Home", 1, {"Ann", "Bo"}, "Home", design::CopyKey::familyOwner, true},
      {"",
       0,
       {"", ""},
       strings->text(design::CopyKey::family),
       design::CopyKey::familyMember,
       false},
      {"Den", 2, {}, "Den", design::CopyKey::familyMember, false},
      {"Den", -1, {"Cy"}, "Den", design::CopyKey::familyMember, true},
  };
  for (const auto& c : cases) {
    DesktopPet pet = makePet(1);
    pet.family.name = c.name;
    pet.family.current_user_role = c.role;
    pet.family.members.clear();
    for (const auto& member : c.members) pet.family.members.push_back(makeMember(1, member));
    DesktopPetDetails details(pet, &window);
    EXPECT_EQ(details.familyName(), c.expectedName);
    EXPECT_EQ(details.role(), strings->text(c.expectedRole));
    EXPECT_EQ(details.namesLineShown(), c.namesLine) << c.name;
  }
}

TEST(PetDetails, AvatarsKeepTheirOwnStricterRuleAndOverlap) {
  TestWindow window;
  DesktopPet pet = makePet(1);
  // The upper-case scheme is refused as an image source, yet that member still keeps an avatar and
  // its place in the row.
  pet.family.members = {makeMember(1, "A", "HTTPS://host/a.png"),
                        makeMember(2, "B", "https://host/b.png")};
  DesktopPetDetails details(pet, &window);
  const auto& avatars = details.avatars()->avatars();
  ASSERT_EQ(avatars.size(), 2u);
  EXPECT_FALSE(design::avatarSource(std::string("HTTPS://host/a.png")).has_value());
  // Each avatar starts 30 - 8 = 22 points after the one before.
  EXPECT_EQ(avatars[1]->x() - avatars[0]->x(), 22);
  EXPECT_EQ(avatars[0]->toolTip(), "A");
}

}  // namespace
}  // namespace main_window
