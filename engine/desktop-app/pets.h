// The pet records of the desktop state: a pet with its family, its preview
// media and its content identity (the content it is shown with), the tests
// that decide whether a pet can be shown, and the two rules the reducer
// applies to a received pet list (the adoption filter and the stop rule).
// All are plain values that own their strings and lists; every function is
// pure and may run on any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "support/json.h"

namespace desktop_app::pets {

namespace json = support::json;

// Read from an object or from the array of its three values; written as an
// object. Equal when all three values are equal byte for byte.
struct ContentIdentity {
  std::string content_environment;
  int64_t figure_id = 0;
  std::string appearance_key;

  static json::Result<ContentIdentity> read(const json::Value& value);
  void write(json::Writer& out) const;
  bool operator==(const ContentIdentity&) const = default;
};

struct Member {
  int64_t user_id = 0;
  std::string name;
  std::string avatar_url;
  int32_t role = 0;
  bool is_self = false;

  static json::Result<Member> read(const json::Value& value);
  void write(json::Writer& out) const;
  bool operator==(const Member&) const = default;
};

struct Family {
  int64_t family_id = 0;
  std::string name;
  int32_t status = 0;
  int32_t current_user_role = 0;
  uint32_t member_count = 0;  // carried as given, never compared with `members`
  std::vector<Member> members;

  static json::Result<Family> read(const json::Value& value);
  void write(json::Writer& out) const;
  bool operator==(const Family&) const = default;
};

// Every field optional; an empty string is a value, distinct from unset.
struct PreviewItem {
  std::optional<std::string> url;
  std::optional<std::string> thumbnail_url;
  std::optional<std::string> mime_type;
  std::optional<int32_t> width;
  std::optional<int32_t> height;
  std::optional<int32_t> duration_ms;

  static json::Result<PreviewItem> read(const json::Value& value);
  void write(json::Writer& out) const;
  bool operator==(const PreviewItem&) const = default;
};

struct PreviewMedia {
  std::optional<PreviewItem> cover;
  std::optional<PreviewItem> preview_video;

  static json::Result<PreviewMedia> read(const json::Value& value);
  void write(json::Writer& out) const;
  bool operator==(const PreviewMedia&) const = default;
};

// One pet. Read only from a JSON object (a pet has no array form); its
// content identity stands flattened among its own keys.
struct Pet {
  int64_t character_id = 0;
  std::string name;
  std::string avatar_url;
  std::optional<PreviewMedia> preview_media;
  std::string breed_name;
  int64_t adopted_at_ms = 0;
  int32_t adoption_status = 0;
  int64_t mood_value = 0;
  int64_t health_value = 0;
  std::string mood_description;
  std::string health_description;
  Family family;
  bool can_select = false;
  ContentIdentity identity;

  static json::Result<Pet> read(const json::Value& value);
  void write(json::Writer& out) const;
  bool operator==(const Pet&) const = default;

  // Selectable, adopted, with a real figure in a known environment
  // ("production" or "test").
  bool eligible() const;
  // Selectable, adopted, with a real figure and an appearance, and its
  // identity listed in `available` (whatever its environment).
  bool playable(std::span<const ContentIdentity> available) const;
  // The play rule: playable, or eligible when remote content may be used.
  bool can_play(std::span<const ContentIdentity> available, bool remote_content) const;
};

// The first pet with that id, or null.
const Pet* find(const std::vector<Pet>& pets, int64_t character_id);
Pet* find(std::vector<Pet>& pets, int64_t character_id);

// The adoption filter: keeps, in order, the pets whose adoption status is 1.
void keep_adopted(std::vector<Pet>& pets);

// The stop rule: of `roster_ids` (in roster order), the ids whose companion
// must stop when the pet list `previous` is replaced by `next`.
std::vector<int64_t> companions_to_stop(std::span<const int64_t> roster_ids,
                                        const std::vector<Pet>& previous,
                                        const std::vector<Pet>& next,
                                        std::span<const ContentIdentity> available,
                                        bool remote_content);

}  // namespace desktop_app::pets
