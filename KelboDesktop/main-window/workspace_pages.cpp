/*
 * Connects the home and settings pages to the running pets by wrapping each CompanionInstance in
 * an adapter that forwards reads and actions. On a workspace change, both workspace adapters bring
 * their map of instance adapters, keyed by pet id, in step with the workspace and then emit
 * changed(), so listeners read an updated map. Instance adapters watch their pet through a
 * QPointer, and the guarded reads fall back to idle or empty answers once it is gone. Refused
 * writes of the settings file reach the settings page by the same signal.
 */
#include "main-window/workspace_pages.h"

#include "companions/companion_instance.h"
#include "companions/companion_workspace.h"
#include "engine-bridge/runtime_bridge.h"
#include "platform/async/gui_thread.h"
#include "platform/settings/settings_file.h"

namespace main_window {

namespace {

// The first value is true for a read-only folder and false for every other kind of refusal; the
// folder and the bytes needed are filled in either way.
std::optional<StorageProblem> storageProblemOf(const companions::CompanionInstance& instance) {
  const auto& refusal = instance.remote().storageRefusal();
  if (!refusal) return std::nullopt;
  return StorageProblem{refusal->kind() == engine_bridge::StorageRefusal::Kind::readOnly,
                        QString::fromStdString(refusal->folder().string()), refusal->neededBytes()};
}

}  // namespace

// The controller and its core may both be null, so they are tested before the session; one that is
// closing already counts as not open.
bool hasOpenRuntime(const companions::CompanionInstance& instance) {
  const companions::CompanionController* controller = instance.controller();
  return controller && controller->core() && !controller->core()->closing();
}

InstanceHome::InstanceHome(companions::CompanionInstance& instance, QObject* parent)
    : HomeInstance(parent), instance_(&instance) {
  // Signal to signal: the pet's change is passed on as this adapter's own, and Qt drops the
  // connection when either object is destroyed.
  connect(&instance, &companions::CompanionInstance::changed, this, &HomeInstance::changed);
}

companions::CompanionPhase InstanceHome::phase() const {
  return instance_ ? instance_->phase() : companions::CompanionPhase::idle;
}

HomeRemotePhase InstanceHome::remotePhase() const {
  using Phase = preparation::RemoteCompanionSession::Phase;
  if (!instance_) return HomeRemotePhase::idle;
  // There is no default case, so compiler warnings can point to a phase added later; the return
  // after the switch covers values outside the enumeration.
  switch (instance_->remote().phase()) {
    case Phase::idle:
      return HomeRemotePhase::idle;
    case Phase::preparing:
      return HomeRemotePhase::preparing;
    case Phase::updating:
      return HomeRemotePhase::updating;
    case Phase::active:
      return HomeRemotePhase::active;
    case Phase::failed:
      return HomeRemotePhase::failed;
    case Phase::offline:
      return HomeRemotePhase::offline;
    case Phase::unavailable:
      return HomeRemotePhase::unavailable;
  }
  return HomeRemotePhase::idle;
}

companions::SavedPreferences InstanceHome::saved() const {
  return instance_ ? instance_->preferences().saved() : companions::SavedPreferences{};
}

bool InstanceHome::groupPaused() const { return instance_ && instance_->groupPaused(); }

std::optional<StorageProblem> InstanceHome::storageProblem() const {
  return instance_ ? storageProblemOf(*instance_) : std::nullopt;
}

void InstanceHome::togglePause() {
  if (instance_) instance_->togglePause();
}

void InstanceHome::toggleHidden() {
  if (instance_) instance_->toggleHidden();
}

WorkspaceHome::WorkspaceHome(companions::CompanionWorkspace& workspace, QObject* parent)
    : HomeWorkspace(parent), workspace_(workspace) {
  connect(&workspace_, &companions::CompanionWorkspace::changed, this, &WorkspaceHome::follow);
  // Pets already running get their adapters now; later ones come through the signal.
  follow();
}

WorkspaceHome::~WorkspaceHome() = default;

void WorkspaceHome::follow() {
  // Pets that have left go first. erase() returns the next entry, so the iterator is incremented
  // only past those that stay.
  for (auto it = instances_.begin(); it != instances_.end();) {
    if (workspace_.instance(it->first)) {
      ++it;
      continue;
    }
    it->second->deleteLater();
    it = instances_.erase(it);
  }
  // A pet known already keeps its adapter, so pointers to it stay good. New adapters are children
  // of this object, which deletes them if it goes first; the map itself owns nothing.
  for (companions::CompanionInstance* instance : workspace_.ordered()) {
    if (!instances_.contains(instance->id())) {
      instances_[instance->id()] = new InstanceHome(*instance, this);
    }
  }
  // A copy, so that phases() can return a reference whose content changes only here, just before
  // changed() is emitted.
  phases_ = workspace_.phases();
  emit changed();
}

HomeInstance* WorkspaceHome::instance(int64_t pet) const {
  const auto found = instances_.find(pet);
  // The workspace is asked too, because it may have dropped the pet before follow() has run; the
  // adapter still in the map is then withheld.
  return found == instances_.end() || !workspace_.instance(pet) ? nullptr : found->second;
}

bool WorkspaceHome::allPaused() const { return workspace_.allPaused(); }
bool WorkspaceHome::allHidden() const { return workspace_.allHidden(); }
void WorkspaceHome::toggleAllPaused() { workspace_.toggleAllPaused(); }
void WorkspaceHome::toggleAllHidden() { workspace_.toggleAllHidden(); }
void WorkspaceHome::locate(int64_t pet) { workspace_.locate(pet); }

class WorkspaceSettings::Instance final : public SettingsInstance {
 public:
  explicit Instance(companions::CompanionInstance& instance) : instance_(&instance) {}
  int64_t id() const override { return id_; }
  companions::CompanionPreferences& preferences() const override {
    return instance_->preferences();
  }
  companions::PetSizeEditor& sizeEditor() const override { return instance_->sizeEditor(); }
  bool hasOpenRuntime() const override {
    return instance_ && main_window::hasOpenRuntime(*instance_);
  }
  std::optional<StorageProblem> storageProblem() const override {
    return instance_ ? storageProblemOf(*instance_) : std::nullopt;
  }

 private:
  QPointer<companions::CompanionInstance> instance_;
  // Copied once so that id() answers without the instance. The initializer reads instance_, so
  // this member must stay declared after it.
  int64_t id_ = instance_->id();
};

WorkspaceSettings::WorkspaceSettings(companions::CompanionWorkspace& workspace,
                                     std::shared_ptr<platform::settings::SettingsFile> defaults,
                                     QObject* parent)
    : SettingsWorkspace(parent), workspace_(workspace), defaults_(std::move(defaults)) {
  connect(&workspace_, &companions::CompanionWorkspace::changed, this, &WorkspaceSettings::follow);
  if (defaults_) {
    // By the time the posted call runs on the GUI thread this object may be gone, so the call
    // carries a QPointer and checks it there. It emits changed() without follow(), as a refusal
    // does not alter the set of pets.
    defaults_->setOnRefusalChange([self = QPointer(this)](platform::files::WriteRefusal) {
      platform::async::postToGuiThread([self] {
        if (self) emit self->changed();
      });
    });
  }
  follow();
}

// The file is shared and may live on, so the callback is taken back; a call already posted is
// stopped by its QPointer. The destructor is defined here because deleting the map's entries needs
// the complete Instance.
WorkspaceSettings::~WorkspaceSettings() {
  if (defaults_) defaults_->setOnRefusalChange(nullptr);
}

platform::files::WriteRefusal WorkspaceSettings::settingsRefusal() const {
  return defaults_ ? defaults_->refusal() : platform::files::WriteRefusal::none;
}

void WorkspaceSettings::follow() {
  // Surviving adapters are moved into a new map, so their addresses hold. With pets 1 and 2 in the
  // old map and 2 and 3 running, 2 keeps its adapter, 3 gets a new one, and 1 goes when the old
  // map is replaced.
  std::map<int64_t, std::unique_ptr<Instance>> kept;
  for (companions::CompanionInstance* instance : workspace_.ordered()) {
    auto found = instances_.find(instance->id());
    kept[instance->id()] = found != instances_.end() ? std::move(found->second)
                                                     : std::make_unique<Instance>(*instance);
  }
  instances_ = std::move(kept);
  emit changed();
}

std::optional<int64_t> WorkspaceSettings::settingsID() const { return workspace_.settingsID(); }
void WorkspaceSettings::setSettingsID(std::optional<int64_t> pet) {
  workspace_.selectSettings(pet);
}
std::optional<int64_t> WorkspaceSettings::dockID() const { return workspace_.dockID(); }
void WorkspaceSettings::setDock(std::optional<int64_t> pet) { workspace_.setDock(pet); }

std::vector<SettingsInstance*> WorkspaceSettings::ordered() const {
  // The order is that of the map, ascending pet id. The map keeps ownership of what the pointers
  // refer to.
  std::vector<SettingsInstance*> out;
  for (const auto& [id, instance] : instances_) out.push_back(instance.get());
  return out;
}

std::optional<companions::PresentationNotice> WorkspaceSettings::presentationNotice() const {
  return workspace_.presentationNotice();
}

presentation::CompanionAudioSession& WorkspaceSettings::audio() const { return workspace_.audio(); }

}  // namespace main_window
