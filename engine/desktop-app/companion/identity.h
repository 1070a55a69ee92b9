// The target of a companion preparation: which account's pet, which figure,
// in which content environment, scene and catalog revision. A plain value;
// two identities name the same target when all six fields are equal. Any
// thread.
#pragma once

#include <cstdint>
#include <string>

#include "desktop-app/companion/error.h"
#include "support/json.h"

namespace desktop_app::companion {

namespace json = support::json;

struct Identity {
  int64_t account_id = 0;
  int64_t character_id = 0;
  int64_t figure_id = 0;
  std::string content_environment;
  std::string scene_key;
  std::string revision;

  // Every key required; or exactly the six values in field order.
  static json::Result<Identity> read(const json::Value& value);
  // All six keys, in byte order.
  void write(json::Writer& out) const;
  // "invalid_content_identity" unless the three ids are at least 1, the
  // environment is "production" or "test", the scene is "home" or a key of at
  // most 2,048 bytes beginning "home?", and the revision has 1 to 256 bytes.
  Result<void> validate() const;

  bool operator==(const Identity&) const = default;
};

}  // namespace desktop_app::companion
