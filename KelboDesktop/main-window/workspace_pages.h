// The program's workspace of running pets as the home and settings pages
// read it: adapters that answer the pages' small interfaces from the real
// CompanionWorkspace and its instances, and pass the pages' calls on.
//
// Each adapter follows the workspace's changes; an instance's adapter lives
// as long as the instance runs (and until the next turn of the event loop
// after it stopped, so a page reading it in the same turn is safe). The
// workspace must outlive the adapters. GUI thread only.
#pragma once

#include <QPointer>
#include <map>
#include <memory>

#include "main-window/companion_settings_model.h"
#include "main-window/home_workspace.h"

namespace companions {
class CompanionInstance;
class CompanionWorkspace;
}  // namespace companions

namespace platform::settings {
class SettingsFile;
}  // namespace platform::settings

namespace main_window {

// Whether the pet's controller exists and its runtime session is open.
bool hasOpenRuntime(const companions::CompanionInstance& instance);

class InstanceHome final : public HomeInstance {
  Q_OBJECT

 public:
  explicit InstanceHome(companions::CompanionInstance& instance, QObject* parent = nullptr);
  companions::CompanionPhase phase() const override;
  HomeRemotePhase remotePhase() const override;
  companions::SavedPreferences saved() const override;
  bool groupPaused() const override;
  std::optional<StorageProblem> storageProblem() const override;
  void togglePause() override;
  void toggleHidden() override;

 private:
  QPointer<companions::CompanionInstance> instance_;
};

class WorkspaceHome final : public HomeWorkspace {
  Q_OBJECT

 public:
  explicit WorkspaceHome(companions::CompanionWorkspace& workspace, QObject* parent = nullptr);
  ~WorkspaceHome() override;
  HomeInstance* instance(int64_t pet) const override;
  const std::map<int64_t, companions::CompanionPhase>& phases() const override { return phases_; }
  bool allPaused() const override;
  bool allHidden() const override;
  void toggleAllPaused() override;
  void toggleAllHidden() override;
  void locate(int64_t pet) override;

 private:
  void follow();

  companions::CompanionWorkspace& workspace_;
  std::map<int64_t, InstanceHome*> instances_;
  std::map<int64_t, companions::CompanionPhase> phases_;
};

class WorkspaceSettings final : public SettingsWorkspace {
  Q_OBJECT

 public:
  // `defaults`, when given, is the settings file whose failed writes the
  // page tells.
  explicit WorkspaceSettings(companions::CompanionWorkspace& workspace,
                             std::shared_ptr<platform::settings::SettingsFile> defaults = nullptr,
                             QObject* parent = nullptr);
  ~WorkspaceSettings() override;
  std::optional<int64_t> settingsID() const override;
  void setSettingsID(std::optional<int64_t> pet) override;
  std::optional<int64_t> dockID() const override;
  void setDock(std::optional<int64_t> pet) override;
  std::vector<SettingsInstance*> ordered() const override;
  std::optional<companions::PresentationNotice> presentationNotice() const override;
  presentation::CompanionAudioSession& audio() const override;
  platform::files::WriteRefusal settingsRefusal() const override;

 private:
  class Instance;
  void follow();

  companions::CompanionWorkspace& workspace_;
  const std::shared_ptr<platform::settings::SettingsFile> defaults_;
  std::map<int64_t, std::unique_ptr<Instance>> instances_;
};

}  // namespace main_window
