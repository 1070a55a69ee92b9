/*
 * Converts the resource repository's records to and from JSON, and builds the catalog manifest of
 * a stage. Each decode() fills its struct by position, so the reads must stay in the order in
 * which the fields are declared. Each encode() names its keys itself, and they must match those
 * decode() reads or a written record cannot be read back.
 */
#include "content/companion_resource_records.h"

#include "platform/json/encoding.h"

namespace content::resource_repository {

using platform::json::Decoder;
using platform::json::Encoder;
using platform::json::Json;

FileRecord FileRecord::decode(const Decoder& in) {
  // Reads run left to right, so with several bad keys the first in this order is the one that
  // throws.
  return {in.required<std::string>("path"), in.required<int64_t>("bytes"),
          in.required<std::string>("sha256")};
}

Json FileRecord::encode() const {
  return Encoder().set("path", path).set("bytes", bytes).set("sha256", sha256).take();
}

// Neighbouring fields share a type: swapping "startPose" and "endPose" here would still compile
// and silently exchange the poses.
InstalledClip InstalledClip::decode(const Decoder& in) {
  return {in.required<std::string>("videoId"),
          in.required<std::string>("cutoutVariantId"),
          in.required<std::string>("startPose"),
          in.required<std::string>("endPose"),
          in.required<std::string>("kind"),
          in.required<int64_t>("baseWeight"),
          in.required<int64_t>("maxConsecutivePlays"),
          in.optional<engine_bridge::CompanionSoundFacts>("sound"),
          in.required<std::string>("manifest"),
          in.required<std::string>("manifestSha256"),
          in.required<std::vector<FileRecord>>("files")};
}

Json InstalledClip::encode() const {
  return Encoder()
      .set("videoId", videoId)
      .set("cutoutVariantId", cutoutVariantId)
      .set("startPose", startPose)
      .set("endPose", endPose)
      .set("kind", kind)
      .set("baseWeight", baseWeight)
      .set("maxConsecutivePlays", maxConsecutivePlays)
      .set("sound", sound)
      .set("manifest", manifest)
      .set("manifestSha256", manifestSha256)
      .set("files", files)
      .take();
}

// An absent version never equals a number, so a grant without one is not current even when both
// policies are absent. The test is for equality, so version 2 is not current either.
bool RemoteGrant::hasCurrentMetadata(const RemoteCompanionState& state) const {
  return metadata_version == currentMetadataVersion && audio_policy == state.audio_policy;
}

// A grant lacking the version or the policy still decodes; hasCurrentMetadata() is what tells it
// apart afterwards.
RemoteGrant RemoteGrant::decode(const Decoder& in) {
  return {in.optional<int64_t>("metadata_version"),
          in.required<int64_t>("account_id"),
          in.required<int64_t>("character_id"),
          in.required<int64_t>("figure_id"),
          in.required<std::string>("content_environment"),
          in.required<std::string>("scene_key"),
          in.required<std::string>("revision"),
          in.required<std::vector<RemoteCompanionClip>>("clips"),
          in.optional<CompanionAudioPolicy>("audio_policy")};
}

Json RemoteGrant::encode() const {
  return Encoder()
      .set("metadata_version", metadata_version)
      .set("account_id", account_id)
      .set("character_id", character_id)
      .set("figure_id", figure_id)
      .set("content_environment", content_environment)
      .set("scene_key", scene_key)
      .set("revision", revision)
      .set("clips", clips)
      .set("audio_policy", audio_policy)
      .take();
}

// Takes revision and figure from the stage's catalog state, and the id from the library's scope.
// The clips are written in stage order, those carried over from the base included. The stage id,
// folder, account and reservation stay out of the document.
Json catalogManifest(const Installation& installation, const std::string& initialPose) {
  return Encoder()
      .set("schema", std::string(kCatalogSchema))
      .set("catalogId", "remote:" + installation.scope)
      .set("revision", installation.catalog.state.revision)
      .set("figureId", installation.catalog.state.figure_id)
      .set("initialPose", initialPose)
      .set("clips", installation.clips)
      .take();
}

}  // namespace content::resource_repository
