/*
 * Exercises the real file system in a temporary directory: nested folder creation, replacing a
 * file, a failed publish and removal. The folder listing shows whether a temporary was left.
 */
#include "content/staging_file_system.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <fstream>
#include <string>
#include <system_error>

namespace content {
namespace {

namespace fs = std::filesystem;

// The listing order is unspecified, so compare the result only for a single entry or by count.
std::vector<std::string> namesIn(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  return names;
}

TEST(StagingFileSystem, WritesWholeFilesAndLeavesNoTemporaryBehind) {
  QTemporaryDir scratch;
  const fs::path folder = fs::path(scratch.path().toStdString()) / "a" / "b";
  StagingFileSystem& files = realStagingFileSystem();
  files.makeFolders(folder);
  files.writeAtomically(folder / "manifest.json", "first");
  files.writeAtomically(folder / "manifest.json", "second");
  std::ifstream in(folder / "manifest.json");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "second");
  EXPECT_EQ(namesIn(folder), std::vector<std::string>{"manifest.json"});

  // A folder where the file belongs: the rename fails, the temporary goes.
  fs::create_directories(folder / "taken" / "inside");
  EXPECT_THROW(files.writeAtomically(folder / "taken", "bytes"), std::system_error);
  // Just manifest.json and the "taken" folder; a leftover temporary would make three.
  EXPECT_EQ(namesIn(folder).size(), 2u);

  files.removeFolder(folder);
  EXPECT_FALSE(fs::exists(folder));
  EXPECT_NO_THROW(files.removeFolder(folder));
}

}  // namespace
}  // namespace content
