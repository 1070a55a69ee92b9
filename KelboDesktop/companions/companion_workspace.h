// The one owner of the signed-in account's running pets. It builds an
// instance when the desktop session's reducer starts a pet, replays the pets
// that ran last time in the same sign-in session, applies the group pause
// and hide, keeps at most one pet in the Dock tile, saves the account's
// layout after every change, and shuts pets down in order at stop,
// sign-out and exit.
//
// The workspace never starts a pet by itself: it asks the desktop session
// to play one, and the session's effects come back as start(), stop() and
// end(). It owns the instances; a stopped pet's instance is held by its
// drain until it has shut down. The desktop session, the application-wide
// preferences, the store and the repository are shared and must outlive
// the workspace and its drains. Every callback it installs holds it weakly.
// GUI thread only; it records no analytics and writes no log.
#pragma once

#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QUuid>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "account/account_records.h"
#include "companions/companion_instance.h"
#include "companions/companion_layout.h"
#include "companions/companion_layout_storage.h"
#include "companions/companion_phase.h"
#include "companions/companion_preferences.h"
#include "companions/presentation_notice.h"
#include "content/companion_resource_provider.h"
#include "platform/async/task_handle.h"
#include "presentation/companion_audio_session.h"
#include "session/desktop_app_session.h"

namespace companions {

class CompanionWorkspace : public QObject {
  Q_OBJECT

 public:
  // Builds one pet's instance from its id and its saved record.
  using Make =
      std::function<std::unique_ptr<CompanionInstance>(int64_t id, const SavedPreferences& saved)>;

  static constexpr size_t kMaxLayoutPets = 128;

  // Without `audio` the workspace makes its own session, which keeps the
  // sound setting in memory only. Subscribes to the desktop session's
  // snapshot and loading flag at once.
  CompanionWorkspace(std::shared_ptr<presentation::CompanionAudioSession> audio,
                     session::DesktopAppSession& desktop, CompanionPreferences& defaults,
                     std::shared_ptr<CompanionLayoutStorage> store,
                     std::shared_ptr<content::CompanionResourceProvider> resources, Make make,
                     QObject* parent = nullptr);
  ~CompanionWorkspace() override;
  CompanionWorkspace(const CompanionWorkspace&) = delete;
  CompanionWorkspace& operator=(const CompanionWorkspace&) = delete;

  presentation::CompanionAudioSession& audio() const { return *audio_; }
  session::DesktopAppSession& desktop() const { return desktop_; }
  CompanionPreferences& defaults() const { return defaults_; }

  // Published state.
  const std::map<int64_t, std::unique_ptr<CompanionInstance>>& instances() const {
    return instances_;
  }
  bool allPaused() const { return allPaused_; }
  bool allHidden() const { return allHidden_; }
  std::optional<int64_t> dockID() const { return dockID_; }
  std::optional<int64_t> settingsID() const { return settingsID_; }
  std::optional<PresentationNotice> presentationNotice() const { return presentationNotice_; }

  const std::optional<account::LocalAccount>& account() const { return account_; }
  const CompanionLayout& layout() const { return layout_; }
  const std::vector<int64_t>& restorePending() const { return restorePending_; }
  uint64_t generation() const { return generation_; }
  const std::set<int64_t>& starting() const { return starting_; }
  size_t drainsInFlight() const { return draining_.size(); }

  // The running pet, or null.
  CompanionInstance* instance(int64_t id) const;
  // The running pet the desktop snapshot selects, or null.
  CompanionInstance* selected() const;
  // The running pets by ascending id.
  std::vector<CompanionInstance*> ordered() const;
  std::map<int64_t, CompanionPhase> phases() const;

  // Set by the application.
  std::function<void(bool inDock)> onDockChange;
  std::function<void(int64_t id, CompanionController& controller)> onControllerReady;
  // Called at begin() with the account and the pets it brings back that
  // will play, so that their first states can be asked while the desktop
  // loads.
  std::function<void(int64_t account, const std::vector<int64_t>& pets)> onRestoring;

  void begin(const account::LocalAccount& account,
             std::optional<LegacyCompanionRecovery> legacyRecovery);
  void end();
  void start(int64_t id, std::function<void(bool)> completion);
  void stop(int64_t id, std::function<void()> completion);
  void save();
  // Saves, shuts every pet down, waits for every drain and closes the
  // repository. The last call the workspace receives.
  QCoro::Task<void> shutdown();
  void toggleAllPaused();
  void toggleAllHidden();
  void locate(int64_t id);
  void setDock(std::optional<int64_t> id);
  void dismissSizePanels();
  // The pet the settings page edits; none for the application-wide defaults.
  void selectSettings(std::optional<int64_t> id) { setSettingsID(id); }

  // An account id or a layout key as a number; none when the text is not a
  // decimal 64-bit integer.
  static std::optional<int64_t> decimalNumber(const std::string& id);

 signals:
  void instancesChanged();
  void allPausedChanged();
  void allHiddenChanged();
  void dockIDChanged();
  void settingsIDChanged();
  void presentationNoticeChanged();
  // After any of the above, and whenever a running pet changed.
  void changed();

 private:
  using Instances = std::vector<std::unique_ptr<CompanionInstance>>;
  using Task = platform::async::TaskHandle<void>;

  void restoreIfReady();
  void announceRestoring() const;
  void postRestoreIfReady();
  void applyGroup();
  void drain(Instances instances, std::optional<int64_t> forget, std::function<void()> completion);
  static QCoro::Task<void> runDrain(QPointer<CompanionWorkspace> self, QUuid key,
                                    std::shared_ptr<Instances> instances,
                                    std::optional<int64_t> forget, std::vector<Task> earlier,
                                    std::shared_ptr<content::CompanionResourceProvider> resources,
                                    std::function<void()> completion);
  static QCoro::Task<void> runStart(QPointer<CompanionWorkspace> self, int64_t id,
                                    uint64_t generation, std::function<void(bool)> completion);
  // Resumes once no drain is in flight (or the workspace is gone).
  static QCoro::Task<void> awaitDrains(QPointer<CompanionWorkspace> self);
  // The refusals and the building of a start that waited.
  void finishStart(int64_t id, uint64_t generation, std::function<void(bool)> completion);
  SavedPreferences savedFor(int64_t id) const;
  void wire(CompanionInstance& instance);
  void placeFirst(int64_t id, CompanionController& controller);
  void keep(int64_t id, const SavedPreferences& saved);
  void prune();
  std::vector<int64_t> runningSet() const;
  Instances takeAll();

  void setAllPaused(bool value);
  void setAllHidden(bool value);
  void setDockID(std::optional<int64_t> value);
  void setSettingsID(std::optional<int64_t> value);
  void setPresentationNotice(std::optional<PresentationNotice> value);
  void announce(void (CompanionWorkspace::*signal)());

  std::shared_ptr<presentation::CompanionAudioSession> audio_;
  std::map<int64_t, std::unique_ptr<CompanionInstance>> instances_;
  bool allPaused_ = false;
  bool allHidden_ = false;
  std::optional<int64_t> dockID_;
  std::optional<int64_t> settingsID_;
  std::optional<PresentationNotice> presentationNotice_;
  session::DesktopAppSession& desktop_;
  CompanionPreferences& defaults_;
  std::shared_ptr<CompanionLayoutStorage> store_;
  std::shared_ptr<content::CompanionResourceProvider> resources_;
  Make make_;
  std::optional<account::LocalAccount> account_;
  CompanionLayout layout_;
  std::vector<int64_t> restorePending_;
  bool migrateLegacy_ = false;
  std::optional<LegacyCompanionRecovery> legacyRecovery_;
  uint64_t generation_ = 0;
  std::map<int64_t, QMetaObject::Connection> observations_;
  std::vector<QMetaObject::Connection> snapshotObservation_;
  std::map<QUuid, Task> draining_;
  std::set<int64_t> starting_;
  // Set once shutdown has saved: later saves would store a running set
  // emptied by the shutdown itself.
  bool saveSealed_ = false;
};

}  // namespace companions
