// The application's reading of the messages an engine runtime queues for
// its host: what to prepare, append, discard, pause or stop, and reports of
// the loaded catalog, catalog switches, storage and failures. Nested inside
// are the catalog snapshot, its clips (each with its packed-alpha manifest
// and sound facts), the content library's storage figures and a prepared
// clip's files on disk.
//
// The engine writes these records and the application only decodes them:
// keys are the camelCase field names, unknown keys are ignored, optional
// fields are absent when missing or null, and a required field that is
// missing, null or of the wrong type, or an integer outside its type, fails
// the whole message. Plain values; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine-bridge-core/companion_sound_facts.h"
#include "engine-bridge/packed_manifest.h"
#include "platform/json/decoding.h"

namespace engine_bridge {

struct ClipDescriptor {
  std::string assetId;
  std::string videoId;
  std::string startPose;
  std::string endPose;
  std::string kind;
  engine_bridge::PackedManifest manifest;
  std::optional<engine_bridge::CompanionSoundFacts> sound;

  static ClipDescriptor decode(const platform::json::Decoder& in);
  bool operator==(const ClipDescriptor&) const = default;
};

// A catalog as the runtime reports it.
struct ContentSnapshot {
  std::string id;
  std::string revision;
  std::string initialPose;
  std::vector<ClipDescriptor> clips;

  static ContentSnapshot decode(const platform::json::Decoder& in);
  bool operator==(const ContentSnapshot&) const = default;
};

struct StorageStats {
  uint64_t usedBytes = 0;
  uint64_t budgetBytes = 0;
  uint64_t pinnedBytes = 0;
  int64_t leasedObjects = 0;
  uint64_t objects = 0;

  static StorageStats decode(const platform::json::Decoder& in);
  bool operator==(const StorageStats&) const = default;
};

// A prepared clip's files, leased by the runtime under `lease`.
struct LocalResource {
  ClipDescriptor clip;
  std::string videoPath;
  std::string posterPath;
  uint64_t lease = 0;
  // None when the clip has no separate audio.
  std::optional<std::string> audioPath;

  static LocalResource decode(const platform::json::Decoder& in);
  bool operator==(const LocalResource&) const = default;
};

// One runtime message. Every message carries generation, catalog and type;
// the others belong to particular types ("loaded": snapshot and stats;
// "switched": epoch and snapshot; "switchFailed": epoch; "prepare":
// sequence and resource; "append" and "discard": sequences; "pause":
// paused; "failure": message and code; "storage": stats;
// "maintenanceResult": operation and success; "notice": message, and code
// for a clip set aside or repaired; "stop":
// nothing).
struct RuntimeMessage {
  std::optional<std::string> code;
  std::optional<uint64_t> epoch;
  uint64_t generation = 0;
  std::string catalog;
  std::string type;
  std::optional<ContentSnapshot> snapshot;
  std::optional<StorageStats> stats;
  std::optional<uint64_t> sequence;
  std::optional<std::string> operation;
  std::optional<bool> success;
  std::optional<LocalResource> resource;
  std::optional<std::vector<uint64_t>> sequences;
  std::optional<bool> paused;
  std::optional<std::string> message;

  static RuntimeMessage decode(const platform::json::Decoder& in);
  // Parses and decodes one message. Throws platform::json::ParseError or
  // DecodingError.
  static RuntimeMessage decode(std::string_view text);
  bool operator==(const RuntimeMessage&) const = default;
};

}  // namespace engine_bridge
