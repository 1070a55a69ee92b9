// A test fixture for the stores kept in the user's settings: a real settings
// file in a configuration folder of the test's own, and a second handle on
// the same file as the next launch would open it. Tests run on one thread.
#pragma once

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <memory>

#include "platform/settings/settings_file.h"

namespace companions::testing {

class SettingsFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(folder_.isValid());
    qputenv("XDG_CONFIG_HOME", folder_.path().toUtf8());
    defaults_ = std::make_shared<platform::settings::SettingsFile>(
        platform::settings::SettingsFile::standardFile("app.kelbo.test"));
  }
  // Another handle on the same file, as the next launch would see it.
  std::shared_ptr<platform::settings::SettingsFile> reopened() const {
    return std::make_shared<platform::settings::SettingsFile>(defaults_->file());
  }

  QTemporaryDir folder_;
  std::shared_ptr<platform::settings::SettingsFile> defaults_;
};

}  // namespace companions::testing
