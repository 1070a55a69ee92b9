/*
 * Checks the JSON form of the preferences in both directions. A table of texts goes through
 * decoded(), which turns a refusal into an empty optional, so that accepted and refused input are
 * compared in the same way. The second test compares encoded values with expected ones and then
 * decodes an object back to the record it came from.
 */
#include "companions/saved_preferences.h"

#include <gtest/gtest.h>

#include <optional>

namespace companions {
namespace {

namespace json = platform::json;
using app_base::PresentationTarget;

std::optional<SavedPreferences> decoded(const char* text) {
  try {
    return json::decodeText<SavedPreferences>(text);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// Takes a plain function pointer, so the lambdas passed in cannot capture.
SavedPreferences with(void (*change)(SavedPreferences&)) {
  SavedPreferences preferences;
  change(preferences);
  return preferences;
}

TEST(SavedPreferences, DecodesMissingKeysAsDefaultsAndRefusesWrongTypes) {
  // An unknown key is ignored, and null counts as missing. The number -1e3 reads as -1000, and a
  // placement without "y" fails the whole record instead of being dropped.
  const struct Case {
    const char* text;
    std::optional<SavedPreferences> expected;
  } cases[] = {
      {"{}", SavedPreferences{}},
      {R"({"size":null,"hidden":null,"placement":null,"unknown":[1]})", SavedPreferences{}},
      {R"({"size":312})", with([](SavedPreferences& p) { p.size = 312; })},
      {R"({"size":312.5,"passThrough":true,"userPaused":true,"companionEnabled":true,
           "hidden":true,"presentation":"dock",
           "placement":{"display":"main","x":0.25,"y":-1e3}})",
       SavedPreferences{312.5, true, true, pet_settings::WindowPlacement{"main", 0.25, -1000}, true,
                        true, PresentationTarget::dock}},
      {R"({"presentation":"Dock"})", SavedPreferences{}},
      {R"({"presentation":""})", SavedPreferences{}},
      {R"({"presentation":1})", std::nullopt},
      {R"({"size":"300"})", std::nullopt},
      {R"({"hidden":1})", std::nullopt},
      {R"({"passThrough":"true"})", std::nullopt},
      {R"({"placement":{"display":"main","x":0.5}})", std::nullopt},
      {R"({"placement":{"display":7,"x":0.5,"y":0.5}})", std::nullopt},
      {R"({"placement":"main"})", std::nullopt},
      {R"([])", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(decoded(c.text), c.expected);
  }
}

TEST(SavedPreferences, EncodesEveryKeyAndThePlacementOnlyWhenThereIsOne) {
  // Compares whole objects, so a "placement" key, even a null one, would fail here.
  EXPECT_EQ(SavedPreferences{}.encode(),
            json::Json::parse(R"({"size":300.0,"passThrough":false,"userPaused":false,
                                  "companionEnabled":false,"hidden":false,
                                  "presentation":"desktop"})"));
  // Positional values follow the order of the members: the last true is hidden, after
  // companionEnabled.
  const SavedPreferences placed{480,
                                true,
                                false,
                                pet_settings::WindowPlacement{"9C1B-77", 1, 0},
                                false,
                                true,
                                PresentationTarget::dock};
  const json::Json encoded = placed.encode();
  EXPECT_EQ(encoded["placement"], json::Json::parse(R"({"display":"9C1B-77","x":1.0,"y":0.0})"));
  EXPECT_EQ(encoded["presentation"], "dock");
  EXPECT_EQ(json::decode<SavedPreferences>(encoded), placed);
}

}  // namespace
}  // namespace companions
