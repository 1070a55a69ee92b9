// The few file-system steps the resource repository takes in a stage
// folder itself (the library does the rest): make a clip folder, write its
// manifest atomically, and remove a clip folder after a failed receive. A
// seam so that a test can make the removal fail, which permissions cannot
// do for root.
//
// The calls block; the repository runs them on the utility pool. The
// object must be usable from any thread.
#pragma once

#include <filesystem>
#include <string_view>

namespace content {

class StagingFileSystem {
 public:
  virtual ~StagingFileSystem() = default;

  // Creates `folder` with any missing parents. Throws std::system_error.
  virtual void makeFolders(const std::filesystem::path& folder);
  // Writes `bytes` to a temporary file beside `file` and renames it over
  // `file`, so `file` is either absent or whole. Not flushed to disk: a
  // stage does not outlive a restart (the library removes stale stages when
  // it opens). The temporary file goes on every path. Throws
  // std::system_error.
  virtual void writeAtomically(const std::filesystem::path& file, std::string_view bytes);
  // Removes `folder` with everything in it; nothing when it is absent.
  // Throws std::system_error.
  virtual void removeFolder(const std::filesystem::path& folder);
};

// The real file system; shared, stateless.
StagingFileSystem& realStagingFileSystem();

}  // namespace content
