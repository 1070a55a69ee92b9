/*
 * Checks the analytics record by its observable text: a case builds a JSON command with t::record,
 * passes it to call, and compares the reply with an expected string or prefix. The character
 * identifier is the exception and is tested by calling character_id directly. The tests separate
 * two kinds of refusal: an event that cannot be read at all answers "invalid_input", while a
 * readable event with a bad value answers a code specific to that value. Most cases sit in tables,
 * and a failing row prints its input so that it can be found. The expected strings depend on the
 * exact member order of the written JSON.
 */
#include "client-foundation/analytics.h"

#include <gtest/gtest.h>

#include <string>

#include "client-foundation/call.h"
#include "client-foundation/test_commands.h"

namespace client_foundation::analytics {
namespace {

namespace t = client_foundation::testing;

// The reply for an event that fails while being read. The value checks answer other codes, such as
// "invalid_size", so comparing with this string shows at which stage an event was refused.
const std::string kUnreadable = t::error("invalid_input");

// The record's "params", or the error reply when the record is refused.
std::string params_of(const std::string& reply) {
  // The search works on raw text and relies on the written member order: "params" is directly
  // followed by "schema_version". From a reply containing "params":{},"schema_version":2 it cuts
  // out {}. A new member sorted between the two would end up in the result and break the
  // comparisons.
  const std::string key = R"("params":)";
  const size_t start = reply.find(key);
  // Returning the whole reply lets a refused record show its error code in the failed comparison
  // instead of an empty string.
  if (start == std::string::npos) return reply;
  const size_t end = reply.find(R"(,"schema_version":)", start);
  return reply.substr(start + key.size(), end - start - key.size());
}

// Varies the event alone; the context is the unmodified t::context(), so a difference in the
// result comes from the event.
std::string record_params(std::string_view event) {
  return params_of(call(t::record(t::context(), event)));
}

// Length and value are limited separately. The largest 64-bit value has 20 digits and passes, but
// the same digits with a "+" take 21 bytes and are refused. Leading zeros count towards the length
// too: the value 1 passes when padded to 20 bytes and fails at 21. 18446744073709551616 has an
// allowed length and fails by its value, being one too large.
TEST(CharacterId, AcceptsNonZeroUnsigned64BitDecimalText) {
  struct Case {
    std::string_view text;
    bool valid;
  };
  const Case cases[] = {
      {"1", true},
      {"+7", true},
      {"007", true},
      {"18446744073709551615", true},
      {"00000000000000000001", true},
      {"0", false},
      {"+0", false},
      {"000", false},
      {"18446744073709551616", false},
      {"000000000000000000001", false},
      {"+18446744073709551615", false},
      {"-5", false},
      {"12a", false},
      {"", false},
      {"+", false},
      {"++1", false},
      {" 1", false},
  };
  for (const Case& c : cases) EXPECT_EQ(character_id(c.text), c.valid) << c.text;
}

// Fixes which code wins when several parts are wrong. Callers see one code per refused record, so
// swapping two checks changes the reply even though the same records are refused.
TEST(Record, ChecksContextThenEventIdThenValuesInOrder) {
  struct Case {
    std::string context;
    std::string event;
    std::string event_id;
    std::string expected;  // "" when the record is written
  };
  const std::string good = t::context();
  // Event ids are passed as JSON text, so the quotes are added here and do not count towards the
  // length. 64 bytes is accepted and 65 is refused.
  const std::string id64 = '"' + std::string(64, 'e') + '"';
  const std::string id65 = '"' + std::string(65, 'e') + '"';
  // The three arguments are inserted as raw JSON, so a caller brings the quotes for text and none
  // for numbers. The segment index is fixed at 4294967295, the largest unsigned 32-bit value,
  // which must be readable and must not cause a refusal itself.
  const auto duration = [](std::string_view id, std::string_view session, std::string_view active) {
    return R"({"event":"desktop_companion_duration","character_id":)" + std::string(id) +
           R"(,"companion_session_id":)" + std::string(session) +
           R"(,"segment_index":4294967295,"active_duration_ms":)" + std::string(active) +
           R"(,"display_mode":"dock"})";
  };
  // This event carries no values of its own, so a refusal in its rows comes from the context or
  // the event id.
  const std::string session_start = R"({"event":"desktop_session_start"})";
  // The order shows in rows with two faults. A broken context beats the empty event id, and the
  // empty event id beats character "0". In the duration rows, character "x" is reported ahead of
  // the empty session and the overlong time; with character "1" the same kind of faults give
  // "invalid_duration_segment". The boundary rows come in pairs: 3600000 ms passes and 3600001
  // fails, sizes 180 and 480 pass while 179 and 481 fail. The escaped quote and backslash are
  // decoded before the event id is checked.
  const Case cases[] = {
      {t::context({{"timezone", "\"\""}}), session_start, "\"\"", t::error("invalid_context")},
      {t::context({{"user_id", "\"u\""}}), session_start, "\"\"", t::error("invalid_identity")},
      {good, session_start, id64, ""},
      {good, session_start, "\"123e4567-e89b-12d3-a456-426614174000\"", ""},
      {good, session_start, id65, t::error("invalid_event_id")},
      {good, session_start, "\"\"", t::error("invalid_event_id")},
      {good, session_start, "\"a b\"", t::error("invalid_event_id")},
      {good, session_start, R"("a\"b")", t::error("invalid_event_id")},
      {good, session_start, R"("a\\b")", t::error("invalid_event_id")},
      {good, R"({"event":"desktop_pet_select","character_id":"0"})", "\"\"",
       t::error("invalid_event_id")},
      {good, R"({"event":"desktop_pet_select","character_id":"0"})", "\"e\"",
       t::error("invalid_character_id")},
      {good, R"({"event":"desktop_companion_stop","character_id":"-5"})", "\"e\"",
       t::error("invalid_character_id")},
      {good, R"({"event":"desktop_companion_start_requested","character_id":""})", "\"e\"",
       t::error("invalid_character_id")},
      {good, R"(["desktop_companion_start_result","12a","success",5])", "\"e\"",
       t::error("invalid_character_id")},
      {good, duration("\"x\"", "\"\"", "3600001"), "\"e\"", t::error("invalid_character_id")},
      {good, duration("\"1\"", "\"\"", "3600000"), "\"e\"", t::error("invalid_duration_segment")},
      {good, duration("\"1\"", "\"s 1\"", "3600000"), "\"e\"",
       t::error("invalid_duration_segment")},
      {good, duration("\"1\"", "\"s1\"", "3600001"), "\"e\"", t::error("invalid_duration_segment")},
      {good, duration("\"1\"", "\"s1\"", "3600000"), "\"e\"", ""},
      {good, R"({"event":"desktop_update_action","update_action":"check","target_build":""})",
       "\"e\"", t::error("invalid_build")},
      {good,
       R"({"event":"desktop_update_result","update_phase":"failed","target_build":"123456789012345678901234567890123"})",
       "\"e\"", t::error("invalid_build")},
      {good, R"({"event":"desktop_size_change","size_points":179})", "\"e\"",
       t::error("invalid_size")},
      {good, R"({"event":"desktop_size_change","size_points":481})", "\"e\"",
       t::error("invalid_size")},
      {good, R"({"event":"desktop_size_change","size_points":180})", "\"e\"", ""},
      {good, R"({"event":"desktop_size_change","size_points":480})", "\"e\"", ""},
      {good, R"(["settings_language_change","manual","ZH-CN"])", "\"e\"",
       t::error("invalid_locale")},
      {good, R"(["settings_language_change","manual","fr"])", "\"e\"", t::error("invalid_locale")},
      {good, R"(["settings_language_change","system","system"])", "\"e\"",
       t::error("invalid_locale")},
      {good, R"(["settings_language_change","system","zh-cn"])", "\"e\"", ""},
      {good, R"(["http_request_result",["success","/a","GET",1,600,null]])", "\"e\"",
       t::error("invalid_request_result")},
      {good, R"(["http_request_result",["success","/a/../b","GET",1,null,null]])", "\"e\"",
       t::error("invalid_request_result")},
  };
  for (const Case& c : cases) {
    const std::string reply = call(t::record(c.context, c.event, c.event_id));
    // An accepted row is recognised by the start of the reply alone, because this test is about
    // which check answers; the contents of a record are compared in the tests below.
    if (c.expected.empty()) {
      EXPECT_TRUE(reply.starts_with(R"({"value":)")) << c.event << " " << reply;
    } else {
      EXPECT_EQ(reply, c.expected) << c.event;
    }
  }
}

// The first comparison covers the whole reply, so an added, renamed or reordered member fails it.
// The time stamp is tried at both ends of its range, 0 here and the 64-bit maximum below, which
// would be rounded if it passed through a floating-point number.
TEST(Record, WritesTheEightMembersWithTheContextAndLane) {
  EXPECT_EQ(call(t::record(t::context(), R"({"event":"desktop_session_start"})", "\"e-1\"", "0")),
            t::value(R"({"client_type":"desktop","context":)" + std::string(t::kWrittenContext) +
                     R"(,"event_id":"e-1","event_name":"desktop_session_start","lane":"product",)"
                     R"("occurred_at_ms":0,"params":{},"schema_version":2})"));
  // A request report goes to the "operational" lane, while the session event above goes to
  // "product". Its path may be a route with braces.
  const std::string reply = call(
      t::record(t::context(),
                R"({"event":"http_request_result","result":{"duration_ms":3,)"
                R"("request_method":"GET","request_path":"/pets/{id}","result_type":"timeout"}})",
                "\"e-2\"", "18446744073709551615"));
  EXPECT_NE(reply.find(R"("lane":"operational","occurred_at_ms":18446744073709551615,)"),
            std::string::npos)
      << reply;
}

// "Flattened" means that the members of a nested request result move up into "params", next to
// each other and without a "result" object. An optional value that is null gives the same params
// as one that is missing: the key does not appear.
TEST(Record, FlattensParamsAndLeavesOutAbsentValues) {
  struct Case {
    std::string_view event;
    std::string_view params;
  };
  // The rows also show the spellings a reader must accept for one event: an object or an array,
  // the event by name or by number (13 gives the same params as "screen_view"), "event" after the
  // other members, and an enumeration value as a one-member object holding null or {}. Identifier
  // text is kept as sent, so "+7" and "007" are not normalised. A request report gains
  // "effective_sample_rate" 1.0, which the input does not contain.
  const Case cases[] = {
      {R"({"event":"http_request_result","result":["success","/a","GET",7,null,null]})",
       R"({"duration_ms":7,"effective_sample_rate":1.0,"request_method":"GET",)"
       R"("request_path":"/a","result_type":"success"})"},
      {R"(["http_request_result",{"http_status":502,"business_error_code":"+12","duration_ms":0,)"
       R"("request_method":"POST","request_path":"/a","result_type":"http_error"}])",
       R"({"business_error_code":"+12","duration_ms":0,"effective_sample_rate":1.0,)"
       R"("http_status":502,"request_method":"POST","request_path":"/a","result_type":"http_error"})"},
      {R"({"event":"desktop_update_action","update_action":"cancel"})",
       R"({"update_action":"cancel"})"},
      {R"(["desktop_update_action","cancel",null])", R"({"update_action":"cancel"})"},
      {R"({"event":"desktop_update_result","update_phase":"failed","error_reason":null})",
       R"({"update_phase":"failed"})"},
      {R"({"event":"desktop_pet_select","character_id":"+7"})", R"({"character_id":"+7"})"},
      {R"({"event":"desktop_pet_select","character_id":"007"})", R"({"character_id":"007"})"},
      {R"({"event":"screen_view","screen_name":{"settings":null}})",
       R"({"screen_name":"settings"})"},
      {R"({"screen_name":"home","event":13})", R"({"screen_name":"home"})"},
      {R"({"event":"screen_view","screen_name":"\u0068ome"})", R"({"screen_name":"home"})"},
      {R"({"event":"desktop_companion_duration","display_mode":{"dock":{}},"character_id":"1",)"
       R"("companion_session_id":"s","segment_index":4294967295,"active_duration_ms":0})",
       R"({"active_duration_ms":0,"character_id":"1","companion_session_id":"s",)"
       R"("display_mode":"dock","segment_index":4294967295})"},
      {R"(["desktop_login_result","google","no_account","waiting_for_browser",18446744073709551615])",
       R"({"duration_ms":18446744073709551615,"login_outcome":"no_account",)"
       R"("login_provider":"google","login_stage":"waiting_for_browser"})"},
      {R"(["desktop_pets_load_result","canceled",65535,0])",
       R"({"duration_ms":0,"pet_count":65535,"result_type":"canceled"})"},
  };
  for (const Case& c : cases) EXPECT_EQ(record_params(c.event), c.params) << c.event;
}

// Shape faults must be caught while reading, before a value check runs. Size 120.0 makes this
// visible: the plain integer 120 is below the minimum of 180 and would answer "invalid_size", so
// "invalid_input" proves that the token itself was refused. The same holds for character_id null,
// which does not become "invalid_character_id".
TEST(Event, RefusesEventsOutsideTheCatalogShape) {
  // Integers must fit the width of their field: 65536 is too large for a size or a pet count,
  // 4294967296 for a segment index. Event numbers must be plain integer tokens, so -0, 11.0 and
  // "11" fail. An array has to list all values: "check" without a build is refused, although the
  // object form may leave the build out.
  for (std::string_view event : {
           R"("desktop_session_start")",
           R"(null)",
           R"([])",
           R"({})",
           R"({"event":"desktop_session_start","x":null})",
           R"({"event":"desktop_session_end","event":"desktop_session_end"})",
           R"({"event":"desktop_playback_requested","is_paused":true})",
           R"(["desktop_logout_complete",null])",
           R"({"event":23})",
           R"({"event":-0})",
           R"({"event":11.0})",
           R"({"event":"11"})",
           R"({"event":"Screen_View","screen_name":"home"})",
           R"({"event":"screen_view","Screen_name":"home"})",
           R"({"event":"screen_view","screen_name":"home","screen_name":"home"})",
           R"({"event":"desktop_size_change","size_points":65536})",
           R"({"event":"desktop_size_change","size_points":-1})",
           R"({"event":"desktop_size_change","size_points":120.0})",
           R"({"event":"desktop_size_change","size_points":1.2e2})",
           R"({"event":"desktop_size_change","size_points":"120"})",
           R"(["desktop_pets_load_result","success",65536,0])",
           R"(["desktop_companion_duration","1","s",4294967296,0,"dock"])",
           R"(["desktop_login_result","apple","success","starting",18446744073709551616])",
           R"({"event":"desktop_pet_select","character_id":null})",
           R"({"event":"desktop_pet_select","character_id":7})",
           R"({"event":"desktop_dock_toggle","is_enabled":0})",
           R"({"event":"desktop_playback_toggle","is_paused":1})",
           R"({"event":"desktop_visibility_toggle","is_visible":"true"})",
           R"({"event":"desktop_pointer_toggle","is_enabled":null})",
           R"({"event":"http_request_result"})",
           R"({"event":"http_request_result","result":null})",
           R"(["desktop_update_action","check"])",
           R"(["desktop_size_change"])",
           R"(["desktop_size_change",200,1])",
       }) {
    EXPECT_EQ(call(t::record(t::context(), event)), kUnreadable) << event;
  }
}

// Similar words belong to different enumerations and must not leak between them. A pets load ends
// in "failure" and an update in "failed", and each refuses the other's word; "google_play" is a
// store but not a login provider.
TEST(Event, ReadsEachEnumerationOnlyFromItsOwnNames) {
  struct Case {
    std::string_view event;
    bool readable;
  };
  // The object form of a name needs exactly one member, and its value must be null or an empty
  // object. Two members, an empty object in place of the name, or a value of true, false, 0, "" or
  // [] make the event unreadable.
  const Case cases[] = {
      {R"(["screen_view","account_setup"])", true},
      {R"(["screen_view","accountSetup"])", false},
      {R"(["screen_view","account-setup"])", false},
      {R"(["screen_view"," home"])", false},
      {R"(["screen_view","Home"])", false},
      {R"(["screen_view",2])", false},
      {R"(["screen_view",null])", false},
      {R"(["screen_view",["home"]])", false},
      {R"(["screen_view",{"settings":null,"home":null}])", false},
      {R"(["screen_view",{"settings":true}])", false},
      {R"(["screen_view",{"settings":[]}])", false},
      {R"(["screen_view",{"settings":""}])", false},
      {R"(["screen_view",{"settings":0}])", false},
      {R"(["screen_view",{"settings":false}])", false},
      {R"(["screen_view",{}])", false},
      {R"(["desktop_login_result","apple","success","waiting",1])", false},
      {R"(["desktop_login_result","apple","canceled","waiting_for_browser",1])", true},
      {R"(["desktop_login_result","apple","cancelled","starting",1])", false},
      {R"(["desktop_login_result","apple","failed","starting",1])", false},
      {R"(["desktop_pets_load_result","no_account",1,1])", false},
      {R"(["desktop_pets_load_result","timeout",1,1])", false},
      {R"(["desktop_pets_load_result","cancelled",1,1])", false},
      {R"(["desktop_pets_load_result","failure",1,1])", true},
      {R"(["desktop_companion_start_result","1","failed",1])", false},
      {R"(["desktop_update_action","cancel",null])", true},
      {R"(["desktop_update_action","canceled",null])", false},
      {R"(["desktop_update_result","failed",null,"timeout"])", false},
      {R"(["desktop_update_result","failure",null,null])", false},
      {R"(["desktop_update_result","installed",null,""])", false},
      {R"(["desktop_update_result","failed","b1",{"access":{}}])", true},
      {R"(["desktop_store_click","google_play"])", true},
      {R"(["desktop_store_click","google"])", false},
      {R"(["desktop_login_click","google_play"])", false},
      {R"(["settings_language_change","automatic","en"])", false},
  };
  for (const Case& c : cases) {
    const std::string reply = call(t::record(t::context(), c.event));
    // A readable row passes with any reply other than the unreadable one, so this comparison says
    // nothing about the contents of the record.
    EXPECT_EQ(reply != kUnreadable, c.readable) << c.event << " " << reply;
  }
}

}  // namespace
}  // namespace client_foundation::analytics
