/*
 * Converts sound facts and their time segments to and from JSON, and judges from them whether
 * there is sound to hear.
 */
#include "engine-bridge-core/companion_sound_facts.h"

#include "platform/json/encoding.h"

namespace engine_bridge {

using platform::json::Decoder;
using platform::json::Encoder;
using platform::json::Json;

CompanionSoundFacts::Segment CompanionSoundFacts::Segment::decode(const Decoder& in) {
  // Filled by position, so start must stay before end.
  return {in.required<double>("start_time_second"), in.required<double>("end_time_second")};
}

Json CompanionSoundFacts::Segment::encode() const {
  return Encoder()
      .set("start_time_second", start_time_second)
      .set("end_time_second", end_time_second)
      .take();
}

bool CompanionSoundFacts::isAudible() const {
  // One sign is enough: has_sound false with event_kind "barking" still gives true. Absent values
  // and an empty segment list count as no sign.
  return has_sound.value_or(false) || event_kind == "barking" || (segments && !segments->empty());
}

CompanionSoundFacts CompanionSoundFacts::decode(const Decoder& in) {
  return {in.optional<bool>("has_sound"), in.optional<std::string>("event_kind"),
          in.optional<std::vector<Segment>>("segments")};
}

Json CompanionSoundFacts::encode() const {
  // These keys must stay the same as those decode reads.
  return Encoder()
      .set("has_sound", has_sound)
      .set("event_kind", event_kind)
      .set("segments", segments)
      .take();
}

}  // namespace engine_bridge
