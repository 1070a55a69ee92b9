/*
 * Turns a JSON value into an Event in stages: the tag is located in the object or array form,
 * resolved to an index from 0 to 6, and used to pick the shape under which the same value is
 * opened as a record, whose fields are then read by position. That index ties the tag enum, the
 * tag names and the shapes together, so a new kind must take the same place in each. A failure at
 * any stage returns at once, without a partly filled event.
 */
#include "desktop-app/companion/event.h"

#include <array>
#include <span>

#include "desktop-app/fields.h"

namespace desktop_app::companion {

namespace {

using json::Record;
using json::Value;

// Tags by index, in the order of Event's alternatives.
enum Tag : size_t { kTarget, kPage, kResume, kReady, kFailed, kPresented, kRevoke };
constexpr std::array<std::string_view, 7> kTags = {"target", "page",      "resume", "ready",
                                                   "failed", "presented", "revoke"};

// Each kind's fields, behind the tag, which is field 0 of every shape: a
// repeated tag is then refused like any repeated field, and the array form
// holds the tag first.
constexpr std::string_view kTargetKeys[] = {"kind", "identity"};
constexpr std::string_view kPageKeys[] = {"kind",        "identity", "offset",
                                          "next_offset", "has_more", "clips"};
constexpr std::string_view kResumeKeys[] = {"kind", "identity", "ready"};
constexpr std::string_view kVideoKeys[] = {"kind", "identity", "video_id"};
constexpr std::string_view kRevokeKeys[] = {"kind"};

// Indexed by tag, so the order must follow Tag. Kinds with equal fields share a key list and
// differ here just by name.
constexpr std::array<json::RecordShape, 7> kShapes = {
    json::RecordShape{"Target", kTargetKeys}, json::RecordShape{"Page", kPageKeys},
    json::RecordShape{"Resume", kResumeKeys}, json::RecordShape{"Ready", kVideoKeys},
    json::RecordShape{"Failed", kVideoKeys},  json::RecordShape{"Presented", kTargetKeys},
    json::RecordShape{"Revoke", kRevokeKeys},
};

// Text must equal a name exactly, and anything else must read as an unsigned number: the number 1
// selects "page", while the text "1" matches no name and is refused.
json::Result<size_t> read_tag(const Value& tag) {
  if (tag.is_string()) {
    for (size_t i = 0; i < kTags.size(); ++i) {
      if (tag.text() == kTags[i]) return i;
    }
    return support::fail(json::invalid_value(tag, "an event kind"));
  }
  KELBO_ASSIGN_OR_RETURN(uint64_t index, json::read_u64(tag));
  // This bound keeps the later kShapes[tag] lookup inside the array; 7 is the first index refused.
  if (index >= kTags.size()) return support::fail(json::invalid_value(tag, "an event kind"));
  return static_cast<size_t>(index);
}

// The tag's value: the one "kind" member of an object, or an array's first
// element.
json::Result<const Value*> find_tag(const Value& value) {
  if (value.is_array() && !value.items().empty()) return &value.items().front();
  if (value.is_object()) {
    // Repeats have to be counted here, because the record shape that would refuse them cannot be
    // chosen until the tag is known.
    const std::vector<const Value*> tags = json::find_all(value, "kind");
    if (tags.size() == 1) return tags.front();
    if (tags.size() > 1) return support::fail(json::Error("duplicate field `kind`"));
    return support::fail(json::Error("missing field `kind`"));
  }
  return support::fail(json::invalid_type(value, "enum Event"));
}

// Every field of every kind is required, so a short array is refused too.
json::Result<Event> read_fields(size_t tag, const Record& r) {
  // Revoke carries no identity, so it must return before field 1 is read.
  if (tag == kRevoke) return Event{Event::Revoke{}};
  KELBO_ASSIGN_OR_RETURN(Identity identity, fields::required(r, 1, Identity::read));
  switch (tag) {
    case kTarget:
      return Event{Event::Target{std::move(identity)}};
    case kPage: {
      Event::Page page;
      page.identity = std::move(identity);
      KELBO_ASSIGN_OR_RETURN(page.offset, fields::required(r, 2, json::read_u32));
      KELBO_ASSIGN_OR_RETURN(page.next_offset, fields::required(r, 3, json::read_u32));
      KELBO_ASSIGN_OR_RETURN(page.has_more, fields::required(r, 4, json::read_bool));
      KELBO_ASSIGN_OR_RETURN(page.clips, fields::required(r, 5, read_clips));
      return Event{std::move(page)};
    }
    case kResume: {
      KELBO_ASSIGN_OR_RETURN(auto ready, fields::required(r, 2, read_video_ids));
      return Event{Event::Resume{std::move(identity), std::move(ready)}};
    }
    case kReady:
    case kFailed: {
      KELBO_ASSIGN_OR_RETURN(std::string video_id, fields::required(r, 2, json::read_string));
      if (tag == kReady) return Event{Event::Ready{std::move(identity), std::move(video_id)}};
      return Event{Event::Failed{std::move(identity), std::move(video_id)}};
    }
    // Only kPresented gets here: read_tag bounds the index, kRevoke has returned above, and the
    // other five have their own cases.
    default:
      return Event{Event::Presented{std::move(identity)}};
  }
}

}  // namespace

json::Result<Event> Event::read(const Value& value) {
  KELBO_ASSIGN_OR_RETURN(const Value* tag_value, find_tag(value));
  KELBO_ASSIGN_OR_RETURN(size_t tag, read_tag(*tag_value));
  KELBO_ASSIGN_OR_RETURN(Record r, Record::open(value, kShapes[tag]));
  return read_fields(tag, r);
}

}  // namespace desktop_app::companion
