// What the pet home page reads of the workspace of running pets and of one
// running pet's instance, and the calls it makes on them. Each object fires
// `changed` after any value it shows was assigned; the workspace also fires
// it when an instance comes or goes, and a page showing an instance listens
// to both.
//
// The workspace and the instance implement these; tests give the page
// plain state objects instead. GUI thread only.
#pragma once

#include <QObject>

#include <cstdint>
#include <map>
#include <optional>

#include "companions/companion_phase.h"
#include "companions/saved_preferences.h"
#include "main-window/storage_problem.h"

namespace main_window {

// The phase of a pet's preparation session, as the instance reports it.
enum class HomeRemotePhase { idle, preparing, updating, active, failed, offline, unavailable };

class HomeInstance : public QObject {
  Q_OBJECT

 public:
  using QObject::QObject;
  ~HomeInstance() override;

  virtual companions::CompanionPhase phase() const = 0;
  virtual HomeRemotePhase remotePhase() const = 0;
  // The pet's remembered preferences: pause, hide and where it is shown.
  virtual companions::SavedPreferences saved() const = 0;
  // The workspace's group pause applies to this pet.
  virtual bool groupPaused() const = 0;
  // Why the pet's content cannot be stored, if it cannot.
  virtual std::optional<StorageProblem> storageProblem() const { return std::nullopt; }

  virtual void togglePause() = 0;
  virtual void toggleHidden() = 0;

 signals:
  void changed();
};

class HomeWorkspace : public QObject {
  Q_OBJECT

 public:
  using QObject::QObject;
  ~HomeWorkspace() override;

  // The running instance of `pet`, or null. The workspace owns it.
  virtual HomeInstance* instance(int64_t pet) const = 0;
  // The phase of each running pet.
  virtual const std::map<int64_t, companions::CompanionPhase>& phases() const = 0;
  virtual bool allPaused() const = 0;
  virtual bool allHidden() const = 0;

  virtual void toggleAllPaused() = 0;
  virtual void toggleAllHidden() = 0;
  virtual void locate(int64_t pet) = 0;

 signals:
  void changed();
};

}  // namespace main_window
