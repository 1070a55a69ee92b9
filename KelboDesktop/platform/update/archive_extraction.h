// Extraction of an update archive: a tar file compressed with xz, gzip or
// zstd, unpacked into a fresh folder with libarchive. Only regular files,
// folders and symbolic links that stay inside the folder are accepted;
// absolute paths, "..", hard links, devices, FIFOs, sockets and set-user or
// set-group bits refuse the archive, and so do more bytes or entries than
// the limits allow (counted while writing, so a bomb stops at the cap). Any
// refusal or failure removes the folder. Blocking: call it on a worker
// thread; `progress` is called on that thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>

#include "platform/update/update_error.h"

namespace platform::update {

struct ExtractionLimits {
  uint64_t maxBytes = uint64_t{4} << 30;
  uint64_t maxEntries = 200'000;
};

// Extracts `archive` into `folder`, a fresh empty folder (mkdtemp's). `progress` gets the fraction
// of the archive read so far. Errors: kValidation for an archive that is not such a tar file, an
// unsafe entry or one over the limits; kStaging wrapping a file-system
// error (out of space is kOutOfSpace) when writing fails.
std::optional<UpdateError> extractArchive(const std::filesystem::path& archive,
                                          const std::filesystem::path& folder,
                                          const ExtractionLimits& limits,
                                          const std::function<void(double)>& progress);

}  // namespace platform::update
