// Reading and writing of the desktop state's records: what each reader takes
// and refuses, and the exact form each writer gives back.
#include <gtest/gtest.h>

#include <algorithm>

#include "desktop-app/state.h"
#include "desktop-app/test_fixtures.h"

namespace desktop_app {
namespace {

using testing::pet_json;
using testing::reread;

// Both texts are views, so their storage must last until the checks are done. Strings built inside
// the call to expect_rereads do, because temporaries live to the end of the full expression.
struct Case {
  std::string_view input;
  std::optional<std::string_view> written;  // none: refused
};

template <class R>
void expect_rereads(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    // The input is read as R and written again. Comparing the whole text checks key order and
    // defaults as well as values, and an empty result stands for a refusal.
    auto written = reread<R>(c.input);
    if (c.written)
      EXPECT_EQ(written, std::optional<std::string>(*c.written));
    else
      EXPECT_EQ(written, std::nullopt);
  }
}

// A sync state with nothing set. The unset request is written as null, while unset preferences are
// left out, which gives the empty objects.
constexpr std::string_view kEmptySync =
    R"({"in_flight":null,"loaded":false,"local":{},"pending":{},)"
    R"("remote":{"preferences":{},"selected_character_valid":false}})";

// Builds the expected text of a state that is empty but for one member. An empty key gives the
// plain empty state; any other key must be one of the state's own top-level keys, since the search
// result is used directly.
std::string empty_state_with(std::string_view key, std::string_view value) {
  std::string state = R"({"account_id":0,"available":[],"can_play_selected":false,)"
                      R"("client_session_key":"","companions":[],"generation":0,"pets":[],)"
                      R"("playable_ids":[],"remote_content":false,"selected_id":null,"sync":)" +
                      std::string(kEmptySync) + "}";
  if (key.empty()) return state;
  std::string needle = "\"" + std::string(key) + "\":";
  // Moves past the quoted key and its colon to the first character of the value.
  size_t at = state.find(needle) + needle.size();
  // The default value ends at the next comma or brace. For generation, the 0 before the comma is
  // replaced, so 5 gives "generation":5. This works because these defaults hold no comma or brace
  // themselves.
  size_t end = state.find_first_of(",}", at);
  // The sync value has commas and braces inside, so the search above would end too early. It is
  // the last member, so its value runs up to the state's final brace, which must stay.
  if (key == "sync") end = state.size() - 1;
  return state.replace(at, end - at, value);
}

TEST(StateRecord, ReadsEveryFormTheStateMayTake) {
  std::string empty = empty_state_with("", "");
  // The largest unsigned 64-bit number. It would not survive a reader that went through a signed
  // integer or a double.
  std::string max_generation = empty_state_with("generation", "18446744073709551615");
  // The smallest signed 64-bit number. The refused 9223372036854775808 lies one above the largest.
  std::string min_account = empty_state_with("account_id", "-9223372036854775808");
  std::string five = empty_state_with("generation", "5");
  // Two inputs must give this text: an object with its keys in the other order, and an array whose
  // phase is written as {"active":null}.
  std::string active = empty_state_with("companions", R"([{"character_id":3,"phase":"active"}])");
  // Missing fields take defaults, so {} , [] and [5] are all accepted, the last setting only the
  // generation. An array may hold up to ten values; an eleventh is refused. Unknown keys are
  // skipped even when repeated, but a repeated known key is refused. The ids given for
  // playable_ids are not kept, nor is the "x" among them an error. Integers must be plain: 1.0,
  // 1e3, "1" and -0 all fail.
  expect_rereads<State>({
      {"{}", empty},
      {"[]", empty},
      {"[5]", five},
      {R"({"playable_ids":[1,2,"x"],"unknown":{"deep":[null]},"unknown":1})", empty},
      {R"({"selected_id":null})", empty},
      {R"({"generation":18446744073709551615})", max_generation},
      {R"({"account_id":-9223372036854775808})", min_account},
      {R"({"can_play_selected":true})", empty_state_with("can_play_selected", "true")},
      {R"({"companions":[{"active":null,"x":1}]})", std::nullopt},
      {R"({"companions":[[3,{"active":null}]]})", active},
      {R"({"companions":[{"phase":"active","character_id":3}]})", active},
      {R"([0,0,"",[],null,[],false,[[{}],[],[],null,false],[],false])", empty},
      {R"([0,0,"",[],null,[],false,[[{}],[],[],null,false],[],false,1])", std::nullopt},
      {"null", std::nullopt},
      {R"("state")", std::nullopt},
      {"1", std::nullopt},
      {"true", std::nullopt},
      {R"({"generation":-1})", std::nullopt},
      {R"({"generation":1.0})", std::nullopt},
      {R"({"generation":1e3})", std::nullopt},
      {R"({"generation":"1"})", std::nullopt},
      {R"({"generation":null})", std::nullopt},
      {R"({"generation":1,"generation":1})", std::nullopt},
      {R"({"account_id":9223372036854775808})", std::nullopt},
      {R"({"account_id":-0})", std::nullopt},
      {R"({"selected_id":"1"})", std::nullopt},
      {R"({"companions":null})", std::nullopt},
      {R"({"companions":[{"character_id":3,"phase":"Active"}]})", std::nullopt},
      {R"({"companions":[{"character_id":3}]})", std::nullopt},
      {R"({"companions":[[3]]})", std::nullopt},
      {R"({"sync":null})", std::nullopt},
      {R"({"pets":[null]})", std::nullopt},
      {R"({"pets":[1]})", std::nullopt},
      {R"({"pets":[[]]})", std::nullopt},
      {R"({"available":[["production",1]]})", std::nullopt},
      {R"({"remote_content":null})", std::nullopt},
  });
}

TEST(StateRecord, ReadsTheSyncStateAndItsRecords) {
  auto with_sync = [](std::string_view sync) { return empty_state_with("sync", sync); };
  // Some fields may be missing but not null: selected_character_valid defaults to false when
  // absent, yet null is refused. The loaded flag and the remote preferences are required. In array
  // form the sync state needs exactly five values, so four and six both fail, although a missing
  // in_flight is fine in an object. The array ["",[1]] gives a request id first and then a patch
  // selecting character 1.
  expect_rereads<State>({
      {R"({"sync":{"remote":{"preferences":{}},"local":{},"pending":{},"loaded":true}})",
       with_sync(R"({"in_flight":null,"loaded":true,"local":{},"pending":{},)"
                 R"("remote":{"preferences":{},"selected_character_valid":false}})")},
      {R"({"sync":{"remote":[{"size_points":100},true],"local":[null,"ja"],"pending":[],)"
       R"("in_flight":["",[1]],"loaded":false}})",
       with_sync(
           R"({"in_flight":{"patch":{"selected_character_id":1},"request_id":""},)"
           R"("loaded":false,"local":{"language":"ja"},"pending":{},)"
           R"("remote":{"preferences":{"size_points":100},"selected_character_valid":true}})")},
      {R"({"sync":{"remote":{"preferences":{"size_points":65535}},"local":{},"pending":{},"loaded":true}})",
       with_sync(
           R"({"in_flight":null,"loaded":true,"local":{},"pending":{},)"
           R"("remote":{"preferences":{"size_points":65535},"selected_character_valid":false}})")},
      {R"({"sync":{"remote":{"preferences":{}},"local":{},"pending":{}}})", std::nullopt},
      {R"({"sync":{"remote":{},"local":{},"pending":{},"loaded":true}})", std::nullopt},
      {R"({"sync":{"remote":{"preferences":{},"selected_character_valid":null},"local":{},"pending":{},"loaded":true}})",
       std::nullopt},
      {R"({"sync":[[{}],{},{},false]})", std::nullopt},
      {R"({"sync":[[{}],{},{},null,false,1]})", std::nullopt},
      {R"({"sync":{"remote":[],"local":{},"pending":{},"loaded":true}})", std::nullopt},
  });
}

TEST(PreferencesRecord, WritesOnlyTheFieldsThatAreSet) {
  // A null reads as unset and is then left out, so {"language":null} comes back as {}. The array
  // order is character, language, size, and a short array is accepted. The size must fit 16
  // unsigned bits: 65535 passes in the sync test above, while 65536 and -1 fail here. A repeated
  // key is refused even if the second value is null.
  expect_rereads<settings::Preferences>({
      {R"({"size_points":240})", R"({"size_points":240})"},
      {R"({"language":null})", "{}"},
      {"[]", "{}"},
      {R"([7,"en",300])", R"({"language":"en","selected_character_id":7,"size_points":300})"},
      {R"({"size_points":100})", R"({"size_points":100})"},
      {R"({"size_points":65536})", std::nullopt},
      {R"({"size_points":-1})", std::nullopt},
      {R"([7,"en",300,1])", std::nullopt},
      {R"({"language":"en","language":null})", std::nullopt},
  });
}

// A valid pet whose member `key` holds `json` instead, or is left out when
// `json` is empty.
std::string pet_replacing(std::string_view key, std::string_view json) {
  // Editing the parsed value instead of the text lets a nested member such as the family be
  // swapped whole, without searching for where it ends.
  auto pet = support::json::parse(pet_json(1)).value();
  auto& members = pet.members();
  // The key must be one the fixture holds, because the iterator is used without a check for the
  // end.
  auto it = std::find_if(members.begin(), members.end(), [&](auto& m) { return m.first == key; });
  if (json.empty())
    members.erase(it);
  else
    it->second = support::json::parse(json).value();
  return support::json::write(pet);
}

std::string pet_with(std::string_view members) {
  std::string pet = pet_json(1);
  // Drops the closing brace so that more members can follow. A key the fixture already has becomes
  // a duplicate: adding "name":"Q" gives two names, and the reader must refuse the pet.
  pet.pop_back();
  return pet + "," + std::string(members) + "}";
}

TEST(PetRecord, WritesEveryKeyInByteOrder) {
  // Fixes the full text of a pet. The fixture has no preview media, yet the key is written with
  // null, and the identity's three keys appear apart among the others.
  expect_rereads<pets::Pet>(
      {{pet_json(1, 1, true, "production", 2, "a"),
        R"({"adopted_at_ms":0,"adoption_status":1,"appearance_key":"a",)"
        R"("avatar_url":"","breed_name":"","can_select":true,"character_id":1,)"
        R"("content_environment":"production","family":{"current_user_role":0,)"
        R"("family_id":1,"member_count":0,"members":[],"name":"","status":0},)"
        R"("figure_id":2,"health_description":"","health_value":0,)"
        R"("mood_description":"","mood_value":0,"name":"P","preview_media":null})"}});
}

// The part of a written pet that a case looks at.
std::optional<std::string> written_member(std::string_view input, std::string_view key) {
  // A refused pet gives no value, while a pet that reads but lacks the key gives "absent". That
  // difference lets a case prove that an unknown key was accepted and then dropped.
  auto written = reread<pets::Pet>(input);
  if (!written) return std::nullopt;
  auto value = support::json::parse(*written);
  const auto* member = value->find(key);
  return member ? support::json::write(*member) : "absent";
}

TEST(PetRecord, ReadsNestedRecordsAndWritesThemWhole) {
  // The input is an owned string because it is assembled at run time; the other two are views of
  // literals. The key stays empty in refused cases, where it is not used.
  struct PetCase {
    std::string input;
    std::string_view key;
    std::optional<std::string_view> written;
  };
  // Preview sizes are checked for type and 32-bit range only: -1 and 2147483647 pass, while
  // 2147483648, 1.5 and "1" fail. Arrays must be complete, with six values for an item and two for
  // the media. The last two rows show that a pet is refused both wrapped in an array and as an
  // array of its own sixteen values.
  std::vector<PetCase> cases = {
      {pet_with(R"("preview_media":null)"), "preview_media", "null"},
      {pet_with(R"("preview_media":{})"), "preview_media",
       R"({"cover":null,"preview_video":null})"},
      {pet_with(R"("preview_media":{"cover":{}})"), "preview_media",
       R"({"cover":{"duration_ms":null,"height":null,"mime_type":null,"thumbnail_url":null,"url":null,"width":null},"preview_video":null})"},
      {pet_with(R"("preview_media":[null,["",null,"v",-1,2147483647,null]])"), "preview_media",
       R"({"cover":null,"preview_video":{"duration_ms":null,"height":2147483647,"mime_type":"v","thumbnail_url":null,"url":"","width":-1}})"},
      {pet_with(R"("preview_media":{"cover":{"url":"","width":-1}})"), "preview_media",
       R"({"cover":{"duration_ms":null,"height":null,"mime_type":null,"thumbnail_url":null,"url":"","width":-1},"preview_video":null})"},
      {pet_with(R"("preview_media":{"cover":{"width":2147483648}})"), "", std::nullopt},
      {pet_with(R"("preview_media":{"cover":{"width":1.5}})"), "", std::nullopt},
      {pet_with(R"("preview_media":{"cover":{"width":"1"}})"), "", std::nullopt},
      {pet_with(R"("preview_media":{"cover":{"url":null,"url":"x"}})"), "", std::nullopt},
      {pet_with(R"("preview_media":{"cover":["",null,"v",-1,2]})"), "", std::nullopt},
      {pet_with(R"("preview_media":[null])"), "", std::nullopt},
      {pet_with(R"("unknown":{"family":null},"unknown":[1])"), "unknown", "absent"},
      {pet_with(R"("figure_id":2)"), "", std::nullopt},
      {pet_with(R"("name":"Q")"), "", std::nullopt},
      {"[" + pet_json(1) + "]", "", std::nullopt},
      {R"([1,"P","",null,"",0,1,0,0,"","",[1,"",0,0,0,[]],true,"production",1,"a"])", "",
       std::nullopt},
  };
  auto family = [](std::string_view f) { return pet_replacing("family", f); };
  // The largest count is accepted beside an empty list, so the count is not checked against the
  // members. The two refused counts further down, -1 and 4294967296, lie just outside the range.
  cases.push_back(
      {family(
           R"({"family_id":1,"name":"","status":0,"current_user_role":0,"member_count":4294967295,"members":[]})"),
       "family",
       R"({"current_user_role":0,"family_id":1,"member_count":4294967295,"members":[],"name":"","status":0})"});
  // The family is an array, and its list mixes a member in array form with one in object form.
  // Both come back as objects, and the count of 3 is kept beside two members.
  cases.push_back(
      {family(
           R"([9,"F",1,2,3,[[5,"M","u",-2,true],{"is_self":false,"role":0,"avatar_url":"","name":"","user_id":6}]])"),
       "family",
       R"({"current_user_role":2,"family_id":9,"member_count":3,"members":[{"avatar_url":"u","is_self":true,"name":"M","role":-2,"user_id":5},{"avatar_url":"","is_self":false,"name":"","role":0,"user_id":6}],"name":"F","status":1})"});
  cases.push_back(
      {family(
           R"({"family_id":1,"name":"","status":0,"current_user_role":0,"member_count":-1,"members":[]})"),
       "", std::nullopt});
  cases.push_back(
      {family(
           R"({"family_id":1,"name":"","status":0,"current_user_role":0,"member_count":4294967296,"members":[]})"),
       "", std::nullopt});
  // The member list has no default: leaving it out is refused, and so is the null in the next
  // case.
  cases.push_back(
      {family(R"({"family_id":1,"name":"","status":0,"current_user_role":0,"member_count":0})"), "",
       std::nullopt});
  cases.push_back(
      {family(
           R"({"family_id":1,"name":"","status":0,"current_user_role":0,"member_count":0,"members":null})"),
       "", std::nullopt});
  // This member lacks only is_self, which is enough to refuse the pet two levels up.
  cases.push_back(
      {family(
           R"({"family_id":1,"name":"","status":0,"current_user_role":0,"member_count":0,"members":[{"user_id":5,"name":"","avatar_url":"","role":0}]})"),
       "", std::nullopt});
  // Null is refused here though it is accepted for preview_media, because the family is required.
  cases.push_back({family("null"), "", std::nullopt});
  // The empty replacement removes the key, so each round tests one required key that is missing,
  // including the three that make up the identity.
  for (std::string_view key : {"family", "can_select", "appearance_key", "figure_id",
                               "content_environment", "character_id"})
    cases.push_back({pet_replacing(key, ""), "", std::nullopt});
  for (const PetCase& c : cases) {
    SCOPED_TRACE(c.input);
    // Accepted cases compare one member only, which keeps the expected text short. Refused cases
    // look at the whole reading.
    if (c.written)
      EXPECT_EQ(written_member(c.input, c.key), std::optional<std::string>(*c.written));
    else
      EXPECT_EQ(reread<pets::Pet>(c.input), std::nullopt);
  }
}

TEST(ContentIdentityRecord, ReadsTheArrayOfItsThreeValues) {
  // The beta environment and the figure -4 could not pass the eligible test, but reading does not
  // judge them; that is left to the play rule.
  constexpr std::string_view kWritten =
      R"({"appearance_key":"k","content_environment":"beta","figure_id":-4})";
  // The array needs exactly three values, so two and four are refused. In an object the order is
  // free and the extra key is dropped, but a missing appearance key or a null figure is refused.
  expect_rereads<pets::ContentIdentity>({
      {R"(["beta",-4,"k"])", kWritten},
      {R"({"figure_id":-4,"appearance_key":"k","content_environment":"beta","extra":0})", kWritten},
      {R"(["beta",-4])", std::nullopt},
      {R"(["beta",-4,"k",1])", std::nullopt},
      {R"({"figure_id":-4,"content_environment":"beta"})", std::nullopt},
      {R"({"figure_id":null,"appearance_key":"k","content_environment":"beta"})", std::nullopt},
  });
}

}  // namespace
}  // namespace desktop_app
