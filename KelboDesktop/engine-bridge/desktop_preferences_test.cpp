/*
 * Checks which keys the preference records write, which they insist on when read, and that the
 * settings become an event object. Comparing text works because keys are written in sorted order,
 * "language" before "selected_character_id", whatever order encode sets them in.
 */
#include "engine-bridge/desktop_preferences.h"

#include <gtest/gtest.h>

#include "platform/json/encoding.h"

namespace engine_bridge {
namespace {

using platform::json::decodeText;
using platform::json::DecodingError;
using platform::json::Dictionary;
using platform::json::Json;

TEST(DesktopPreferencePatch, WritesOnlyTheFieldsItNames) {
  struct Case {
    DesktopPreferencePatch patch;
    const char* written;
  };
  // The 0 in the last case must be written: it is a present value and not the same as an absent
  // field.
  const Case cases[] = {
      {{}, "{}"},
      {{std::nullopt, std::nullopt, 300}, R"({"size_points":300})"},
      {{0, "system", std::nullopt}, R"({"language":"system","selected_character_id":0})"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.patch.encode().dump(), c.written);
    EXPECT_EQ(decodeText<DesktopPreferencePatch>(c.written), c.patch);
  }
  // Ranges are the engine's to check.
  EXPECT_EQ(decodeText<DesktopPreferencePatch>(R"({"size_points":70000,"language":"xx"})"),
            (DesktopPreferencePatch{std::nullopt, "xx", 70000}));
  // A number sent as text is refused, not converted.
  EXPECT_THROW(decodeText<DesktopPreferencePatch>(R"({"size_points":"300"})"), DecodingError);
}

TEST(DesktopRemoteSettings, RequiresTheValidityFlagAndTurnsIntoAnEventObject) {
  // Each of the two keys is left out in turn, and neither gets a default.
  EXPECT_THROW(decodeText<DesktopRemoteSettings>(R"({"preferences":{}})"), DecodingError);
  EXPECT_THROW(decodeText<DesktopRemoteSettings>(R"({"selected_character_valid":true})"),
               DecodingError);

  const DesktopRemoteSettings settings =
      decodeText<DesktopRemoteSettings>(R"({"preferences":{},"selected_character_valid":false})");
  // An empty patch stays in the object as {} and is not dropped.
  EXPECT_EQ(settings.object(),
            Dictionary({{"preferences", Json::object()}, {"selected_character_valid", false}}));

  const DesktopRemoteSettings chosen{{7, "ja", std::nullopt}, true};
  EXPECT_EQ(Json(chosen.object()).dump(),
            R"({"preferences":{"language":"ja","selected_character_id":7},)"
            R"("selected_character_valid":true})");
}

}  // namespace
}  // namespace engine_bridge
