#include "platform/update/self_contained_install.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <QTemporaryDir>

#include "platform/update/test_archives.h"

namespace platform::update {
namespace {

namespace fs = std::filesystem;

void makeInstall(const fs::path& root, const std::string& build) {
  testing::writeInstall(root, build);
}

class SelfContainedInstall : public ::testing::Test {
 protected:
  fs::path parent() const { return folder_.path().toStdString(); }
  fs::path root() const { return parent() / "kelbo"; }
  QTemporaryDir folder_;
};

TEST_F(SelfContainedInstall, AcceptsOnlyWhatItsManifestListsExactly) {
  makeInstall(root(), "100");
  const InstallLocation location(root());
  EXPECT_FALSE(location.checkUsable());
  EXPECT_EQ(InstallLocation::ofResources(root() / "share" / "kelbo")->root(),
            fs::canonical(root()));

  struct Change {
    const char* name;
    std::function<void()> apply;
  } changes[] = {
      {"an unlisted file", [&] { testing::writeFile(root() / "bin" / "extra", "x"); }},
      {"an unlisted folder", [&] { fs::create_directory(root() / "spare"); }},
      {"a listed file missing", [&] { fs::remove(root() / "lib" / "libkelbo.so"); }},
      {"no manifest", [&] { fs::remove(root() / kManifestName); }},
      {"a manifest without its header",
       [&] { testing::writeFile(root() / kManifestName, "bin/\n"); }},
  };
  for (const auto& change : changes) {
    SCOPED_TRACE(change.name);
    fs::remove_all(root());
    makeInstall(root(), "100");
    change.apply();
    const auto error = location.checkUsable();
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code, kConfiguration);
  }
}

TEST_F(SelfContainedInstall, RefusesAFolderTheUserCannotReplace) {
  makeInstall(root(), "100");
  const InstallLocation location(root());
  if (::geteuid() == 0) {
    // Root owns everything and may write anywhere; another owner is what
    // it can still see.
    ASSERT_EQ(::lchown((root() / "lib" / "libkelbo.so").c_str(), 12345, 12345), 0);
  } else {
    fs::permissions(parent(), fs::perms::owner_read | fs::perms::owner_exec);
  }
  const auto error = location.checkUsable();
  fs::permissions(parent(), fs::perms::owner_all);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code, kConfiguration);
}

TEST_F(SelfContainedInstall, ChecksAStagedInstallsBundleAndBuild) {
  makeInstall(root(), "101");
  EXPECT_FALSE(checkInstallOf(root(), "app.kelbo.desktop", "101"));
  for (const auto& [identifier, build] :
       {std::pair{"app.kelbo.other", "101"}, {"app.kelbo.desktop", "102"}}) {
    const auto error = checkInstallOf(root(), identifier, build);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code, kValidation);
  }
  testing::writeFile(root() / "stray", "x");
  EXPECT_EQ(checkInstallOf(root(), "app.kelbo.desktop", "101")->code, kValidation);
}

TEST_F(SelfContainedInstall, RemovesLeftoversAndKeepsANewerReadyVersion) {
  makeInstall(root(), "100");
  const InstallLocation location(root());
  testing::writeFile(parent() / ".kelbo.download-abc123", "partial");
  fs::create_directories(parent() / ".kelbo.unpack-xyz789" / "bin");
  testing::writeFile(parent() / ".other.download-abc123", "not ours");
  makeInstall(location.ready(), "101");

  location.removeLeftovers("100");
  EXPECT_FALSE(fs::exists(parent() / ".kelbo.download-abc123"));
  EXPECT_FALSE(fs::exists(parent() / ".kelbo.unpack-xyz789"));
  EXPECT_TRUE(fs::exists(parent() / ".other.download-abc123"));
  EXPECT_EQ(location.readyBuild(), "101");

  // Once 101 runs, the staged folder (the old version after a swap) goes.
  location.removeLeftovers("101");
  EXPECT_FALSE(fs::exists(location.ready()));
  EXPECT_FALSE(location.readyBuild());
}

}  // namespace
}  // namespace platform::update
