// Small builders shared by the tests of this module.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "support/json.h"

namespace desktop_app::testing {

// A pet object with the fields the rules look at; the rest fixed.
inline std::string pet_json(int64_t id, int32_t adoption_status = 1, bool can_select = true,
                            std::string_view environment = "production", int64_t figure_id = 1,
                            std::string_view appearance_key = "a") {
  return R"({"character_id":)" + std::to_string(id) +
         R"(,"name":"P","avatar_url":"","breed_name":"","adopted_at_ms":0,"adoption_status":)" +
         std::to_string(adoption_status) +
         R"(,"mood_value":0,"health_value":0,"mood_description":"","health_description":"",)"
         R"("family":{"family_id":1,"name":"","status":0,"current_user_role":0,"member_count":0,"members":[]},)"
         R"("can_select":)" +
         (can_select ? "true" : "false") + R"(,"content_environment":")" +
         std::string(environment) + R"(","figure_id":)" + std::to_string(figure_id) +
         R"(,"appearance_key":")" + std::string(appearance_key) + R"("})";
}

// The request text {"state":…,"generation":…,"event":…}.
inline std::string request_json(std::string_view state, uint64_t generation,
                                std::string_view event) {
  return R"({"state":)" + std::string(state) + R"(,"generation":)" + std::to_string(generation) +
         R"(,"event":)" + std::string(event) + "}";
}

// Reads `text` with a record's reader and writes the record back; none when
// reading refuses it.
template <class R>
std::optional<std::string> reread(std::string_view text) {
  auto value = support::json::parse(text, 127);
  if (!value.ok()) return std::nullopt;
  auto record = R::read(*value);
  if (!record.ok()) return std::nullopt;
  support::json::Writer out;
  record->write(out);
  return out.take();
}

}  // namespace desktop_app::testing
