// The names a stage and its clips go by in the content library: a stage id
// made fresh for every stage, the folder a received clip is kept in below
// the stage folder, and the cutout variant that says which prepared variant
// a staged clip is. Digests are 64 lower-case hex characters. Pure
// functions (newStageId reads the kernel's random source); any thread.
#pragma once

#include <string>
#include <string_view>

namespace content::resource_repository {

// Lower-case hex SHA-256 of `bytes`.
std::string sha256Hex(std::string_view bytes);

// The SHA-256 of a fresh random UUID's 36-character text, so stage ids
// never repeat. Throws std::system_error when the kernel gives no random
// bytes.
std::string newStageId();

// "<variant>:<source revision>".
std::string cutoutVariant(std::string_view variant, std::string_view sourceRevision);

// The SHA-256 of "<video>:<variant>:<source revision>": one folder per
// prepared variant, whatever its names hold.
std::string clipFolderName(std::string_view videoId, std::string_view variant,
                           std::string_view sourceRevision);

}  // namespace content::resource_repository
