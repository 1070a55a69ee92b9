// What the settings page reads of the workspace of running pets and of each
// running pet, and the calls it makes on them; and the three actions the
// shell hands the page. The workspace fires `changed` after any value it
// shows was assigned, when a pet starts or stops and when a pet's runtime
// opens or closes; each pet's own preferences signal their changes.
//
// The workspace and the instance implement these; tests give the page
// plain state objects with real preferences. GUI thread only.
#pragma once

#include <QObject>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "companions/presentation_notice.h"
#include "main-window/storage_problem.h"
#include "platform/files/write_probe.h"

namespace companions {
class CompanionPreferences;
class PetSizeEditor;
}  // namespace companions
namespace presentation {
class CompanionAudioSession;
}

namespace main_window {

class SettingsInstance {
 public:
  virtual ~SettingsInstance();

  virtual int64_t id() const = 0;
  virtual companions::CompanionPreferences& preferences() const = 0;
  // The size edits of those preferences.
  virtual companions::PetSizeEditor& sizeEditor() const = 0;
  // Whether the pet's controller exists and has an open runtime session.
  virtual bool hasOpenRuntime() const = 0;
  // Why the pet's content cannot be stored, if it cannot.
  virtual std::optional<StorageProblem> storageProblem() const { return std::nullopt; }
};

class SettingsWorkspace : public QObject {
  Q_OBJECT

 public:
  using QObject::QObject;
  ~SettingsWorkspace() override;

  // The pet the page edits; none for the application-wide defaults.
  virtual std::optional<int64_t> settingsID() const = 0;
  virtual void setSettingsID(std::optional<int64_t> pet) = 0;
  // The pet shown in the Dock tile, if any.
  virtual std::optional<int64_t> dockID() const = 0;
  virtual void setDock(std::optional<int64_t> pet) = 0;
  // The running pets by ascending id. The workspace owns them.
  virtual std::vector<SettingsInstance*> ordered() const = 0;
  // Why the last Dock switch failed, until the next one.
  virtual std::optional<companions::PresentationNotice> presentationNotice() const = 0;
  virtual presentation::CompanionAudioSession& audio() const = 0;
  // Why changes to the settings are not being saved, while they are not.
  virtual platform::files::WriteRefusal settingsRefusal() const {
    return platform::files::WriteRefusal::none;
  }

 signals:
  void changed();
};

// What the page's controls call; the application controller fills them.
struct SettingsActions {
  std::function<void()> togglePass;
  // Puts the edited pet back at its default position.
  std::function<void()> reset;
  // Starts a storage clean-up on the storage pet.
  std::function<void()> clean;
};

}  // namespace main_window
