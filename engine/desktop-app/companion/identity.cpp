/*
 * Reads, writes and validates an Identity as separate steps. Reading asks for the six fields and
 * their types, while the limits on their contents are applied in validate, so an identity that
 * reads well can still be refused there.
 */
#include "desktop-app/companion/identity.h"

#include "desktop-app/fields.h"

namespace desktop_app::companion {

namespace {

// The positions here are the indices 0 to 5 used in read, so reordering the keys means renumbering
// those calls. The order differs from the byte order that write produces.
constexpr std::string_view kIdentityKeys[] = {"account_id",          "character_id", "figure_id",
                                              "content_environment", "scene_key",    "revision"};
constexpr json::RecordShape kIdentity{"Identity", kIdentityKeys};

constexpr size_t kMaxSceneKey = 2048;
constexpr size_t kMaxRevision = 256;

// "home" and "home?" both pass, "homepage" does not. The size limit counts bytes and includes the
// "home?" prefix.
bool valid_scene(const std::string& scene) {
  return scene == "home" || (scene.starts_with("home?") && scene.size() <= kMaxSceneKey);
}

}  // namespace

json::Result<Identity> Identity::read(const json::Value& value) {
  KELBO_ASSIGN_OR_RETURN(json::Record r, json::Record::open(value, kIdentity));
  Identity identity;
  KELBO_ASSIGN_OR_RETURN(identity.account_id, fields::required(r, 0, json::read_i64));
  KELBO_ASSIGN_OR_RETURN(identity.character_id, fields::required(r, 1, json::read_i64));
  KELBO_ASSIGN_OR_RETURN(identity.figure_id, fields::required(r, 2, json::read_i64));
  KELBO_ASSIGN_OR_RETURN(identity.content_environment, fields::required(r, 3, json::read_string));
  KELBO_ASSIGN_OR_RETURN(identity.scene_key, fields::required(r, 4, json::read_string));
  KELBO_ASSIGN_OR_RETURN(identity.revision, fields::required(r, 5, json::read_string));
  return identity;
}

// The byte order comes from the sequence of calls below, so a new key must be inserted at its
// sorted place.
void Identity::write(json::Writer& out) const {
  out.begin_object()
      .key("account_id")
      .integer(account_id)
      .key("character_id")
      .integer(character_id)
      .key("content_environment")
      .string(content_environment)
      .key("figure_id")
      .integer(figure_id)
      .key("revision")
      .string(revision)
      .key("scene_key")
      .string(scene_key)
      .end_object();
}

Result<void> Identity::validate() const {
  const bool valid = account_id >= 1 && character_id >= 1 && figure_id >= 1 &&
                     (content_environment == "production" || content_environment == "test") &&
                     valid_scene(scene_key) && !revision.empty() && revision.size() <= kMaxRevision;
  if (!valid) return support::fail(Error::InvalidContentIdentity);
  return {};
}

}  // namespace desktop_app::companion
