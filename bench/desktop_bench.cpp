// Latency of the desktop reducer call for a "pets" event that replaces a list
// of 1,000 pets with 1,000 pets while the roster is full (p50), beside the
// time the JSON core alone takes to parse and write the same request bytes.
// Target: at most twice the core's time.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "desktop-app/call.h"
#include "support/json.h"
#include "timing.h"

namespace {

// Builds one pet record. figure_id and the number in appearance_key are both id % 64 + 1, so they
// stay within 1 to 64: id 63 gives 64, id 64 gives 1 and id 1000 gives 41. Those are exactly the
// figures that request() lists as available.
std::string pet(int id, int mood) {
  std::string n = std::to_string(id);
  return R"({"character_id":)" + n + R"(,"name":"Mochi )" + n +
         R"(","avatar_url":"https://img.example/pets/)" + n +
         R"(.png","preview_media":{"cover":{"url":"https://img.example/covers/)" + n +
         R"(.jpg","thumbnail_url":null,"mime_type":"image/jpeg","width":640,"height":480,)"
         R"("duration_ms":null},"preview_video":null},"breed_name":"Shiba","adopted_at_ms":)"
         R"(1700000000000,"adoption_status":1,"mood_value":)" +
         std::to_string(mood) +
         R"(,"health_value":95,"mood_description":"cheerful","health_description":"healthy",)"
         R"("family":{"family_id":5,"name":"Home","status":1,"current_user_role":2,)"
         R"("member_count":2,"members":[{"user_id":900,"name":"Ada","avatar_url":"","role":2,)"
         R"("is_self":true},{"user_id":901,"name":"Bo","avatar_url":"","role":1,"is_self":false}]},)"
         R"("can_select":true,"content_environment":"production","figure_id":)" +
         std::to_string(id % 64 + 1) + R"(,"appearance_key":"look-)" + std::to_string(id % 64 + 1) +
         R"("})";
}

// Ids run from 1 to 1000 in order, and only `mood` differs between two calls, so two lists hold
// the same pets with different values.
std::string pet_list(int mood) {
  std::string list = "[";
  for (int id = 1; id <= 1000; ++id) {
    if (id > 1) list += ',';
    list += pet(id, mood);
  }
  return list + "]";
}

// The state holds the 1,000 pets with mood 80 and the event brings the same ids with mood 60, so
// each record is matched by id but changed. The companions 1, 500 and 1000 all exist in both
// lists.
std::string request() {
  std::string available = "[";
  for (int figure = 1; figure <= 64; ++figure)
    available += (figure > 1 ? "," : "") + std::string(R"({"content_environment":"production",)") +
                 R"("figure_id":)" + std::to_string(figure) + R"(,"appearance_key":"look-)" +
                 std::to_string(figure) + R"("})";
  available += "]";
  std::string state =
      R"({"generation":3,"account_id":42,"client_session_key":"session","selected_id":1,)"
      R"("companions":[{"character_id":1,"phase":"active"},{"character_id":500,"phase":"preparing"},)"
      R"({"character_id":1000,"phase":"failed"}],"available":)" +
      available + R"(,"pets":)" + pet_list(80) +
      R"(,"sync":{"remote":{"preferences":{"size_points":240}},"local":{"selected_character_id":1},)"
      R"("pending":{},"loaded":true}})";
  return R"({"state":)" + state + R"(,"generation":3,"event":{"kind":"pets","pets":)" +
         pet_list(60) + "}}";
}

}  // namespace

int main() {
  // The request is built once, outside the timed calls, so putting the text together costs the
  // measurement nothing.
  const std::string text = request();
  const std::string reply = desktop_app::call(text);
  // One call is checked before any timing, so that a reply without a value ends the program
  // instead of being measured as if it were the reducer's work.
  if (!reply.starts_with(R"({"value":)")) {
    std::fprintf(stderr, "unexpected reply: %.200s\n", reply.c_str());
    return 1;
  }
  std::printf("request %zu bytes, reply %zu bytes\n", text.size(), reply.size());
  // Both sides work on the same `text`, and 2.0 is the target ratio from the top of the file.
  compare_with_json_core("desktop call, 1000 pets", text, desktop_app::kMaxDepth, 41, 2.0,
                         [](const std::string& request) { return desktop_app::call(request); });
  return 0;
}
