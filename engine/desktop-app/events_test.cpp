// The event reader: the tag anywhere in an object or first in an array, the
// fields of each kind with their presences, and what is ignored or refused.
#include <gtest/gtest.h>

#include "desktop-app/events.h"
#include "desktop-app/test_fixtures.h"

namespace desktop_app {
namespace {

// A parse failure and a refused event both come back as nullopt, so an input meant to test a
// refusal by the event reader must itself be well-formed JSON.
std::optional<Event> read_event(std::string_view text) {
  auto value = support::json::parse(text, 127);
  if (!value.ok()) return std::nullopt;
  auto event = Event::read(*value);
  if (!event.ok()) return std::nullopt;
  return std::move(event).value();
}

// Also gives nullopt when the event was read but holds another alternative, so a success proves
// both the shape and the kind.
template <class Kind>
std::optional<Kind> read_as(std::string_view text) {
  auto event = read_event(text);
  if (!event || !std::holds_alternative<Kind>(event->body)) return std::nullopt;
  return std::get<Kind>(event->body);
}

// Reduces a select event to its id, which lets the table below compare an accepted id and a
// refusal in one expression.
std::optional<int64_t> selected(std::string_view text) {
  auto select = read_as<Event::Select>(text);
  return select ? std::optional(select->character_id) : std::nullopt;
}

// Uses select, a kind with a single required field, to try the rules common to all tagged values:
// where the tag may stand, what is ignored and which types are refused.
TEST(EventReader, FindsTheTagAnywhereAndIgnoresForeignMembers) {
  struct Case {
    std::string_view input;
    std::optional<int64_t> selected;  // none: refused
  };
  // The first six inputs are accepted. They include members foreign to select, which are skipped
  // whatever their type or number, and a tag written with JSON escapes, which is compared after
  // decoding. The refusals cover a wrong or repeated tag, a repeated or missing field, arrays too
  // short or too long, and numbers that are not plain 64-bit integers: 7.0, 1e3 and
  // 9223372036854775808, one above the largest int64_t.
  const Case cases[] = {
      {R"({"kind":"select","character_id":7})", 7},
      {R"({"character_id":7,"kind":"select"})", 7},
      {R"(["select",7])", 7},
      {R"({"kind":"select","character_id":-5})", -5},
      {R"({"kind":"select","character_id":7,"mood":{"health":1},"mood":2})", 7},
      {R"({"ki\u006ed":"sel\u0065ct","character_id":7})", 7},
      {R"({"kind":"Select","character_id":7})", std::nullopt},
      {R"({"kind":"PlayPet","character_id":7})", std::nullopt},
      {R"({"kind":3,"character_id":7})", std::nullopt},
      {R"({"kind":null,"character_id":7})", std::nullopt},
      {R"({"kind":["select"],"character_id":7})", std::nullopt},
      {R"({"kind":"select","kind":"select","character_id":7})", std::nullopt},
      {R"({"kind":"select","character_id":7,"character_id":8})", std::nullopt},
      {R"({"kind":"select"})", std::nullopt},
      {R"(["select"])", std::nullopt},
      {R"(["select",7,8])", std::nullopt},
      {R"({"kind":"select","character_id":"7"})", std::nullopt},
      {R"({"kind":"select","character_id":7.0})", std::nullopt},
      {R"({"kind":"select","character_id":1e3})", std::nullopt},
      {R"({"kind":"select","character_id":9223372036854775808})", std::nullopt},
      {R"({"kind":"select","character_id":null})", std::nullopt},
      {R"({"character_id":7})", std::nullopt},
      {"[]", std::nullopt},
      {"{}", std::nullopt},
      {R"("select")", std::nullopt},
      {"7", std::nullopt},
      {"null", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(selected(c.input), c.selected);
  }
}

// A kind without fields ignores extra members of an object, but an array has to hold the tag
// alone, so ["play",1] is refused.
TEST(EventReader, ReadsKindsWithoutFieldsWhateverTheyCarry) {
  EXPECT_TRUE(read_as<Event::Play>(R"({"kind":"play"})"));
  EXPECT_TRUE(read_as<Event::Play>(R"(["play"])"));
  EXPECT_FALSE(read_event(R"(["play",1])"));
  EXPECT_TRUE(read_as<Event::Stop>(R"({"kind":"stop","character_id":7})"));
  // The patch member appears twice here, yet is no field of forget, so neither the repetition nor
  // the null matters.
  EXPECT_TRUE(read_as<Event::Forget>(R"({"patch":null,"kind":"forget","patch":1})"));
}

// Covers the three presences side by side: required fields, the defaulted remote_content and the
// optional saved and request_id.
TEST(EventReader, ReadsTheOptionalFieldsOfAccountAndSyncFailed) {
  auto account = read_as<Event::Account>(
      R"({"kind":"account","account_id":1,"client_session_key":"k","available":[],"cached_pets":[]})");
  ASSERT_TRUE(account);
  EXPECT_FALSE(account->remote_content);
  EXPECT_FALSE(account->saved);
  EXPECT_TRUE(account->available.empty());
  EXPECT_TRUE(account->cached_pets.empty());

  // Here the optional members are written out. A null saved reads the same as an absent one, and
  // the content identity is given in its array form.
  account = read_as<Event::Account>(
      R"({"kind":"account","account_id":1,"client_session_key":"k","available":[["test",2,"x"]],)"
      R"("remote_content":true,"saved":null,"cached_pets":[)" +
      testing::pet_json(3) + "]}");
  ASSERT_TRUE(account);
  EXPECT_TRUE(account->remote_content);
  EXPECT_FALSE(account->saved);
  EXPECT_EQ(account->available, (std::vector<pets::ContentIdentity>{{"test", 2, "x"}}));
  ASSERT_EQ(account->cached_pets.size(), 1u);
  EXPECT_EQ(account->cached_pets[0].character_id, 3);

  // In order: null for a defaulted field, each required list missing in turn, null for a list,
  // null as a list element, an empty object for saved, and two arrays with five and six of the
  // seven elements.
  const std::string_view refused[] = {
      R"({"kind":"account","account_id":1,"client_session_key":"k","available":[],"cached_pets":[],"remote_content":null})",
      R"({"kind":"account","account_id":1,"client_session_key":"k","available":[]})",
      R"({"kind":"account","account_id":1,"client_session_key":"k","cached_pets":[]})",
      R"({"kind":"account","account_id":1,"client_session_key":"k","available":null,"cached_pets":[]})",
      R"({"kind":"account","account_id":1,"client_session_key":"k","available":[],"cached_pets":[null]})",
      R"({"kind":"account","account_id":1,"client_session_key":"k","available":[],"cached_pets":[],"saved":{}})",
      R"(["account",1,"k",[],[]])",
      R"(["account",1,"k",[],false,null])",
  };
  for (std::string_view input : refused) EXPECT_FALSE(read_event(input)) << input;
  // The accepted array form writes all seven places, with the default spelled out as false and the
  // unset saved as null.
  EXPECT_TRUE(read_as<Event::Account>(R"(["account",1,"k",[],false,null,[]])"));

  // In an object the id may be absent or null; in an array its place must be filled, so null
  // stands for unset and the bare tag is refused further down.
  for (std::string_view input :
       {R"({"kind":"sync_failed"})", R"({"kind":"sync_failed","request_id":null})",
        R"(["sync_failed",null])"}) {
    auto failed = read_as<Event::SyncFailed>(input);
    ASSERT_TRUE(failed) << input;
    EXPECT_EQ(failed->request_id, std::nullopt);
  }
  EXPECT_EQ(read_as<Event::SyncFailed>(R"(["sync_failed","r"])")->request_id, "r");
  EXPECT_FALSE(read_event(R"(["sync_failed"])"));
  // The neighbouring kinds read the same field as required, so null or absence is refused for
  // them.
  EXPECT_FALSE(read_event(R"({"kind":"sync_rejected","request_id":null})"));
  EXPECT_FALSE(read_event(R"({"kind":"begin_sync"})"));
}

// Distinct values in neighbouring fields of one type, such as 1, -2 and 3, make a swapped index in
// a reader show up.
TEST(EventReader, ReadsTheFieldsOfEveryKind) {
  auto values = read_as<Event::CompanionValues>(R"(["companion_values",1,-2,3,"m","h"])");
  ASSERT_TRUE(values);
  EXPECT_EQ(values->mood, -2);
  EXPECT_EQ(values->health, 3);
  EXPECT_EQ(values->health_description, "h");
  EXPECT_FALSE(read_event(
      R"({"kind":"companion_values","character_id":1,"mood":2,"health":3,"mood_description":"m"})"));

  // The tag stands between the fields here, so settings, a nested record, comes before the kind
  // that gives it meaning.
  auto synced = read_as<Event::Synced>(
      R"({"settings":{"preferences":{"language":"ja"},"selected_character_valid":true},"kind":"synced","request_id":"r"})");
  ASSERT_TRUE(synced);
  EXPECT_EQ(synced->request_id, "r");
  EXPECT_EQ(synced->settings.preferences.language, "ja");
  EXPECT_TRUE(synced->settings.selected_character_valid);

  EXPECT_EQ(read_as<Event::Edit>(R"(["edit",{"size_points":200}])")->patch.size_points, 200);
  // Null is refused for a nested record, and an empty settings object is refused as well, while an
  // empty pet list is a valid event.
  EXPECT_FALSE(read_event(R"({"kind":"edit","patch":null})"));
  EXPECT_FALSE(read_event(R"({"kind":"remote","settings":{}})"));
  EXPECT_TRUE(read_as<Event::Pets>(R"({"kind":"pets","pets":[]})"));
  EXPECT_FALSE(read_event(R"({"kind":"pets","pets":[[]]})"));

  // The numbers are positions in Event::Body counted from 0. These kinds all carry just a
  // character_id, so the index is what shows that a tag led to its own type; reordering the
  // variant means updating them.
  const std::pair<std::string_view, size_t> pet_id_kinds[] = {
      {"play_pet", 5}, {"retry_pet", 6}, {"stop_pet", 8},
      {"stopped", 9},  {"prepared", 10}, {"preparation_failed", 11}};
  for (const auto& [kind, index] : pet_id_kinds) {
    auto event = read_event(R"({"kind":")" + std::string(kind) + R"(","character_id":4})");
    ASSERT_TRUE(event) << kind;
    EXPECT_EQ(event->body.index(), index) << kind;
  }
}

}  // namespace
}  // namespace desktop_app
