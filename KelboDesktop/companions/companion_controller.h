// One running pet on screen: its pet window and view, one engine runtime
// per generation, the renderers behind a router between the desktop and
// the dock tile, and the playback. It opens and replaces
// runtime generations (a generation's start is guarded by a 30 s deadline
// on the continuous clock), dispatches the runtime's messages, keeps one
// failure state, follows the user's, the group's and the system's pause
// and hide reasons, resizes the pet around the screen point under it,
// keeps its window position, and writes the pet's phase, storage figures
// and clean-up state into the pet's preferences.
//
// The pet's instance owns the controller, fills in the shared services and
// callbacks and calls start(); shutdown() ends it, after which no entry
// point does anything. The controller owns the window, the view, the
// renderers, the router, the playback and its runtime bridges; the
// preferences, the Dock tile and the event sources are not owned and must
// outlive it. Every callback it installs holds it weakly (a QPointer or a
// connection with it as context). GUI thread only.
#pragma once

#include <QObject>
#include <QPointer>

#include <any>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app-base/launch_options.h"
#include "app-base/presentation_target.h"
#include "companions/companion_preferences.h"
#include "companions/window_occlusion.h"
#include "engine-bridge/library_token.h"
#include "engine-bridge/runtime_bridge.h"
#include "engine-bridge/runtime_message.h"
#include "platform/async-core/clock.h"
#include "platform/async/async_permit_pool.h"
#include "platform/resources/resource_folder.h"
#include "presentation/companion_audio_recovery.h"
#include "presentation/companion_sound_coordinator.h"
#include "presentation/dock_tile.h"
#include "presentation/gl_pet_renderer.h"
#include "presentation/last_frame_cache.h"
#include "presentation/pet_panel.h"
#include "presentation/pet_playback.h"
#include "presentation/pet_view.h"
#include "presentation/presentation_router.h"
#include "presentation/run_metrics.h"
#include "presentation/window_resize_anchor.h"

class QAction;

namespace platform::system_events {
class SystemEvents;
class DesktopEvents;
}  // namespace platform::system_events

namespace companions {

// What the controller is built over besides its options and preferences;
// every member has the program's value by default, and tests replace some.
struct CompanionControllerEnvironment {
  using OpenRuntime = std::function<std::shared_ptr<engine_bridge::RuntimeBridge>(
      const app_base::LaunchOptions& options, uint64_t generation, const std::string& route,
      std::shared_ptr<engine_bridge::LibraryToken> library,
      const std::optional<std::string>& initialCatalog)>;
  using MakeDock = std::function<std::shared_ptr<presentation::FrameRenderer>(
      presentation::RunMetrics& metrics, std::shared_ptr<presentation::LastFrameCache> cache)>;

  // Opens a runtime: RuntimeBridge::open on the real engine.
  OpenRuntime openRuntime;
  // The stage deadline's clock: the continuous clock.
  platform::async::AlarmClock* deadlineClock = nullptr;
  // The application's Dock tile; none makes every switch to the Dock fail.
  QPointer<presentation::DockTile> dockTile;
  // Makes the Dock renderer: a DockFrameRenderer over the tile.
  MakeDock makeDock;
  // The notification sources: the process-wide ones.
  platform::system_events::SystemEvents* systemEvents = nullptr;
  platform::system_events::DesktopEvents* desktopEvents = nullptr;
  // Where the shader is found: the program's resource folder.
  std::optional<platform::resources::ResourceFolder> resourceFolder;
  presentation::PetPlaybackSeams playback;
};

class CompanionController : public QObject {
  Q_OBJECT

 public:
  using Environment = CompanionControllerEnvironment;

  static constexpr std::chrono::seconds kStageDeadline{30};
  // The reasons the system pauses a pet for.
  static constexpr const char* kSleep = "sleep";
  static constexpr const char* kDisplay = "display";
  static constexpr const char* kSession = "session";
  static constexpr const char* kLock = "lock";
  static constexpr const char* kOccluded = "occluded";

  // The presentation is the options' in a diagnostic run, else the saved
  // record's.
  CompanionController(std::optional<app_base::LaunchOptions> options,
                      CompanionPreferences* preferences, Environment environment = {},
                      QObject* parent = nullptr);
  ~CompanionController() override;
  CompanionController(const CompanionController&) = delete;
  CompanionController& operator=(const CompanionController&) = delete;

  // Set by the owner before start().
  std::shared_ptr<platform::async::AsyncPermitPool> preparationPool =
      platform::async::AsyncPermitPool::create(2);
  presentation::CompanionSoundCoordinator* audio = nullptr;
  bool groupPaused = false;
  bool groupHidden = false;
  bool hidden = false;
  std::shared_ptr<engine_bridge::LibraryToken> remoteLibrary;
  std::optional<std::string> remoteInitialCatalog;
  // How the log names the pet: its id.
  std::string logName;

  // Callbacks to the owner.
  std::function<void(bool)> onPrepared;  // one-shot: cleared before it is called
  std::function<void(uint64_t epoch, bool presented)> onCatalogPresented;
  std::function<void(bool)> onSuspended;
  std::function<void(bool)> onActivityChanged;
  std::function<void()> onFailure;
  std::function<void()> onHealthy;
  std::function<void(double)> onStalled;
  std::function<void(CompanionController&)> onInitialPlacement;
  std::function<void()> onSizeBegin;
  std::function<void(double)> onSizePreview;
  std::function<void()> onSizeEnd;
  std::function<void()> onDismissSize;

  // Builds the window and view and opens the first generation.
  void start();
  // Begins a new generation for `route`; throws what opening a runtime
  // throws.
  void startRoute(const std::string& route);
  void showFailure(const std::string& text);
  // Stops everything; `completion` runs once the runtime has closed (at
  // once when that already happened).
  void shutdown(std::function<void()> completion);
  void receive(const engine_bridge::RuntimeMessage& message);

  // Makes window, router, playback, runtime, phase and callbacks agree with
  // the pause and hide state.
  void applyVisibility();
  bool activelyPresenting() const;
  void updatePresentation();
  void setSystemPause(const std::string& reason, bool paused);
  // Pauses for a window that is not on screen (desktop only).
  void reconcileVisibility();
  void savePosition();
  void restorePosition();
  // A size edit: sizes outside 180...480, not finite, or before the first
  // catalog are ignored.
  void setSize(double points);
  void flushSize();
  void finishSize();
  // Desktop or Dock; false when the Dock renderer cannot be made.
  bool setPresentation(app_base::PresentationTarget target);

  const std::optional<std::string>& failureMessage() const { return failureMessage_; }
  bool hasPresented() const { return hasPresented_; }
  bool userPaused() const { return userPaused_; }
  uint64_t generation() const { return generation_; }
  const std::set<std::string>& systemPauseReasons() const { return systemPauseReasons_; }
  app_base::PresentationTarget presentation() const { return presentation_; }
  const std::optional<engine_bridge::ContentSnapshot>& content() const { return content_; }
  presentation::PetPanel* pet() { return pet_ ? &*pet_ : nullptr; }
  presentation::PetView* petView() const { return petView_.get(); }
  const std::shared_ptr<engine_bridge::RuntimeBridge>& core() const { return core_; }
  const std::shared_ptr<engine_bridge::RuntimeBridge>& retiringRuntime() const {
    return retiringRuntime_;
  }
  const std::shared_ptr<presentation::PetPlayback>& playback() const { return playback_; }
  const std::shared_ptr<presentation::PresentationRouter>& presentationRouter() const {
    return router_;
  }
  presentation::GlPetRenderer* desktopRenderer() const { return desktopRenderer_.get(); }
  const std::shared_ptr<presentation::RunMetrics>& metrics() const { return metrics_; }
  std::optional<double> pendingSize() const { return pendingSize_; }
  const std::optional<presentation::WindowResizeAnchor>& sizeAnchor() const { return sizeAnchor_; }
  bool stageDeadlineArmed() const { return stageDeadline_ != nullptr; }
  bool shuttingDown() const { return shuttingDown_; }
  bool stopped() const { return stopped_; }

 public slots:
  // The pet menu's actions.
  void togglePause();
  void toggleHidden();
  void togglePassThrough(QAction* item = nullptr);
  void quit();
  void retry();
  void resetPosition();

 signals:
  // The user asked to quit the application; its staged termination follows.
  void terminationRequested();

 private:
  void openRuntime(const std::string& route);
  void reopenRetired();
  void armStageDeadline();
  void stageDeadlinePassed(uint64_t armed);
  void buildPlayback(const engine_bridge::RuntimeMessage& message);
  void switched(const engine_bridge::ContentSnapshot& snapshot);
  void maintenanceFinished(const engine_bridge::RuntimeMessage& message);
  void runtimeFailed(const engine_bridge::RuntimeMessage& message);
  // Writes a clip set aside or repaired to the log with the pet, once each.
  void noticed(const engine_bridge::RuntimeMessage& message);
  void playbackHealthy();
  void firstFramePresented();
  void stopPlayback();
  void finishShutdown();
  void installViewHandlers();
  void installSystemEvents();
  void screenParametersChanged();
  void endSizeGesture();
  void editSaved(const std::function<void(SavedPreferences&)>& edit);
  const SavedPreferences& saved() const;
  std::shared_ptr<presentation::FrameRenderer> makeDock(
      std::shared_ptr<presentation::LastFrameCache> cache);
  bool hiddenEffectively() const { return hidden || groupHidden; }
  bool pausedByChoice() const { return userPaused_ || groupPaused; }
  bool systemPaused() const { return !systemPauseReasons_.empty(); }
  void record(const std::string& event, std::map<std::string, std::any> fields = {});

  const std::optional<app_base::LaunchOptions> options_;
  QPointer<CompanionPreferences> preferences_;
  Environment environment_;
  std::shared_ptr<presentation::CompanionAudioRecovery> audioRecovery_ =
      std::make_shared<presentation::CompanionAudioRecovery>();

  std::optional<engine_bridge::ContentSnapshot> content_;
  std::shared_ptr<presentation::RunMetrics> metrics_;
  std::unique_ptr<presentation::PetView> petView_;
  std::optional<presentation::PetPanel> pet_;
  std::unique_ptr<WindowOcclusion> occlusion_;
  std::shared_ptr<presentation::PetPlayback> playback_;
  std::shared_ptr<presentation::GlPetRenderer> desktopRenderer_;
  std::shared_ptr<presentation::PresentationRouter> router_;
  std::shared_ptr<engine_bridge::RuntimeBridge> core_;
  std::shared_ptr<engine_bridge::RuntimeBridge> retiringRuntime_;
  std::vector<QMetaObject::Connection> observers_;

  bool userPaused_ = false;
  std::set<std::string> systemPauseReasons_;
  // The clip notices already written to the log.
  std::set<std::string> loggedClipNotices_;
  uint64_t generation_ = 0;
  std::optional<std::string> failureMessage_;
  app_base::PresentationTarget presentation_ = app_base::PresentationTarget::desktop;
  std::optional<std::string> pendingRoute_;
  std::unique_ptr<platform::async::Alarm> stageDeadline_;
  uint64_t deadlinesArmed_ = 0;
  std::optional<double> pendingSize_;
  // The anchor of the resize under way, and the one kept from the last.
  std::optional<presentation::WindowResizeAnchor> sizeAnchor_;
  presentation::KeptResizeAnchor keptAnchor_;
  bool hasPresented_ = false;
  bool shuttingDown_ = false;
  bool stopped_ = false;
  std::vector<std::function<void()>> shutdownCallbacks_;
};

}  // namespace companions
