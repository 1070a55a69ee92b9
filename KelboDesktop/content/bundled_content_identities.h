// The content identities this build of the program can show, read once at
// start-up from the resource folder's "ContentIdentities.json": a JSON array of at
// most 64 objects, in a file of at most 16,384 bytes. The objects are handed
// on unjudged (the desktop reducer reads their "figure_id",
// "content_environment" and "appearance_key").
//
// A namespace of one function; any thread.
#pragma once

#include <cstddef>
#include <vector>

#include "platform/json/decoding.h"
#include "platform/resources/resource_folder.h"

namespace content::BundledContentIdentities {

inline constexpr size_t kMaxBytes = 16384;
inline constexpr size_t kMaxIdentities = 64;

// The array's objects in file order. Throws APIError invalidResponse when
// the resource is missing, larger than kMaxBytes (found before it is
// parsed), not an array of objects, or longer than kMaxIdentities;
// std::system_error when it cannot be read; platform::json::ParseError when
// it is not JSON or nests too deep.
std::vector<platform::json::Dictionary> load(
    const platform::resources::ResourceFolder& resourceFolder =
        platform::resources::ResourceFolder::main());

}  // namespace content::BundledContentIdentities
