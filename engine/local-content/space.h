// Free space on the volume that holds a library root. Every check that keeps
// a margin free before writing content (installs, repairs, staged downloads)
// asks through available(), the one place a test can make the volume look
// full without a small disk. Thread-safe.
#pragma once

#include <cstdint>
#include <filesystem>

#include "local-content/error.h"

namespace local_content::space {

// What must stay free on the volume after content is written: 1 GiB.
inline constexpr uint64_t kFloor = 1073741824;

// The failure of an install that would leave less than kFloor free.
inline constexpr const char* kInsufficientSpace =
    "Insufficient space; current content remains available";

using Query = Result<uint64_t> (*)(const std::filesystem::path& path);

// The bytes an unprivileged process may still write on the volume holding
// `path` (available blocks times fragment size), or the I/O error.
Result<uint64_t> system_available(const std::filesystem::path& path);

// The space as the current query sees it; system_available() unless a test
// replaced it.
Result<uint64_t> available(const std::filesystem::path& path);

// True when writing `needed` more bytes on the volume of `path` still leaves
// kFloor free.
Result<bool> leaves_floor(const std::filesystem::path& path, uint64_t needed);

// Replaces the query for the whole process and returns the one it replaced.
// For tests only; restore the previous query when done.
Query replace_query(Query query);

}  // namespace local_content::space
