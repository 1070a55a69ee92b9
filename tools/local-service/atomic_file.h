// Files of the state folder written whole or not at all.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>

namespace local_service {

// Writes `text` through a temporary file of its own and a rename, so a crash
// leaves the old file or the new one, never half of one, and two processes
// on one folder never write into the same temporary file. Throws
// std::runtime_error naming the file when it cannot be written.
void writeAtomically(const std::filesystem::path& path, const std::string& text, mode_t mode);

}  // namespace local_service
