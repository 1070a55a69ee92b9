/*
 * Checks the pet record against one sample pet read from the test data. Every case starts from a
 * fresh copy of that sample, changes at most one place in it, and looks at the decoded pet, at
 * what it writes back, or at the exact error text.
 */
#include "engine-bridge/desktop_pet.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "build_paths.h"
#include "platform/json/encoding.h"

namespace engine_bridge {
namespace {

using platform::json::DecodingError;
using platform::json::Json;

Json petJson() {
  std::ifstream file(std::string(KELBO_TESTDATA) + "/testdata/pet.json");
  std::stringstream text;
  text << file.rdbuf();
  return platform::json::parse(text.str());
}

DesktopPet decodedPet(const Json& value) { return platform::json::decode<DesktopPet>(value); }

TEST(DesktopPet, DecodesEveryFieldAndWritesItselfBackUnchanged) {
  const DesktopPet pet = decodedPet(petJson());
  EXPECT_EQ(pet.id(), 5);
  // A negative value is accepted, as decoding checks types and not ranges.
  EXPECT_EQ(pet.health_value, -3);
  EXPECT_EQ(pet.adopted_at_ms, 1700000000000);
  ASSERT_TRUE(pet.preview_media.has_value());
  EXPECT_EQ(pet.preview_media->cover->width, 640);
  EXPECT_EQ(pet.preview_media->preview_video->thumbnail_url, std::nullopt);
  ASSERT_EQ(pet.family.members.size(), 1u);
  EXPECT_EQ(pet.family.members[0].id(), 11);
  EXPECT_TRUE(pet.family.members[0].is_self);

  Json expected = petJson();
  // The sample holds this key but the pet has no field for it, so it cannot come back. The rest
  // must match, so a sample field forgotten in decode or encode fails here.
  expected.erase("identity_version");
  EXPECT_EQ(pet.encode(), expected);
  EXPECT_EQ(decodedPet(pet.encode()), pet);
}

TEST(DesktopPet, ReadsPreviewMediaAsAbsentOnlyWhenMissingOrNull) {
  struct Case {
    const char* name;
    Json media;  // discarded: the key is left out
    const char* written;
  };
  // A null `written` means the key must be absent from the output. Missing and null media
  // therefore end the same way, while an empty object survives as {}.
  const Case cases[] = {
      {"missing", Json(Json::value_t::discarded), nullptr},
      {"null", nullptr, nullptr},
      {"empty", Json::object(), "{}"},
      {"url only", {{"cover", {{"url", "u"}}}}, R"({"cover":{"url":"u"}})"},
  };
  for (const Case& c : cases) {
    Json value = petJson();
    if (c.media.is_discarded()) {
      value.erase("preview_media");
    } else {
      value["preview_media"] = c.media;
    }
    const Json written = decodedPet(value).encode();
    if (c.written == nullptr) {
      EXPECT_FALSE(written.contains("preview_media")) << c.name;
    } else {
      EXPECT_EQ(written["preview_media"].dump(), c.written) << c.name;
    }
  }
}

TEST(DesktopPet, OneBadFieldFailsThePetAndTheWholeList) {
  struct Case {
    const char* pointer;
    Json value;  // discarded: the key is removed
    const char* error;
  };
  // The second pet of a list is the bad one.
  const Case cases[] = {
      {"/appearance_key", Json(Json::value_t::discarded),
       "Missing value for key \"[1].appearance_key\""},
      {"/can_select", nullptr, "Missing value for key \"[1].can_select\""},
      {"/character_id", "5", "Expected an integer for \"[1].character_id\""},
      {"/character_id", 9223372036854775808ULL, "Number out of range for \"[1].character_id\""},
      {"/family/members/0/is_self", 1, "Expected a Boolean for \"[1].family.members[0].is_self\""},
      {"/family/members", Json::object(), "Expected an array for \"[1].family.members\""},
      {"/preview_media/cover/width", 1.5,
       "Expected an integer for \"[1].preview_media.cover.width\""},
  };
  // No value is converted to fit: the text "5" is not an integer, 1 is not a Boolean and 1.5 is
  // not truncated. 9223372036854775808 is 2^63, one above the largest int64_t.
  for (const Case& c : cases) {
    Json pet = petJson();
    const Json::json_pointer at(c.pointer);
    if (c.value.is_discarded()) {
      // A key is erased through its parent object; for "/appearance_key" the parent is the pet
      // itself.
      pet[at.parent_pointer()].erase(at.back());
    } else {
      pet[at] = c.value;
    }
    try {
      // The good pet comes first, so the [1] in each error shows that one bad element fails a list
      // whose earlier element was fine.
      platform::json::decode<std::vector<DesktopPet>>(Json::array({petJson(), pet}));
      ADD_FAILURE() << c.pointer << " decoded";
    } catch (const DecodingError& error) {
      EXPECT_STREQ(error.what(), c.error) << c.pointer;
    }
  }
}

}  // namespace
}  // namespace engine_bridge
