/*
 * Parses a clip's manifest and tests it against the one media layout that is accepted.
 * check_packed_manifest() runs the checks in a fixed order and stops at the first failure;
 * check_contract() hands the canvas side to the region and bounds checks, which rely on its being
 * at least 1. The lookups at the end answer null, none or an empty text for missing or mistyped
 * members, so the checks can chain them without testing each level.
 */
#include "local-content/packed_manifest.h"

#include <charconv>

#include "local-content/timing.h"

namespace local_content::model {

namespace json = support::json;

namespace {

constexpr uint64_t kMaxCanvas = 2048;
// Twice the largest canvas, so that two regions of 2048 pixels fit side by side.
constexpr uint64_t kMaxEncoded = 4096;


// `offset + size <= limit`, computed without wrap-around.
bool fits(uint64_t offset, uint64_t size, uint64_t limit) {
  // The first test keeps the subtraction from going below zero. Offset 18446744073709551615 with
  // size 2 fails it at limit 512, whereas their sum would wrap to 1 and pass.
  return offset <= limit && size <= limit - offset;
}

bool is_text(const json::Value* value, std::string_view expected) {
  return value && value->is_string() && value->text() == expected;
}

// A number in [low, high]; anything else, integers included, is checked as
// a double.
bool number_between(const json::Value* value, double low, double high) {
  if (!value || !value->is_number()) return false;
  const json::Result<double> number = json::read_f64(*value);
  return number.ok() && *number >= low && *number <= high;
}

Result<uint64_t> check_contract(const json::Value& manifest) {
  const auto unsupported = [] { return fail_with("Unsupported media contract"); };
  if (!is_text(member(&manifest, "schema"), "wendu.packed-alpha.v1")) return unsupported();

  const json::Value* canvas = member(&manifest, "canvas");
  const std::optional<uint64_t> side = manifest_integer(member(canvas, "width"));
  if (!side || *side < 1 || *side > kMaxCanvas) return unsupported();
  // A missing height is none and so never equals a side that holds a value.
  if (manifest_integer(member(canvas, "height")) != side) return unsupported();

  const json::Value* encoded = member(&manifest, "encoded");
  const json::Value* alpha = member(&manifest, "alpha");
  const json::Value* regions = member(&manifest, "regions");
  // A missing parent object needs no test of its own: member() passes null on and is_text()
  // refuses it.
  const std::pair<const json::Value*, std::string_view> fixed[] = {
      {member(encoded, "codec"), "h264"},
      {member(encoded, "pixelFormat"), "yuv420p"},
      {member(encoded, "colorMatrix"), "bt709"},
      {member(encoded, "colorRange"), "limited"},
      {member(alpha, "mode"), "straight"},
      {member(alpha, "shaderOutput"), "premultiplied"},
      {member(regions, "coordinateOrigin"), "top-left"},
      {member(regions, "unit"), "pixels"},
  };
  for (const auto& [value, expected] : fixed) {
    if (!is_text(value, expected)) return unsupported();
  }
  // With both limits 0 only zero passes, written as 0 or 0.0; a missing start is refused.
  if (!number_between(member(member(&manifest, "timing"), "startTimeSeconds"), 0, 0)) {
    return unsupported();
  }
  // An encoded size that is not an integer passes here and counts as 0 when
  // the regions are placed.
  for (const char* key : {"width", "height"}) {
    const std::optional<uint64_t> size = manifest_integer(member(encoded, key));
    if (size && *size > kMaxEncoded) return unsupported();
  }
  return *side;
}

Result<void> check_regions(const json::Value& manifest, uint64_t side) {
  const json::Value* encoded = member(&manifest, "encoded");
  // A size of 0 has no room for a side of at least 1, so a width of 1024.0, let through by
  // check_contract(), is refused by fits().
  const uint64_t encoded_width = manifest_integer(member(encoded, "width")).value_or(0);
  const uint64_t encoded_height = manifest_integer(member(encoded, "height")).value_or(0);
  const json::Value* regions = member(&manifest, "regions");
  for (const char* name : {"rgb", "alpha"}) {
    const json::Value* region = member(regions, name);
    if (manifest_integer(member(region, "width")) != side ||
        manifest_integer(member(region, "height")) != side) {
      return fail_with("Invalid packed regions");
    }
    // An offset that is absent or not a manifest integer counts as 0. Each region is placed on its
    // own, so the two may overlap.
    const uint64_t x = manifest_integer(member(region, "x")).value_or(0);
    const uint64_t y = manifest_integer(member(region, "y")).value_or(0);
    if (!fits(x, side, encoded_width) || !fits(y, side, encoded_height)) {
      return fail_with("Invalid packed regions");
    }
  }
  return {};
}

// One axis of the content bounds: an offset and a size inside the canvas.
Result<void> check_bounds_axis(const json::Value* bounds, const char* offset_key,
                               const char* size_key, uint64_t side) {
  const std::optional<uint64_t> offset = manifest_integer(member(bounds, offset_key));
  if (!offset) return fail_with("Missing bounds");
  const std::optional<uint64_t> size = manifest_integer(member(bounds, size_key));
  if (!size) return fail_with("Missing bounds");
  // With a side of 512 and an offset of 16, sizes 1 to 496 pass.
  if (*size == 0 || !fits(*offset, *size, side)) return fail_with("Invalid bounds");
  return {};
}

Result<void> check_bounds(const json::Value& manifest, uint64_t side) {
  const json::Value* bounds = member(&manifest, "contentBounds");
  KELBO_TRY(check_bounds_axis(bounds, "x", "width", side));
  return check_bounds_axis(bounds, "y", "height", side);
}

Result<void> check_anchor(const json::Value& manifest) {
  const json::Value* anchor = member(&manifest, "anchor");
  if (!number_between(member(anchor, "x"), 0, 1) || !number_between(member(anchor, "y"), 0, 1)) {
    return fail_with("Invalid anchor");
  }
  return {};
}

Result<void> check_attachments(const json::Value& manifest) {
  const json::Value* files = member(&manifest, "files");
  if (!files || !files->is_object()) return fail_with("Missing files");
  const std::string_view video = string_member(manifest, "video");
  const std::string_view poster = string_member(manifest, "poster");
  // Two missing names both read as "" and are refused here as equal.
  if (video == poster) return fail_with("Video and poster must be distinct files");

  const json::Value* audio = member(&manifest, "audio");
  // Absent or null means a clip without audio; an empty object goes on and fails for want of a
  // file.
  if (!audio || audio->is_null()) return {};
  const json::Value* file = member(audio, "file");
  if (!file || !file->is_string()) return fail_with("Missing audio file");
  if (file->text() == video || file->text() == poster || !member(files, file->text())) {
    return fail_with("Invalid audio attachment");
  }
  return {};
}

}  // namespace

Result<json::Value> parse_packed_manifest(std::string_view bytes) {
  // Measured before parsing, so that the work and memory spent on the input stay bounded.
  if (bytes.size() > kManifestLimit) return fail_with("Manifest exceeds limit");
  return lift(json::parse(bytes, json::kDefaultDepth));
}

Result<void> check_packed_manifest(const json::Value& manifest) {
  // Only the failure matters here; the duration itself is dropped. Running first, it reports bad
  // timing even when the schema is wrong too.
  KELBO_TRY(timing::duration_seconds(manifest));
  KELBO_ASSIGN_OR_RETURN(const uint64_t side, check_contract(manifest));
  KELBO_TRY(check_regions(manifest, side));
  KELBO_TRY(check_bounds(manifest, side));
  KELBO_TRY(check_anchor(manifest));
  return check_attachments(manifest);
}

std::optional<uint64_t> manifest_integer(const json::Value* value) {
  if (!value || !value->is_number() || !value->is_integer_token()) return std::nullopt;
  // Reads the digits themselves, because a double would lose exactness above 2^53.
  const std::string_view token = value->text();
  uint64_t n = 0;
  const auto [end, ec] = std::from_chars(token.data(), token.data() + token.size(), n);
  // A negative token stops at its "-"; one beyond 64 bits is out of range.
  if (ec != std::errc() || end != token.data() + token.size()) return std::nullopt;
  return n;
}

// Accepting null lets calls nest, one per level of the manifest. The result points into the
// manifest, which must outlive it.
const json::Value* member(const json::Value* object, std::string_view key) {
  if (!object || !object->is_object()) return nullptr;
  return object->find(key);
}

std::map<std::string, const json::Value*> logical_files(const json::Value& manifest) {
  std::map<std::string, const json::Value*> entries;
  const json::Value* files = member(&manifest, "files");
  if (!files || !files->is_object()) return entries;
  // Assignment lets a later entry replace an earlier one of the same name, where insert() would
  // keep the first. The pointers refer to `manifest`, which must outlive the map.
  for (const auto& [name, entry] : files->members()) entries[name] = &entry;
  return entries;
}

std::string_view string_member(const json::Value& manifest, std::string_view key) {
  const json::Value* value = member(&manifest, key);
  if (!value || !value->is_string()) return {};
  return value->text();
}

}  // namespace local_content::model
