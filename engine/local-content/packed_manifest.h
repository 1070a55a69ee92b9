// The packed-alpha manifest ("wendu.packed-alpha.v1") of one clip: how its
// video carries colour and alpha side by side, how long it runs, where the
// content and the anchor lie, and its files by logical name. The library
// accepts exactly one media contract; these checks refuse anything else.
// The manifest is held as a generic JSON value in which a repeated key counts
// with its last value. Pure functions; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "local-content/error.h"
#include "support/json.h"

namespace local_content::model {

// Manifests are refused above this many bytes, before any parsing.
inline constexpr size_t kManifestLimit = 65536;

// Reads manifest bytes as one JSON value: "Manifest exceeds limit" above
// kManifestLimit, else the JSON reader's message (nesting is bounded).
Result<support::json::Value> parse_packed_manifest(std::string_view bytes);

// Checks, in this order, the timing, the media contract, the packed regions,
// the content bounds, the anchor, that "files" is an object, that video and
// poster are distinct, and the audio attachment. The first failure is
// returned with its fixed text. Whether the files agree with a catalog is the
// business of descriptor().
Result<void> check_packed_manifest(const support::json::Value& manifest);

// A manifest integer: a number without fraction or exponent, not negative,
// fitting 64 bits. Anything else, a missing value included, is none.
std::optional<uint64_t> manifest_integer(const support::json::Value* value);

// The member `key` of `object` (its last value when repeated), or null when
// `object` is null, not an object, or has no such member.
const support::json::Value* member(const support::json::Value* object, std::string_view key);

// The manifest's "files" as a map from logical name to entry, in ascending
// byte order of the names, a repeated name keeping its last entry. Empty when
// "files" is not an object.
std::map<std::string, const support::json::Value*> logical_files(
    const support::json::Value& manifest);

// The string `key` of the manifest, or "" when it is missing or not a string.
std::string_view string_member(const support::json::Value& manifest, std::string_view key);

}  // namespace local_content::model
