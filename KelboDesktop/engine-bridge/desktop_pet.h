// The application's pet record, as the REST pet list delivers it and as the
// desktop reducer's state and "pets" event hold it, with its preview media
// and family. JSON keys are the field names; optional fields are absent
// when their key is missing or null and are left out when written; a
// failing field anywhere fails the outermost record, so one malformed pet
// fails a whole list. Plain values; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/json/decoding.h"

namespace engine_bridge {

struct DesktopPet {
  struct PreviewItem {
    std::optional<std::string> url;
    std::optional<std::string> thumbnail_url;
    std::optional<std::string> mime_type;
    std::optional<int64_t> width;
    std::optional<int64_t> height;
    std::optional<int64_t> duration_ms;

    static PreviewItem decode(const platform::json::Decoder& in);
    platform::json::Json encode() const;
    bool operator==(const PreviewItem&) const = default;
  };

  struct PreviewMedia {
    std::optional<PreviewItem> cover;
    std::optional<PreviewItem> preview_video;

    static PreviewMedia decode(const platform::json::Decoder& in);
    platform::json::Json encode() const;
    bool operator==(const PreviewMedia&) const = default;
  };

  struct Member {
    int64_t user_id = 0;
    std::string name;
    std::string avatar_url;
    int64_t role = 0;
    bool is_self = false;

    int64_t id() const { return user_id; }
    static Member decode(const platform::json::Decoder& in);
    platform::json::Json encode() const;
    bool operator==(const Member&) const = default;
  };

  struct Family {
    int64_t family_id = 0;
    std::string name;
    int64_t status = 0;
    int64_t current_user_role = 0;
    int64_t member_count = 0;
    std::vector<Member> members;

    static Family decode(const platform::json::Decoder& in);
    platform::json::Json encode() const;
    bool operator==(const Family&) const = default;
  };

  int64_t character_id = 0;
  std::string name;
  std::string avatar_url;
  std::optional<PreviewMedia> preview_media;
  std::string breed_name;
  int64_t adopted_at_ms = 0;
  int64_t adoption_status = 0;
  int64_t figure_id = 0;
  int64_t mood_value = 0;
  int64_t health_value = 0;
  std::string mood_description;
  std::string health_description;
  Family family;
  bool can_select = false;
  std::string content_environment;
  std::string appearance_key;

  // Lists of pets are keyed by this.
  int64_t id() const { return character_id; }

  static DesktopPet decode(const platform::json::Decoder& in);
  platform::json::Json encode() const;
  bool operator==(const DesktopPet&) const = default;
};

}  // namespace engine_bridge
