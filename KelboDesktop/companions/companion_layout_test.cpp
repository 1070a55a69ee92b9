/*
 * Pins how a CompanionLayout crosses JSON text and how one older pet record is merged into it.
 * Decoding is tried on a table of texts through a helper that turns a throw into an empty
 * optional, so good and bad input share one comparison. Encoding is checked against exact JSON and
 * then fed back to decode. The migration table starts from the same non-empty layout in every row,
 * which shows both what is replaced and what is left alone.
 */
#include "companions/companion_layout.h"

#include <gtest/gtest.h>

#include <optional>

namespace companions {
namespace {

namespace json = platform::json;
using app_base::PresentationTarget;

std::optional<CompanionLayout> decoded(const std::string& text) {
  try {
    return CompanionLayout::decode(text);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

TEST(CompanionLayout, RequiresEveryKeyButTheDockPet) {
  const CompanionLayout full{"session-1", {{"7", SavedPreferences{}}}, {7, 9}, 9, true, false};
  const std::string complete =
      R"({"sessionKey":"session-1","pets":{"7":{}},"enabled":[7,9],"dockID":9,)"
      R"("allPaused":true,"allHidden":false,"extra":"ignored"})";
  // Only dockID may be absent or null, and both read as no dock pet. The other keys must also have
  // the right type: allPaused as 0 is refused, and so is 1.0 in enabled, because ids must be JSON
  // integers. 9223372036854775808 is one more than the largest int64_t, so it has to be refused
  // instead of wrapping to a negative id.
  const struct Case {
    std::string text;
    std::optional<CompanionLayout> expected;
  } cases[] = {
      {complete, full},
      {R"({"sessionKey":"s","pets":{},"enabled":[],"allPaused":false,"allHidden":true})",
       CompanionLayout{"s", {}, {}, std::nullopt, false, true}},
      {R"({"sessionKey":"s","pets":{},"enabled":[],"dockID":null,"allPaused":false,"allHidden":false})",
       CompanionLayout{"s", {}, {}, std::nullopt, false, false}},
      {R"({"sessionKey":"s","pets":{},"enabled":[],"allHidden":false})", std::nullopt},
      {R"({"pets":{},"enabled":[],"allPaused":false,"allHidden":false})", std::nullopt},
      {R"({"sessionKey":"s","enabled":[],"allPaused":false,"allHidden":false})", std::nullopt},
      {R"({"sessionKey":"s","pets":{},"allPaused":false,"allHidden":false})", std::nullopt},
      {R"({"sessionKey":"s","pets":{},"enabled":null,"allPaused":false,"allHidden":false})",
       std::nullopt},
      {R"({"sessionKey":"s","pets":{},"enabled":[],"allPaused":0,"allHidden":false})",
       std::nullopt},
      {R"({"sessionKey":"s","pets":{},"enabled":[1.0],"allPaused":false,"allHidden":false})",
       std::nullopt},
      {R"({"sessionKey":"s","pets":{},"enabled":[9223372036854775808],"allPaused":false,"allHidden":false})",
       std::nullopt},
      {R"({"sessionKey":"s","pets":{},"enabled":[],"dockID":"3","allPaused":false,"allHidden":false})",
       std::nullopt},
      {R"({"sessionKey":"s","pets":{"1":{"size":"big"}},"enabled":[],"allPaused":false,"allHidden":false})",
       std::nullopt},
      {R"({"sessionKey":"s","pets":[],"enabled":[],"allPaused":false,"allHidden":false})",
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(decoded(c.text), c.expected);
  }
}

TEST(CompanionLayout, EncodesExactlyItsKeysAndReadsBack) {
  const CompanionLayout empty;
  // Without a dock pet the dockID key is left out, not written as null.
  EXPECT_EQ(empty.encode(),
            json::Json::parse(
                R"({"sessionKey":"","pets":{},"enabled":[],"allPaused":false,"allHidden":false})"));
  // A negative key and a negative dockID must come back unchanged, and so must a placement set on
  // one pet only.
  CompanionLayout layout{
      "k", {{"-1", SavedPreferences{}}, {"42", SavedPreferences{}}}, {42}, -5, false, true};
  layout.pets["42"].placement = pet_settings::WindowPlacement{"main", 0.5, 0.5};
  const json::Json encoded = layout.encode();
  EXPECT_EQ(encoded["dockID"], -5);
  EXPECT_EQ(encoded["pets"].size(), 2u);
  EXPECT_EQ(CompanionLayout::decode(encoded.dump()), layout);
}

TEST(CompanionLayout, MigratesTheLegacyPetByRecoveryElseBySelection) {
  SavedPreferences legacy;
  legacy.size = 420;
  legacy.hidden = true;
  SavedPreferences enabledDock = legacy;
  enabledDock.companionEnabled = true;
  enabledDock.presentation = PresentationTarget::dock;
  // Builds the pet expected from a recovery, whose own flag replaces the record's hidden: legacy
  // is hidden, yet pet 8 is stored with false.
  auto entry = [](SavedPreferences preferences, bool hidden) {
    preferences.hidden = hidden;
    return preferences;
  };
  const SavedPreferences kept{
      200, true, false, std::nullopt, false, false, PresentationTarget::desktop};

  // A recovery decides alone once it is present: {8, false} enables pet 8 although legacy is not
  // enabled, and a recovery with no pet blocks the selected 5.
  const struct Case {
    const char* name;
    SavedPreferences legacy;
    std::optional<int64_t> selected;
    std::optional<LegacyCompanionRecovery> recovery;
    std::map<std::string, SavedPreferences> pets;
    std::vector<int64_t> enabled;
    std::optional<int64_t> dockID;
  } cases[] = {
      {"selected, not enabled",
       legacy,
       5,
       std::nullopt,
       {{"3", kept}, {"5", legacy}},
       {},
       std::nullopt},
      {"selected, enabled in dock",
       enabledDock,
       5,
       std::nullopt,
       {{"3", kept}, {"5", enabledDock}},
       {5},
       5},
      {"recovery wins over selection",
       legacy,
       5,
       LegacyCompanionRecovery{8, false},
       {{"3", kept}, {"8", entry(legacy, false)}},
       {8},
       std::nullopt},
      {"recovery without a pet migrates nothing",
       enabledDock,
       5,
       LegacyCompanionRecovery{std::nullopt, true},
       {{"3", kept}},
       {},
       std::nullopt},
      {"nothing selected",
       enabledDock,
       std::nullopt,
       std::nullopt,
       {{"3", kept}},
       {},
       std::nullopt},
      {"id 0", enabledDock, 0, std::nullopt, {{"3", kept}}, {}, std::nullopt},
      {"replaces the entry", enabledDock, 3, std::nullopt, {{"3", enabledDock}}, {3}, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Every row begins with 3 and 4 enabled and 4 docked, so the empty expected lists show that
    // migration discards the old enabled set and dock pet even when it adds no pet.
    CompanionLayout layout{"s", {{"3", kept}}, {3, 4}, 4, true, true};
    layout.migrateLegacy(c.legacy, c.selected, c.recovery);
    EXPECT_EQ(layout.pets, c.pets);
    EXPECT_EQ(layout.enabled, c.enabled);
    EXPECT_EQ(layout.dockID, c.dockID);
    EXPECT_TRUE(layout.allPaused && layout.allHidden && layout.sessionKey == "s");
  }
}

}  // namespace
}  // namespace companions
