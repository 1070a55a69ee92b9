// A leased clip: its descriptor, the object files a player reads, and the
// lease that keeps those files in the store until it is released. Built by
// Library::acquire (library.h) on the storage thread and then carried, as a
// plain value that owns everything in it, to whoever plays the clip. The
// writer is pure and may run on any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "local-content/descriptor.h"
#include "local-content/error.h"
#include "support/json.h"

namespace local_content::model {

struct Resolved {
  Descriptor clip;
  // Object files below the library root as it was given to open.
  std::filesystem::path video_path;
  std::filesystem::path poster_path;
  // None for a silent clip.
  std::optional<std::filesystem::path> audio_path;
  uint64_t lease = 0;
  // Each object file its check found damaged and the offline seed put
  // back, as a sentence naming the file and what was wrong; not written.
  std::vector<std::string> repairs;

  bool operator==(const Resolved&) const = default;
};

// {"clip":…,"videoPath":…,"posterPath":…,"audioPath":…|null,"lease":…}.
// A path that is not UTF-8 fails with "path contains invalid UTF-8
// characters" before anything is written to `out`.
Result<void> write_resolved(support::json::Writer& out, const Resolved& resolved);
Result<std::string> write_resolved(const Resolved& resolved);

}  // namespace local_content::model
