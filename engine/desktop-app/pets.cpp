/*
 * Moves pet records between JSON and plain structs, and decides which pets may play and which
 * companions must stop. Each reader opens its value against a key table and takes the fields by
 * their position in that table, leaving at the first failure; a pet's reader hands its family and
 * preview media to their own readers. The writers go the other way and put keys out in byte order,
 * not table order. The rules stack up: the stop rule finds a pet in the old and new lists, then
 * asks the play rule, which combines the playable and eligible tests. Nothing is kept between
 * calls.
 */
#include "desktop-app/pets.h"

#include <algorithm>
#include <iterator>
#include <utility>

#include "desktop-app/fields.h"

namespace desktop_app::pets {

namespace {

using json::Record;
using json::RecordShape;
using json::Value;
using json::Writer;

// Order matters in these tables: the readers pass positions as indexes, and the array form lists
// its values in the same order. So ["beta",-4,"k"] reads as environment beta, figure -4 and
// appearance key k. Moving an entry means changing the reader's indexes and changes the accepted
// array form.
constexpr std::string_view kIdentityKeys[] = {"content_environment", "figure_id", "appearance_key"};
constexpr std::string_view kMemberKeys[] = {"user_id", "name", "avatar_url", "role", "is_self"};
constexpr std::string_view kFamilyKeys[] = {"family_id",         "name",         "status",
                                            "current_user_role", "member_count", "members"};
constexpr std::string_view kItemKeys[] = {"url",   "thumbnail_url", "mime_type",
                                          "width", "height",        "duration_ms"};
constexpr std::string_view kMediaKeys[] = {"cover", "preview_video"};
// The pet's own keys, then its flattened identity.
constexpr std::string_view kPetKeys[] = {"character_id",       "name",
                                         "avatar_url",         "preview_media",
                                         "breed_name",         "adopted_at_ms",
                                         "adoption_status",    "mood_value",
                                         "health_value",       "mood_description",
                                         "health_description", "family",
                                         "can_select",         "content_environment",
                                         "figure_id",          "appearance_key"};

constexpr RecordShape kIdentity{"ContentIdentity", kIdentityKeys};
constexpr RecordShape kMember{"Member", kMemberKeys};
constexpr RecordShape kFamily{"Family", kFamilyKeys};
constexpr RecordShape kItem{"PreviewItem", kItemKeys};
constexpr RecordShape kMedia{"PreviewMedia", kMediaKeys};
constexpr RecordShape kPet{"Pet", kPetKeys};

// The comparison is exact, so "Production" and "beta" both fail. Only the eligible test asks this;
// a listed identity may come from another environment.
bool known_environment(const std::string& environment) {
  return environment == "production" || environment == "test";
}

// The conditions shared by both tests. Adoption status must be exactly 1, the same value the
// adoption filter keeps. Figure ids count from 1, so the default 0 and negative ids fail.
bool selectable_with_figure(const Pet& pet) {
  return pet.can_select && pet.adoption_status == 1 && pet.identity.figure_id >= 1;
}

// An identity matches only when all three values are equal. An empty appearance key is turned down
// before the search, so it fails even if `available` holds an entry with the same empty key.
bool listed(const ContentIdentity& identity, std::span<const ContentIdentity> available) {
  return !identity.appearance_key.empty() &&
         std::find(available.begin(), available.end(), identity) != available.end();
}

bool must_stop(int64_t id, const std::vector<Pet>& previous, const std::vector<Pet>& next,
               std::span<const ContentIdentity> available, bool remote_content) {
  const Pet* now = find(next, id);
  const Pet* before = find(previous, id);
  // This must come first because the lines below dereference both pointers. A pet found only in
  // the new list also stops, as there is no earlier identity to compare it with.
  if (now == nullptr || before == nullptr) return true;
  // Without remote content a changed identity stops the companion even if the new one is listed:
  // going from production/1/a to production/1/b stops. With remote content the change alone does
  // not count, and the play rule below decides.
  if (!remote_content && before->identity != now->identity) return true;
  // The new record is the one judged, so an unchanged identity still stops when the pet is no
  // longer selectable or its identity is not listed and remote content cannot help.
  return !now->can_play(available, remote_content);
}

}  // namespace

// The three values are all required, in the object and in the array form. The struct is returned
// only after the last field succeeds, so a caller never sees one that is half filled.
json::Result<ContentIdentity> ContentIdentity::read(const Value& value) {
  KELBO_ASSIGN_OR_RETURN(Record r, Record::open(value, kIdentity));
  ContentIdentity identity;
  KELBO_ASSIGN_OR_RETURN(identity.content_environment, fields::required(r, 0, json::read_string));
  KELBO_ASSIGN_OR_RETURN(identity.figure_id, fields::required(r, 1, json::read_i64));
  KELBO_ASSIGN_OR_RETURN(identity.appearance_key, fields::required(r, 2, json::read_string));
  return identity;
}

void ContentIdentity::write(Writer& out) const {
  out.begin_object()
      .key("appearance_key")
      .string(appearance_key)
      .key("content_environment")
      .string(content_environment)
      .key("figure_id")
      .integer(figure_id)
      .end_object();
}

// A member lacking any of its five values is refused, and the refusal passes up through the family
// to the whole pet.
json::Result<Member> Member::read(const Value& value) {
  KELBO_ASSIGN_OR_RETURN(Record r, Record::open(value, kMember));
  Member member;
  KELBO_ASSIGN_OR_RETURN(member.user_id, fields::required(r, 0, json::read_i64));
  KELBO_ASSIGN_OR_RETURN(member.name, fields::required(r, 1, json::read_string));
  KELBO_ASSIGN_OR_RETURN(member.avatar_url, fields::required(r, 2, json::read_string));
  KELBO_ASSIGN_OR_RETURN(member.role, fields::required(r, 3, json::read_i32));
  KELBO_ASSIGN_OR_RETURN(member.is_self, fields::required(r, 4, json::read_bool));
  return member;
}

void Member::write(Writer& out) const {
  out.begin_object()
      .key("avatar_url")
      .string(avatar_url)
      .key("is_self")
      .boolean(is_self)
      .key("name")
      .string(name)
      .key("role")
      .integer(role)
      .key("user_id")
      .integer(user_id)
      .end_object();
}

json::Result<Family> Family::read(const Value& value) {
  KELBO_ASSIGN_OR_RETURN(Record r, Record::open(value, kFamily));
  Family family;
  KELBO_ASSIGN_OR_RETURN(family.family_id, fields::required(r, 0, json::read_i64));
  KELBO_ASSIGN_OR_RETURN(family.name, fields::required(r, 1, json::read_string));
  KELBO_ASSIGN_OR_RETURN(family.status, fields::required(r, 2, json::read_i32));
  KELBO_ASSIGN_OR_RETURN(family.current_user_role, fields::required(r, 3, json::read_i32));
  // Read as unsigned 32-bit: 4294967295 is accepted, while -1 and 4294967296 are refused.
  KELBO_ASSIGN_OR_RETURN(family.member_count, fields::required(r, 4, json::read_u32));
  // The list takes two steps: the first fails if the key is missing, the second reads each element
  // with the member reader. A null is refused rather than taken as an empty list.
  KELBO_ASSIGN_OR_RETURN(const Value* members, r.required(5));
  KELBO_ASSIGN_OR_RETURN(family.members, support::json::read_list(*members, Member::read));
  return family;
}

void Family::write(Writer& out) const {
  out.begin_object()
      .key("current_user_role")
      .integer(current_user_role)
      .key("family_id")
      .integer(family_id)
      .key("member_count")
      .unsigned_integer(member_count)
      .key("members")
      .begin_array();
  // Members keep their list order. The count was already written from its own field, so an empty
  // list may stand beside a non-zero count.
  for (const Member& member : members) member.write(out);
  out.end_array().key("name").string(name).key("status").integer(status).end_object();
}

json::Result<PreviewItem> PreviewItem::read(const Value& value) {
  KELBO_ASSIGN_OR_RETURN(Record r, Record::open(value, kItem));
  // With every field optional, a short array could otherwise pass as an item with its last fields
  // unset. The length check refuses an array of five values, while an object may still leave out
  // any key.
  KELBO_TRY(fields::exact_length(r, std::size(kItemKeys)));
  PreviewItem item;
  // A missing key and a null both leave the field unset; an empty string is kept as a value.
  KELBO_ASSIGN_OR_RETURN(item.url, fields::optional(r, 0, json::read_string));
  KELBO_ASSIGN_OR_RETURN(item.thumbnail_url, fields::optional(r, 1, json::read_string));
  KELBO_ASSIGN_OR_RETURN(item.mime_type, fields::optional(r, 2, json::read_string));
  KELBO_ASSIGN_OR_RETURN(item.width, fields::optional(r, 3, json::read_i32));
  KELBO_ASSIGN_OR_RETURN(item.height, fields::optional(r, 4, json::read_i32));
  KELBO_ASSIGN_OR_RETURN(item.duration_ms, fields::optional(r, 5, json::read_i32));
  return item;
}

// All six keys are written every time, with null for an unset field, so a key missing from the
// input comes back as null.
void PreviewItem::write(Writer& out) const {
  out.begin_object().key("duration_ms");
  fields::write_or_null(out, duration_ms);
  out.key("height");
  fields::write_or_null(out, height);
  out.key("mime_type");
  fields::write_or_null(out, mime_type);
  out.key("thumbnail_url");
  fields::write_or_null(out, thumbnail_url);
  out.key("url");
  fields::write_or_null(out, url);
  out.key("width");
  fields::write_or_null(out, width);
  out.end_object();
}

json::Result<PreviewMedia> PreviewMedia::read(const Value& value) {
  KELBO_ASSIGN_OR_RETURN(Record r, Record::open(value, kMedia));
  // The same guard as for a preview item: [null] is refused, though {} is accepted with both items
  // unset.
  KELBO_TRY(fields::exact_length(r, std::size(kMediaKeys)));
  PreviewMedia media;
  // A null cover leaves the field unset, but {} gives a cover whose own fields are all unset. The
  // two stay distinct when written: null against an object of six nulls.
  KELBO_ASSIGN_OR_RETURN(media.cover, fields::optional(r, 0, PreviewItem::read));
  KELBO_ASSIGN_OR_RETURN(media.preview_video, fields::optional(r, 1, PreviewItem::read));
  return media;
}

void PreviewMedia::write(Writer& out) const {
  out.begin_object().key("cover");
  fields::write_or_null(out, cover);
  out.key("preview_video");
  fields::write_or_null(out, preview_video);
  out.end_object();
}

json::Result<Pet> Pet::read(const Value& value) {
  // Opening a record also accepts the array form, so arrays have to be turned away here. Without
  // this test an array of the sixteen values in table order would read as a pet.
  if (!value.is_object()) return support::fail(json::invalid_type(value, "struct Pet"));
  KELBO_ASSIGN_OR_RETURN(Record r, Record::open(value, kPet));
  Pet pet;
  KELBO_ASSIGN_OR_RETURN(pet.character_id, fields::required(r, 0, json::read_i64));
  KELBO_ASSIGN_OR_RETURN(pet.name, fields::required(r, 1, json::read_string));
  KELBO_ASSIGN_OR_RETURN(pet.avatar_url, fields::required(r, 2, json::read_string));
  // The only optional field of a pet; a null or missing value in any other known field refuses the
  // pet.
  KELBO_ASSIGN_OR_RETURN(pet.preview_media, fields::optional(r, 3, PreviewMedia::read));
  KELBO_ASSIGN_OR_RETURN(pet.breed_name, fields::required(r, 4, json::read_string));
  KELBO_ASSIGN_OR_RETURN(pet.adopted_at_ms, fields::required(r, 5, json::read_i64));
  KELBO_ASSIGN_OR_RETURN(pet.adoption_status, fields::required(r, 6, json::read_i32));
  KELBO_ASSIGN_OR_RETURN(pet.mood_value, fields::required(r, 7, json::read_i64));
  KELBO_ASSIGN_OR_RETURN(pet.health_value, fields::required(r, 8, json::read_i64));
  KELBO_ASSIGN_OR_RETURN(pet.mood_description, fields::required(r, 9, json::read_string));
  KELBO_ASSIGN_OR_RETURN(pet.health_description, fields::required(r, 10, json::read_string));
  KELBO_ASSIGN_OR_RETURN(pet.family, fields::required(r, 11, Family::read));
  KELBO_ASSIGN_OR_RETURN(pet.can_select, fields::required(r, 12, json::read_bool));
  // The identity's values lie among the pet's own keys, at positions 13 to 15, so they are read
  // one by one instead of through the identity's reader, which expects a value of its own.
  KELBO_ASSIGN_OR_RETURN(pet.identity.content_environment,
                         fields::required(r, 13, json::read_string));
  KELBO_ASSIGN_OR_RETURN(pet.identity.figure_id, fields::required(r, 14, json::read_i64));
  KELBO_ASSIGN_OR_RETURN(pet.identity.appearance_key, fields::required(r, 15, json::read_string));
  return pet;
}

// The identity's three keys are spread out to keep byte order: third, eighth and tenth. Calling
// the identity's own writer would nest an object, a form the pet reader does not look for.
void Pet::write(Writer& out) const {
  out.begin_object()
      .key("adopted_at_ms")
      .integer(adopted_at_ms)
      .key("adoption_status")
      .integer(adoption_status)
      .key("appearance_key")
      .string(identity.appearance_key)
      .key("avatar_url")
      .string(avatar_url)
      .key("breed_name")
      .string(breed_name)
      .key("can_select")
      .boolean(can_select)
      .key("character_id")
      .integer(character_id)
      .key("content_environment")
      .string(identity.content_environment)
      .key("family");
  // The chain breaks here because the family writes itself as the value of the key just put out.
  family.write(out);
  out.key("figure_id")
      .integer(identity.figure_id)
      .key("health_description")
      .string(health_description)
      .key("health_value")
      .integer(health_value)
      .key("mood_description")
      .string(mood_description)
      .key("mood_value")
      .integer(mood_value)
      .key("name")
      .string(name)
      .key("preview_media");
  fields::write_or_null(out, preview_media);
  out.end_object();
}

// Neither the available list nor the appearance key is consulted, so test/3 with an empty key is
// eligible although it can never be playable.
bool Pet::eligible() const {
  return selectable_with_figure(*this) && known_environment(identity.content_environment);
}

bool Pet::playable(std::span<const ContentIdentity> available) const {
  return selectable_with_figure(*this) && listed(identity, available);
}

// Remote content only widens the answer: when it is off, the result equals the playable test. A
// listed beta pet plays either way, an unlisted test pet only with remote content.
bool Pet::can_play(std::span<const ContentIdentity> available, bool remote_content) const {
  return playable(available) || (remote_content && eligible());
}

const Pet* find(const std::vector<Pet>& pets, int64_t character_id) {
  auto it = std::find_if(pets.begin(), pets.end(),
                         [&](const Pet& pet) { return pet.character_id == character_id; });
  // The pointer leads into the caller's vector, so it must not be used after the vector is resized
  // or filtered.
  return it == pets.end() ? nullptr : &*it;
}

Pet* find(std::vector<Pet>& pets, int64_t character_id) {
  // The as_const call picks the const overload; without it this function would call itself
  // forever. Casting const away is sound because the vector came in as non-const.
  return const_cast<Pet*>(find(std::as_const(pets), character_id));
}

void keep_adopted(std::vector<Pet>& pets) {
  // Selectability plays no part, so an adopted pet that cannot be selected stays. Statuses such as
  // 0 and 2 are removed.
  std::erase_if(pets, [](const Pet& pet) { return pet.adoption_status != 1; });
}

// Only names the ids; stopping the companions is left to the caller. The result has one entry per
// roster entry that must stop, so an id repeated in the roster is repeated here, and an empty
// `next` returns the whole roster.
std::vector<int64_t> companions_to_stop(std::span<const int64_t> roster_ids,
                                        const std::vector<Pet>& previous,
                                        const std::vector<Pet>& next,
                                        std::span<const ContentIdentity> available,
                                        bool remote_content) {
  std::vector<int64_t> stopping;
  for (int64_t id : roster_ids)
    if (must_stop(id, previous, next, available, remote_content)) stopping.push_back(id);
  return stopping;
}

}  // namespace desktop_app::pets
