/*
 * Moves pets through a few holders: restorePending_ and starting_ keep ids only, instances_ owns
 * the running pets, and the tasks in draining_ own stopped ones until they have shut down. A start
 * is queued, waits for the drains and rechecks its conditions in finishStart(); a stop takes the
 * instance out of the map at once and drains it afterwards. generation_ ties a waiting start to
 * one sign-in. layout_ is the image of this state that goes to the store. Published fields change
 * through setters that announce, so listeners can run in the middle of these methods.
 */
#include "companions/companion_workspace.h"

#include <malloc.h>

#include <QTimer>

#include <algorithm>
#include <cassert>
#include <charconv>
#include <chrono>
#include <utility>

#include "pet-settings/desktop_pet_size.h"
#include "platform/async/continuation.h"
#include "presentation/window_position.h"

namespace companions {

namespace {

using app_base::PresentationTarget;

std::string petKey(int64_t id) { return std::to_string(id); }

// A stopped pet's frames, decoders and sound go with its decode threads,
// which end on the utility pool soon after the pet; malloc keeps what they
// freed in its arenas unless asked to give it back. On the GUI thread: where
// malloc was never used yet (a sanitizer's takes its place), the first trim
// sets glibc's malloc up for the calling thread, which must be the main one.
constexpr auto kGiveBackDelay = std::chrono::seconds(2);

// The delay leaves the decode threads time to end; a trim done at once could find their memory
// still in use.
void giveBackFreedMemory() {
  QTimer::singleShot(kGiveBackDelay, [] { malloc_trim(0); });
}

// A key that is not a decimal number counts as not running, so prune() may drop its record.
bool runningKey(const std::string& text,
                const std::map<int64_t, std::unique_ptr<CompanionInstance>>& running) {
  const auto id = CompanionWorkspace::decimalNumber(text);
  return id && running.count(*id);
}

}  // namespace

CompanionWorkspace::CompanionWorkspace(
    std::shared_ptr<presentation::CompanionAudioSession> audio, session::DesktopAppSession& desktop,
    CompanionPreferences& defaults, std::shared_ptr<CompanionLayoutStorage> store,
    std::shared_ptr<content::CompanionResourceProvider> resources, Make make, QObject* parent)
    : QObject(parent),
      audio_(audio ? std::move(audio)
                   : std::make_shared<presentation::CompanionAudioSession>(nullptr)),
      desktop_(desktop),
      defaults_(defaults),
      store_(std::move(store)),
      resources_(std::move(resources)),
      make_(std::move(make)) {
  using session::DesktopAppSession;
  // Both signals are needed: restoreIfReady() refuses without a snapshot and while loading, and
  // either condition may be the last to clear.
  snapshotObservation_.push_back(connect(&desktop_, &DesktopAppSession::snapshotChanged, this,
                                         &CompanionWorkspace::postRestoreIfReady));
  snapshotObservation_.push_back(connect(&desktop_, &DesktopAppSession::loadingChanged, this,
                                         &CompanionWorkspace::postRestoreIfReady));
  // The publishers hand their current values to a new subscriber.
  postRestoreIfReady();
}

// Drains may outlive the workspace. They hold their instances and the resources themselves and
// reach the workspace only through a QPointer, which is null from then on.
CompanionWorkspace::~CompanionWorkspace() {
  for (const auto& connection : snapshotObservation_) disconnect(connection);
  for (const auto& [id, connection] : observations_) disconnect(connection);
}

// The whole text must be consumed: 42 and -7 are accepted, while 42x, +5, a leading space and
// 9223372036854775808, one above the largest value, give none.
std::optional<int64_t> CompanionWorkspace::decimalNumber(const std::string& id) {
  int64_t value = 0;
  const char* end = id.data() + id.size();
  const auto [at, error] = std::from_chars(id.data(), end, value);
  if (id.empty() || error != std::errc() || at != end) return std::nullopt;
  return value;
}

CompanionInstance* CompanionWorkspace::instance(int64_t id) const {
  const auto found = instances_.find(id);
  return found == instances_.end() ? nullptr : found->second.get();
}

CompanionInstance* CompanionWorkspace::selected() const {
  const auto& snapshot = desktop_.snapshot();
  if (!snapshot || !snapshot->selected_id) return nullptr;
  return instance(*snapshot->selected_id);
}

std::vector<CompanionInstance*> CompanionWorkspace::ordered() const {
  std::vector<CompanionInstance*> running;
  for (const auto& [id, instance] : instances_) running.push_back(instance.get());
  return running;
}

std::map<int64_t, CompanionPhase> CompanionWorkspace::phases() const {
  std::map<int64_t, CompanionPhase> phases;
  for (const auto& [id, instance] : instances_) phases[id] = instance->phase();
  return phases;
}

// Account changes.

void CompanionWorkspace::begin(const account::LocalAccount& account,
                               std::optional<LegacyCompanionRecovery> legacyRecovery) {
  // Must come first: it stores the previous account's layout and hands its pets to a drain before
  // account_ and layout_ are overwritten.
  end();
  account_ = account;
  ++generation_;
  legacyRecovery_ = std::move(legacyRecovery);
  layout_ = store_->load(account.id).value_or(CompanionLayout{});
  if (layout_.sessionKey != account.sessionKey) {
    // The running set and the group flags belong to the sign-in session
    // they were saved in; sizes, placements and the Dock choice carry over.
    layout_.enabled.clear();
    layout_.allPaused = false;
    layout_.allHidden = false;
  }
  layout_.sessionKey = account.sessionKey;
  // save() writes the published fields back over layout_, so the loaded values have to reach those
  // fields before anything saves.
  setAllPaused(layout_.allPaused);
  setAllHidden(layout_.allHidden);
  setDockID(layout_.dockID);
  // The ids wait here until the desktop has loaded this account. Until then runningSet() still
  // reports them if nothing else runs or starts.
  restorePending_ = layout_.enabled;
  // The answer is only remembered here, because the migration needs the selected pet from a loaded
  // snapshot.
  migrateLegacy_ = store_->claimLegacy(account.id);
  announceRestoring();
  // If the desktop has already loaded this account, no further signal need come, so the replay is
  // tried at once.
  restoreIfReady();
}

// Either group flag silences the whole call, since no pet would play. Otherwise pets hidden or
// paused one by one are left out: with 3, 5 and 8 pending and 5 saved as hidden, the callback gets
// 3 and 8.
void CompanionWorkspace::announceRestoring() const {
  if (!onRestoring || layout_.allPaused || layout_.allHidden) return;
  std::vector<int64_t> playing;
  for (const int64_t id : restorePending_) {
    const SavedPreferences saved = savedFor(id);
    if (!saved.hidden && !saved.userPaused) playing.push_back(id);
  }
  if (!playing.empty()) onRestoring(decimalNumber(account_->id).value_or(0), playing);
}

void CompanionWorkspace::end() {
  // Starts still waiting for drains carry the old number, so finishStart() turns them down with
  // false.
  ++generation_;
  starting_.clear();
  restorePending_.clear();
  migrateLegacy_ = false;
  legacyRecovery_.reset();
  // Pets leave the Dock while they are still in the map; after takeAll() the loop would find none.
  for (CompanionInstance* running : ordered()) {
    if (running->preferences().saved().presentation == PresentationTarget::dock) {
      running->setPresentation(PresentationTarget::desktop);
    }
  }
  // The layout is cleared and stored by hand because save() would list the pets that are still
  // running and copy the current group flags. Sizes, placements and the Dock choice stay in the
  // record.
  layout_.enabled.clear();
  layout_.allPaused = false;
  layout_.allHidden = false;
  // With account_ already empty, a save() caused by one of the announcements below returns early
  // and cannot overwrite the layout just stored.
  const std::optional<account::LocalAccount> previous = std::exchange(account_, std::nullopt);
  if (previous) store_->save(layout_, previous->id);
  Instances taken = takeAll();
  setSettingsID(std::nullopt);
  setDockID(std::nullopt);
  setAllPaused(false);
  setAllHidden(false);
  // Given the previous account's id, the drain also makes the resources forget that account.
  // Without a previous account it only shuts pets down.
  drain(std::move(taken), previous ? decimalNumber(previous->id) : std::nullopt, [] {});
}

// Queued, so the replay does not run inside the desktop session's own signal. Several posts may
// pile up; once one has replayed, the later ones find nothing pending.
void CompanionWorkspace::postRestoreIfReady() {
  QMetaObject::invokeMethod(
      this,
      [self = QPointer(this)] {
        if (self) self->restoreIfReady();
      },
      Qt::QueuedConnection);
}

void CompanionWorkspace::restoreIfReady() {
  const auto& snapshot = desktop_.snapshot();
  if (!account_ || !snapshot || desktop_.loading()) return;
  // Soon after an account switch the snapshot can still belong to someone else. The pending ids
  // are left untouched until the two match.
  if (decimalNumber(account_->id) != snapshot->account_id) return;
  if (migrateLegacy_) {
    // Cleared first so the migration runs once per begin(). It works on layout_, so the pending
    // ids and the Dock id are read from there again.
    migrateLegacy_ = false;
    layout_.migrateLegacy(defaults_.saved(), snapshot->selected_id, legacyRecovery_);
    restorePending_ = layout_.enabled;
    setDockID(layout_.dockID);
  }
  legacyRecovery_.reset();
  // Emptied before any play(), so a call that arrives during the loop cannot replay the same pets
  // twice.
  const std::vector<int64_t> replay = std::exchange(restorePending_, {});
  if (replay.empty()) return;
  // Each play replaces the snapshot: the playable set is the one found here.
  const std::set<int64_t> playable = snapshot->playable_ids;
  // Ids that are no longer playable are dropped from the replay: with 3, 5 and 8 pending and only
  // 3 and 8 playable, two plays are asked for and 5 is not tried again.
  for (const int64_t id : replay) {
    if (playable.count(id)) desktop_.play(id);
  }
  save();
}

// Starts and stops.

void CompanionWorkspace::start(int64_t id, std::function<void(bool)> completion) {
  if (CompanionInstance* running = instance(id)) {
    running->start(std::move(completion));
    return;
  }
  // insert() reports false when the id is already waiting, so a second request is refused instead
  // of building a second instance for the same pet.
  if (!account_ || !starting_.insert(id).second) {
    completion(false);
    return;
  }
  // Queued, so the start never runs inside the reducer call that asked.
  Task::start([self = QPointer(this), id, generation = generation_,
               completion = std::move(completion)](platform::async::CancellationToken) {
    return runStart(self, id, generation, completion);
  });
}

// The handles are copied because draining_ can change while this is suspended. The outer loop then
// looks again, as a new drain may have begun meanwhile, and checks self before each look because
// the workspace may have died during a wait.
QCoro::Task<void> CompanionWorkspace::awaitDrains(QPointer<CompanionWorkspace> self) {
  while (self && !self->draining_.empty()) {
    std::vector<Task> present;
    for (const auto& [key, drain] : self->draining_) present.push_back(drain);
    for (const Task& drain : present) co_await drain.finished();
  }
}

QCoro::Task<void> CompanionWorkspace::runStart(QPointer<CompanionWorkspace> self, int64_t id,
                                               uint64_t generation,
                                               std::function<void(bool)> completion) {
  co_await awaitDrains(self);
  if (!self) {
    completion(false);
    co_return;
  }
  self->finishStart(id, generation, std::move(completion));
}

void CompanionWorkspace::finishStart(int64_t id, uint64_t generation,
                                     std::function<void(bool)> completion) {
  // The order of the tests matters. The generation comes first, so a start from an earlier sign-in
  // fails without erasing an id that a newer one put into starting_. An id that is missing was
  // withdrawn by stop(), and a slot no longer preparing means the desktop session has moved on.
  if (generation != generation_ || !account_ || starting_.erase(id) == 0 || !desktop_.snapshot() ||
      !desktop_.snapshot()->holds(
          id, engine_bridge::DesktopSnapshot::CompanionSlot::Phase::preparing)) {
    completion(false);
    return;
  }
  SavedPreferences saved = savedFor(id);
  // dockID_ decides, not the saved record: a pet recorded as docked while another holds the Dock
  // starts on the desktop.
  saved.presentation = dockID_ == id ? PresentationTarget::dock : PresentationTarget::desktop;
  std::unique_ptr<CompanionInstance> built = make_(id, saved);
  built->audio = audio_.get();
  built->remote().begin(decimalNumber(account_->id).value_or(0));
  wire(*built);
  // The group state is handed over before start(), so a pet that comes up while all are paused or
  // hidden begins that way.
  built->applyGroup(allPaused_, allHidden_);
  CompanionInstance& running = *built;
  instances_[id] = std::move(built);
  observations_[id] =
      connect(&running, &CompanionInstance::changed, this, &CompanionWorkspace::changed);
  announce(&CompanionWorkspace::instancesChanged);
  if (!settingsID_) setSettingsID(id);
  // The id has left starting_ and is now counted through instances_, so the stored running set
  // still contains it.
  save();
  running.start(std::move(completion));
}

// A pet without a record takes only its size and pass-through setting from the application-wide
// defaults; everything else is as SavedPreferences starts out.
SavedPreferences CompanionWorkspace::savedFor(int64_t id) const {
  const auto found = layout_.pets.find(petKey(id));
  if (found != layout_.pets.end()) return found->second;
  SavedPreferences fresh;
  fresh.size = defaults_.saved().size;
  fresh.passThrough = defaults_.saved().passThrough;
  return fresh;
}

// The callbacks capture the id by value and the workspace weakly, because an instance in a drain
// can still exist when the workspace is gone.
void CompanionWorkspace::wire(CompanionInstance& instance) {
  const QPointer self(this);
  const int64_t id = instance.id();
  instance.remote().values = [self](const content::RemoteCompanionState& state) {
    if (self) self->desktop_.companionValues(state);
  };
  // The reducer stops a revoked pet through its own stop effect.
  instance.remote().revoked = [self, id] {
    if (self) self->desktop_.stop(id);
  };
  instance.onPersist = [self] {
    if (self) self->save();
  };
  instance.onControllerReady = [self, id](CompanionController& controller) {
    if (self && self->onControllerReady) self->onControllerReady(id, controller);
  };
  instance.onPlacement = [self, id](CompanionController& controller) {
    if (self) self->placeFirst(id, controller);
  };
}

// A pet with a saved placement is left where it is. Otherwise the frames of the other running pets
// are collected first; a pet whose controller has nothing on screen yet adds no rectangle.
void CompanionWorkspace::placeFirst(int64_t id, CompanionController& controller) {
  CompanionInstance* placed = instance(id);
  if (!placed || !controller.pet() || placed->preferences().saved().placement) return;
  std::vector<presentation::Rect> occupied;
  for (CompanionInstance* other : ordered()) {
    if (other->id() == id || !other->controller() || !other->controller()->pet()) continue;
    occupied.push_back(other->controller()->pet()->frame());
  }
  presentation::WindowPosition::placeNew(*controller.pet(), occupied);
  controller.savePosition();
}

void CompanionWorkspace::stop(int64_t id, std::function<void()> completion) {
  // Withdraws a start that is still waiting: finishStart() no longer finds the id and answers
  // false.
  starting_.erase(id);
  const auto found = instances_.find(id);
  if (found == instances_.end()) {
    completion();
    return;
  }
  // The pet leaves the map before the announcement, so listeners no longer see it, while this
  // pointer keeps it alive for the steps below.
  std::unique_ptr<CompanionInstance> stopped = std::move(found->second);
  instances_.erase(found);
  announce(&CompanionWorkspace::instancesChanged);
  if (dockID_ == id) stopped->setPresentation(PresentationTarget::desktop);
  disconnect(observations_[id]);
  observations_.erase(id);
  // save() refreshes only pets still in the map, so the last preferences of this one are copied
  // here, after it has left the Dock.
  keep(id, stopped->preferences().saved());
  if (dockID_ == id) setDockID(std::nullopt);
  // The settings page moves to the lowest running id, for example 3 when 3 and 8 remain, or to
  // none after the last pet.
  if (settingsID_ == id) {
    setSettingsID(instances_.empty() ? std::nullopt : std::optional(instances_.begin()->first));
  }
  save();
  Instances drained;
  drained.push_back(std::move(stopped));
  drain(std::move(drained), std::nullopt, std::move(completion));
}

// The layout.

void CompanionWorkspace::keep(int64_t id, const SavedPreferences& saved) {
  // One size out of range would make the store refuse every later layout.
  assert(saved.size >= pet_settings::DesktopPetSize::minimum &&
         saved.size <= pet_settings::DesktopPetSize::maximum);
  layout_.pets[petKey(id)] = saved;
}

void CompanionWorkspace::prune() {
  if (layout_.pets.size() <= kMaxLayoutPets) return;
  // std::map keeps its keys in text order already.
  std::vector<std::string> idle;
  for (const auto& [text, saved] : layout_.pets) {
    if (!runningKey(text, instances_)) idle.push_back(text);
  }
  // Only as many idle records go as needed: with 130 records, the first two idle keys are erased,
  // and 10 comes before 9 in text order. Running pets are never dropped, so the map can stay above
  // the limit.
  for (const std::string& text : idle) {
    if (layout_.pets.size() <= kMaxLayoutPets) break;
    layout_.pets.erase(text);
  }
}

// Pets still starting count as running, so a save in the middle of a start does not lose them. The
// set removes duplicates and sorts: 8 starting and 3 running give 3, 8.
std::vector<int64_t> CompanionWorkspace::runningSet() const {
  std::set<int64_t> ids(starting_);
  for (const auto& [id, instance] : instances_) ids.insert(id);
  if (ids.empty() && !restorePending_.empty()) {
    // Quitting before the first load keeps the replay for the next launch.
    ids.insert(restorePending_.begin(), restorePending_.end());
  }
  return {ids.begin(), ids.end()};
}

void CompanionWorkspace::save() {
  if (!account_ || saveSealed_) return;
  // Records of running pets are written before prune(), so its count includes pets that had none
  // yet.
  for (CompanionInstance* running : ordered()) keep(running->id(), running->preferences().saved());
  prune();
  layout_.enabled = runningSet();
  layout_.allPaused = allPaused_;
  layout_.allHidden = allHidden_;
  layout_.dockID = dockID_;
  store_->save(layout_, account_->id);
}

// Drains.

CompanionWorkspace::Instances CompanionWorkspace::takeAll() {
  Instances taken;
  // Moving leaves null pointers in the map, so it must be cleared before the announcement lets
  // listeners look at it.
  for (auto& [id, instance] : instances_) taken.push_back(std::move(instance));
  instances_.clear();
  announce(&CompanionWorkspace::instancesChanged);
  for (const auto& [id, connection] : observations_) disconnect(connection);
  observations_.clear();
  return taken;
}

void CompanionWorkspace::drain(Instances instances, std::optional<int64_t> forget,
                               std::function<void()> completion) {
  const QUuid key = QUuid::createUuid();
  // Collected before this drain is added, so that it never waits for itself.
  std::vector<Task> earlier;
  for (const auto& [other, drain] : draining_) earlier.push_back(drain);
  // A vector of unique_ptr cannot be copied; the shared holder lets the lambda and the coroutine
  // use the same one.
  auto held = std::make_shared<Instances>(std::move(instances));
  draining_.emplace(
      key, Task::start([self = QPointer(this), key, held, forget, earlier, resources = resources_,
                        completion = std::move(completion)](platform::async::CancellationToken) {
        return runDrain(self, key, held, forget, earlier, resources, completion);
      }));
}

QCoro::Task<void> CompanionWorkspace::runDrain(
    QPointer<CompanionWorkspace> self, QUuid key, std::shared_ptr<Instances> instances,
    std::optional<int64_t> forget, std::vector<Task> earlier,
    std::shared_ptr<content::CompanionResourceProvider> resources,
    std::function<void()> completion) {
  // The wait is resumed by the last shutdown callback, so with no instances nothing would ever
  // resume it. With three, left goes 3, 2, 1, 0 and only the last callback resumes.
  if (!instances->empty()) {
    // Every instance shuts down at once; the drain resumes after the last.
    // (Named apart from the await: g++ 12 destroys an await expression's
    // lambda twice.)
    const auto shutDownAll = [instances](const platform::async::Continuation<void>& continuation) {
      auto left = std::make_shared<size_t>(instances->size());
      for (const auto& instance : *instances) {
        instance->shutdown([left, continuation] {
          if (--*left == 0) continuation.resume();
        });
      }
    };
    co_await platform::async::suspend<void>(shutDownAll);
  }
  // The instances are destroyed here, before the completion runs and before the delayed trim can
  // return their memory.
  instances->clear();
  giveBackFreedMemory();
  // Pets from earlier drains may still be using the account's content, so those drains finish
  // before it is forgotten.
  if (forget) {
    for (const Task& before : earlier) co_await before.finished();
    co_await resources->forget(*forget);
  }
  // Removed only after the forgetting, so waiting starts stay held back until then, and before the
  // completion, which no longer sees this drain in flight.
  if (self) self->draining_.erase(key);
  completion();
}

QCoro::Task<void> CompanionWorkspace::shutdown() {
  audio_->flush();
  // Saved while starting and pending ids are still listed, so that the next launch can bring them
  // back. The clearing below comes after the seal.
  save();
  saveSealed_ = true;
  ++generation_;
  starting_.clear();
  restorePending_.clear();
  drain(takeAll(), std::nullopt, [] {});
  // Held locally because the workspace may be gone once the drains have finished, and close() has
  // to run on the resources all the same.
  const auto resources = resources_;
  const QPointer self(this);
  co_await awaitDrains(self);
  co_await resources->close();
}

// Group pause and hide, the Dock, the size panels.

void CompanionWorkspace::toggleAllPaused() {
  setAllPaused(!allPaused_);
  applyGroup();
}

void CompanionWorkspace::toggleAllHidden() {
  setAllHidden(!allHidden_);
  applyGroup();
}

void CompanionWorkspace::applyGroup() {
  for (CompanionInstance* running : ordered()) running->applyGroup(allPaused_, allHidden_);
  save();
}

void CompanionWorkspace::locate(int64_t id) {
  // One pet cannot be shown while the group is hidden, so locating it lifts the hiding for all of
  // them.
  if (allHidden_) {
    setAllHidden(false);
    applyGroup();
  }
  if (CompanionInstance* running = instance(id)) running->locate();
}

void CompanionWorkspace::setDock(std::optional<int64_t> id) {
  // Returns for the pet already docked, a pet that is not running, or clearing an empty Dock. Past
  // this line a given id has an instance, so it is used below without a null check.
  if (id ? (dockID_ == id || !instance(*id)) : !dockID_) return;
  setPresentationNotice(std::nullopt);
  // Null also when the docked pet from the layout is not running; there is then nothing to move
  // out.
  CompanionInstance* previous = dockID_ ? instance(*dockID_) : nullptr;
  if (previous && !previous->setPresentation(PresentationTarget::desktop)) {
    setPresentationNotice(PresentationNotice::dockSwitchFailed);
    return;
  }
  // The old pet has already left, so a refusal puts it back: switching from 3 to 8, if 8 refuses,
  // 3 is asked to return, dockID_ stays 3 and only the notice changes.
  if (id && !instance(*id)->setPresentation(PresentationTarget::dock)) {
    if (previous) previous->setPresentation(PresentationTarget::dock);
    setPresentationNotice(PresentationNotice::dockSwitchFailed);
    return;
  }
  setDockID(id);
  save();
  if (onDockChange) onDockChange(id.has_value());
}

void CompanionWorkspace::dismissSizePanels() {
  for (CompanionInstance* running : ordered()) running->dismissSizePanel();
}

// Published fields: each assignment announces its field, then `changed`.

void CompanionWorkspace::announce(void (CompanionWorkspace::*signal)()) {
  emit(this->*signal)();
  emit changed();
}

// Announces even when the value is unchanged, as the setters below do. None of them saves; that is
// left to the callers.
void CompanionWorkspace::setAllPaused(bool value) {
  allPaused_ = value;
  announce(&CompanionWorkspace::allPausedChanged);
}

void CompanionWorkspace::setAllHidden(bool value) {
  allHidden_ = value;
  announce(&CompanionWorkspace::allHiddenChanged);
}

void CompanionWorkspace::setDockID(std::optional<int64_t> value) {
  dockID_ = value;
  announce(&CompanionWorkspace::dockIDChanged);
}

// Unlike the Dock id, this choice is not copied into layout_ by save(), so it lasts only as long
// as the workspace.
void CompanionWorkspace::setSettingsID(std::optional<int64_t> value) {
  settingsID_ = value;
  announce(&CompanionWorkspace::settingsIDChanged);
}

void CompanionWorkspace::setPresentationNotice(std::optional<PresentationNotice> value) {
  presentationNotice_ = value;
  announce(&CompanionWorkspace::presentationNoticeChanged);
}

}  // namespace companions
