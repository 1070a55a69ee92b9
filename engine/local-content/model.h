// The library's rules for names taken from outside: SHA-256 texts that
// identify content, and relative paths from manifests and commands, which
// come from the server by way of the application and are treated as hostile.
// Pure functions (contained() only reads the file system); any thread.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "local-content/error.h"

namespace local_content::model {

// Succeeds when `text` is exactly 64 digits from 0-9 and a-f, else fails with
// "Invalid SHA-256".
Result<void> hash(std::string_view text);

// Returns `path` unchanged when it is a safe relative path: not empty, no
// backslash or colon, not absolute, no "." first segment and no ".." segment.
// Fails with "Unsafe relative path".
Result<std::string> relative(std::string_view path);

// The segments of a path as relative() reads it: split at "/", empty segments
// and "." segments after the first skipped. Views into `path`.
std::vector<std::string_view> segments(std::string_view path);

// The canonical absolute path of the existing regular file that the relative
// `path` names inside `root`, symbolic links followed. Fails with the I/O
// error of a canonicalisation, "Unsafe relative path", or "Resource escapes
// root" when the file lies outside the root or is not a regular file.
Result<std::filesystem::path> contained(const std::filesystem::path& root, std::string_view path);

}  // namespace local_content::model
