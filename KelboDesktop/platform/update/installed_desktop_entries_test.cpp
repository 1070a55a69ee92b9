#include "platform/update/installed_desktop_entries.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <QTemporaryDir>

namespace platform::update {
namespace {

namespace fs = std::filesystem;

TEST(InstalledDesktopEntriesTest, ProgramsInAnotherBinFolderMoveToTheInstall) {
  const fs::path root = "/home/ada/Kelbo";
  const struct {
    const char* line;
    const char* expected;
  } cases[] = {
      {"Exec=/build/ahead/kelbo/bin/KelboDesktop", "Exec=/home/ada/Kelbo/bin/KelboDesktop"},
      {"Exec=/build/ahead/kelbo/bin/kelbo-desktop-callback %u",
       "Exec=/home/ada/Kelbo/bin/kelbo-desktop-callback %u"},
      {"TryExec=/opt/x/bin/KelboDesktop", "TryExec=/home/ada/Kelbo/bin/KelboDesktop"},
      {"Exec=KelboDesktop %u", "Exec=KelboDesktop %u"},
      {"Exec=/opt/x/libexec/helper", "Exec=/opt/x/libexec/helper"},
      {"Exec=\"/opt/a b/bin/KelboDesktop\"", "Exec=\"/opt/a b/bin/KelboDesktop\""},
      {"Name=Exec=/opt/x/bin/KelboDesktop", "Name=Exec=/opt/x/bin/KelboDesktop"},
      {"Icon=kelbo-desktop", "Icon=kelbo-desktop"},
  };
  for (const auto& c : cases) EXPECT_EQ(pointEntryLineAt(c.line, root), c.expected) << c.line;
}

std::string read(const fs::path& file) {
  std::ifstream in(file);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(InstalledDesktopEntriesTest, EveryEntryOfTheStagedFolderIsRewrittenWhole) {
  QTemporaryDir folder;
  const fs::path staged = folder.path().toStdString();
  const fs::path applications = staged / "share" / "applications";
  fs::create_directories(applications);
  std::ofstream(applications / "kelbo-desktop.desktop")
      << "[Desktop Entry]\nName=Kelbo\nExec=/packed/bin/KelboDesktop\nIcon=kelbo-desktop\n";
  std::ofstream(applications / "notes.txt") << "Exec=/packed/bin/KelboDesktop\n";
  fs::permissions(applications / "kelbo-desktop.desktop", fs::perms(0644));

  pointDesktopEntriesAt(staged, "/home/ada/Kelbo");

  EXPECT_EQ(read(applications / "kelbo-desktop.desktop"),
            "[Desktop Entry]\nName=Kelbo\nExec=/home/ada/Kelbo/bin/KelboDesktop\n"
            "Icon=kelbo-desktop\n");
  EXPECT_EQ(read(applications / "notes.txt"), "Exec=/packed/bin/KelboDesktop\n");
  EXPECT_EQ(fs::status(applications / "kelbo-desktop.desktop").permissions(), fs::perms(0644));
  EXPECT_EQ(std::distance(fs::directory_iterator(applications), fs::directory_iterator()), 2);
}

TEST(InstalledDesktopEntriesTest, AnInstallWithoutEntriesIsLeftAlone) {
  QTemporaryDir folder;
  pointDesktopEntriesAt(folder.path().toStdString(), "/home/ada/Kelbo");
  EXPECT_TRUE(fs::is_empty(folder.path().toStdString()));
}

}  // namespace
}  // namespace platform::update
