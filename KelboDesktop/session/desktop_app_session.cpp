/*
 * Runs the desktop session of one account: user actions, server replies and connectivity reports
 * become events for the engine's reducer, and the effects it returns are carried out through
 * callbacks. dispatch() takes each event through the engine, then publishes the snapshot, saves
 * the state and carries out the effects. begin() starts an account from its saved state and sets
 * off the pet list and settings loads; a sync sends edits only once the settings are loaded. Three
 * task slots admit one pet, settings and sync coroutine at a time, and a generation number, raised
 * when a session begins or ends, lets late replies be recognised and dropped.
 */
#include "session/desktop_app_session.h"

#include <algorithm>
#include <charconv>
#include <set>
#include <utility>
#include <vector>

#include "engine-bridge-core/api_error.h"
#include "platform/async/gui_thread.h"
#include "platform/async/sleep.h"
#include "platform/async/system_clocks.h"

namespace session {

namespace {

using account::APIEndpoint;
using engine_bridge::APIError;
using platform::async::CancellationToken;
using platform::json::Decoder;
using platform::json::Dictionary;
using platform::json::Json;

constexpr const char* kPetsPath = "/api/v1/desktop/pets/list";
constexpr const char* kSettingsPath = "/api/v1/desktop/settings/get";
constexpr const char* kUpdatePath = "/api/v1/desktop/settings/update";
constexpr const char* kRejectedCode = "64004";

// `next_cursor` is required on the last page too, although runRefresh() reads it only when
// `has_more` is set.
struct PetPage {
  std::vector<engine_bridge::DesktopPet> pets;
  std::string next_cursor;
  bool has_more = false;

  static PetPage decode(const Decoder& in) {
    return {in.required<std::vector<engine_bridge::DesktopPet>>("pets"),
            in.required<std::string>("next_cursor"), in.required<bool>("has_more")};
  }
};

// The reply of both settings endpoints.
struct SettingsResponse {
  engine_bridge::DesktopRemoteSettings settings;

  static SettingsResponse decode(const Decoder& in) {
    return {in.required<engine_bridge::DesktopRemoteSettings>("settings")};
  }
};

template <typename Reply>
APIEndpoint<Reply> desktopEndpoint(const char* path, std::string body) {
  return APIEndpoint<Reply>(account::Method::post, path, path, std::move(body), true, true);
}

Dictionary reducerEvent(const char* kind, Dictionary members = {}) {
  // Set after the members, so it wins over one of the same name.
  members["kind"] = kind;
  return members;
}

// A positive account number written as decimal digits after an optional
// "+"; anything else (a negative number included) is none.
std::optional<int64_t> positiveAccountId(std::string_view text) {
  // std::from_chars() takes no leading "+", so one is removed here; the digit check then refuses
  // any further sign. "+42" gives 42, while "++42", "-42", "0" and a number too large for 64 bits
  // give none.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty() ||
      !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  int64_t id = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), id);
  if (error != std::errc() || end != text.data() + text.size() || id < 1) return std::nullopt;
  return id;
}

// The reducer state saved for this session key: its "sync" and "pets".
std::pair<Json, Json> savedMembers(const std::optional<std::string>& bytes,
                                   const std::string& sessionKey) {
  std::pair<Json, Json> none{nullptr, Json::array()};
  if (!bytes) return none;
  Json saved;
  try {
    saved = platform::json::parse(*bytes);
  } catch (const std::exception&) {
    return none;
  }
  if (!saved.is_object()) return none;
  const auto key = saved.find("client_session_key");
  // State saved under another session key is dropped whole, so neither its sync nor its pets reach
  // this session.
  if (key == saved.end() || !key->is_string() || key->get_ref<const std::string&>() != sessionKey) {
    return none;
  }
  return {saved.value("sync", Json(nullptr)), saved.value("pets", Json::array())};
}

// Emptying the slot lets a new task start at once, while the cancelled coroutine still holds its
// own copy of the token and sees that it was cancelled.
void cancel(std::optional<CancellationToken>& task) {
  if (task) task->cancel();
  task.reset();
}

}  // namespace

DesktopAppSession::DesktopAppSession(engine_bridge::DesktopApplicationEngine& engine,
                                     account::APIClient& api, const DesktopStateStore& store,
                                     preparation::ConnectivityObserver& connectivity,
                                     Json available, bool remoteContent,
                                     DesktopSessionClocks clocks, QObject* parent)
    : QObject(parent),
      engine_(engine),
      api_(api),
      store_(store),
      connectivity_(connectivity),
      remoteContent_(remoteContent),
      available_(std::move(available)),
      uptime_(clocks.uptime ? *clocks.uptime : platform::async::uptimeClock()),
      continuous_(clocks.continuous ? *clocks.continuous : platform::async::continuousClock()) {
  // Reports come on the observer's thread: only post them here. The weak
  // pointer is read on the GUI thread alone.
  connectivity_.changed = [self = QPointer<DesktopAppSession>(this)](bool online) {
    platform::async::postToGuiThread([self, online] {
      if (self) self->reachabilityChanged(online);
    });
  };
  // Started only after the callback is set, so that the first report already has somewhere to go.
  connectivity_.start();
}

DesktopAppSession::~DesktopAppSession() {
  // A coroutine still waiting finds its QPointer null when it resumes and returns without touching
  // the session.
  for (auto* task : {&petsTask_, &settingsTask_, &syncTask_}) cancel(*task);
}

// The reducer call ----------------------------------------------------------

std::optional<Dictionary> DesktopAppSession::dispatch(const Dictionary& event) {
  // When the engine throws, nothing is published, saved or carried out: the session is marked
  // failed and the caller gets no effects, which is how callers tell a refused event from an
  // accepted one.
  engine_bridge::DesktopReduction reduction;
  try {
    reduction = engine_.apply(data_, generation_, event);
  } catch (const std::exception&) {
    setFailed(true);
    return std::nullopt;
  }
  data_ = std::move(reduction.data);
  // Read before the snapshot is moved away on the next line.
  const int64_t account = reduction.snapshot.account_id;
  setSnapshot(std::move(reduction.snapshot));
  if (account >= 1) {
    try {
      store_.save(account, *data_);
    } catch (const std::exception&) {
      // The next successful call saves again.
    }
  }
  // Runs last because the callbacks may dispatch again: the nested call then starts from the new
  // data and snapshot. The effects stay in a local, so it cannot replace them either.
  carryOut(reduction.effects);
  return std::move(reduction.effects);
}

void DesktopAppSession::carryOut(const Dictionary& effects) {
  // The order matters: stops come before the start, because `stop_playback` clears every
  // preparation revision and would wipe out the one startPreparation() has just made. An effect
  // that is missing or of another type is skipped.
  if (const auto ids = effects.find("stop_pets"); ids != effects.end() && ids->second.is_array()) {
    stopPets(ids->second);
  }
  if (const auto all = effects.find("stop_playback");
      all != effects.end() && all->second.is_boolean() && all->second.get<bool>()) {
    preparationRevision_.clear();
    if (onStop) onStop();
  }
  if (const auto restore = effects.find("restore");
      restore != effects.end() && restore->second.is_object()) {
    std::optional<engine_bridge::DesktopPreferencePatch> patch;
    try {
      patch =
          platform::json::decodeText<engine_bridge::DesktopPreferencePatch>(restore->second.dump());
    } catch (const std::exception&) {
      // An undecodable restore is dropped.
    }
    if (patch && onRestore) onRestore(*patch);
  }
  if (const auto start = effects.find("start_pet");
      start != effects.end() && start->second.is_number_integer()) {
    startPreparation(start->second.get<int64_t>());
  }
}

void DesktopAppSession::stopPets(const Json& ids) {
  for (const Json& id : ids) {
    if (!id.is_number_integer()) continue;
    const int64_t pet = id.get<int64_t>();
    // Forgotten before the stop is asked for, so a preparation still under way for this pet can no
    // longer report.
    preparationRevision_.erase(pet);
    if (!onStopPet) continue;
    // The stop may complete much later; the generation taken now keeps its event out of a session
    // begun since.
    onStopPet(pet, [self = QPointer<DesktopAppSession>(this), generation = generation_, pet] {
      if (self && self->holds(generation)) {
        self->dispatch(reducerEvent("stopped", {{"character_id", pet}}));
      }
    });
  }
}

void DesktopAppSession::startPreparation(int64_t pet) {
  // Each attempt gets its own revision. When pet 7 is started twice, the second revision replaces
  // the first, and a late report of the first attempt no longer matches and is ignored.
  const QUuid revision = QUuid::createUuid();
  preparationRevision_[pet] = revision;
  const uint64_t generation = generation_;
  const Duration started = uptime_.now();
  report(desktop_activity::Start{pet});
  if (!onPrepare) return;
  // Shared by all copies of the callback, so only the first report counts. The revision alone
  // would not stop a second one, as it stays in the map after the first.
  auto reported = std::make_shared<bool>(false);
  onPrepare(pet, [self = QPointer<DesktopAppSession>(this), generation, pet, revision, started,
                  reported](bool success) {
    if (!self || !self->holds(generation) || *reported) return;
    const auto latest = self->preparationRevision_.find(pet);
    if (latest == self->preparationRevision_.end() || latest->second != revision) return;
    *reported = true;
    self->report(desktop_activity::Started{pet, success, self->millisecondsSince(started)});
    self->dispatch(
        reducerEvent(success ? "prepared" : "preparation_failed", {{"character_id", pet}}));
  });
}

// Lifecycle -------------------------------------------------------------------

void DesktopAppSession::begin(const account::LocalAccount& account) {
  // Ends the running session before the new account is checked, so an id that is not a positive
  // number, or an empty session key, leaves no session at all.
  end();
  const auto id = positiveAccountId(account.id);
  if (!id || account.sessionKey.empty()) return;
  ++generation_;
  std::optional<std::string> bytes;
  try {
    bytes = store_.load(*id);
  } catch (const std::exception&) {
    // An unreadable state file: begin without it.
  }
  const auto [saved, cachedPets] = savedMembers(bytes, account.sessionKey);
  const auto accountEvent = [&](Json sync, Json pets) {
    return reducerEvent("account", {{"account_id", *id},
                                    {"client_session_key", account.sessionKey},
                                    {"available", available_},
                                    {"remote_content", remoteContent_},
                                    {"saved", std::move(sync)},
                                    {"cached_pets", std::move(pets)}});
  };
  // When the engine refuses the saved members, the account is tried again with none, so that bad
  // saved state does not keep it from starting.
  if (!dispatch(accountEvent(saved, cachedPets))) {
    dispatch(accountEvent(nullptr, Json::array()));
  }
  // Pets shown at this point come from the saved state, so they count as stale until the refresh
  // below succeeds.
  setStale(snapshot_ && !snapshot_->pets.empty());
  refresh();
  loadSettings();
}

void DesktopAppSession::end() {
  // Taken before the snapshot is cleared, since the state file is removed by account number at the
  // end.
  const bool hadAccount = snapshot_.has_value();
  const int64_t account = hadAccount ? snapshot_->account_id : 0;
  // From here on holds() fails for everything started earlier, so replies and callbacks still on
  // their way are dropped.
  ++generation_;
  preparationRevision_.clear();
  for (auto* task : {&petsTask_, &settingsTask_, &syncTask_}) cancel(*task);
  data_.reset();
  setSnapshot(std::nullopt);
  lastRefresh_.reset();
  settingsLoaded_ = false;
  setLoading(false);
  setStale(false);
  setFailed(false);
  retryCount_ = 0;
  if (onStop) onStop();
  // Without a snapshot nothing is removed. That is why the end() inside the first begin() of a new
  // session object leaves the saved file for begin() to load.
  if (hadAccount) {
    try {
      store_.remove(account);
    } catch (const std::exception&) {
      // Nothing to report; the next session of the account replaces it.
    }
  }
}

void DesktopAppSession::shutdown() {
  // Preparations that report from now on find no revision and are ignored. Unlike end(), this
  // keeps the snapshot and the state file, so a later launch can begin from them.
  preparationRevision_.clear();
  // Cancelled but kept: a task slot that is set lets no new task start.
  for (auto* task : {&petsTask_, &settingsTask_, &syncTask_}) {
    if (*task) (*task)->cancel();
  }
  connectivity_.stop();
}

// Local operations ------------------------------------------------------------

void DesktopAppSession::select(int64_t pet) {
  // Read before the event changes the snapshot. Choosing the pet that is already selected still
  // schedules a sync but reports no activity.
  const bool selectedBefore = isSelected(pet);
  const bool accepted = dispatch(reducerEvent("select", {{"character_id", pet}})).has_value();
  if (!accepted) return;
  scheduleSync(false);
  if (isSelected(pet) && !selectedBefore) report(desktop_activity::Selected{pet});
}

void DesktopAppSession::play() { dispatch(reducerEvent("play")); }
void DesktopAppSession::play(int64_t pet) {
  dispatch(reducerEvent("play_pet", {{"character_id", pet}}));
}
void DesktopAppSession::stop() { dispatch(reducerEvent("stop")); }
void DesktopAppSession::stop(int64_t pet) {
  dispatch(reducerEvent("stop_pet", {{"character_id", pet}}));
}
void DesktopAppSession::retry(int64_t pet) {
  dispatch(reducerEvent("retry_pet", {{"character_id", pet}}));
}

void DesktopAppSession::companionValues(const content::RemoteCompanionState& state) {
  dispatch(reducerEvent("companion_values", {{"character_id", state.character_id},
                                             {"mood", state.mood_value},
                                             {"health", state.health_value},
                                             {"mood_description", state.mood_description},
                                             {"health_description", state.health_description}}));
}

void DesktopAppSession::edit(const engine_bridge::DesktopPreferencePatch& patch) {
  Json object;
  try {
    // The patch goes through text and back, so one that cannot be written as JSON fails here,
    // before the reducer sees it.
    object = platform::json::parse(patch.encode().dump());
  } catch (const std::exception&) {
    return;  // an unencodable patch is dropped
  }
  if (!object.is_object()) return;
  dispatch(reducerEvent("edit", {{"patch", std::move(object)}}));
  scheduleSync(false);
}

// Pet list ----------------------------------------------------------------------

void DesktopAppSession::refresh() {
  // A refresh already under way serves this call too.
  if (!snapshot_ || petsTask_) return;
  if (!online_) {
    setFailed(true);
    markStaleByPets();
    return;
  }
  const Duration started = uptime_.now();
  setLoading(true);
  CancellationToken token;
  // The slot is filled before the coroutine is called: a QCoro task runs at once up to its first
  // wait, and if it ended there it would have to find its own slot to empty.
  petsTask_ = token;
  runRefresh(this, generation_, petsRevision_, started, std::move(token));
}

QCoro::Task<void> DesktopAppSession::runRefresh(QPointer<DesktopAppSession> self,
                                                uint64_t generation, uint64_t revision,
                                                Duration started, CancellationToken token) {
  account::APIClient& api = self->api_;
  std::vector<engine_bridge::DesktopPet> pets;
  std::set<std::string> cursors;
  std::string cursor;
  try {
    // Gathers all pages before anything reaches the reducer, so a failure halfway leaves the
    // previous list in place. The first request carries an empty cursor.
    for (;;) {
      const std::string body = Json{{"cursor", cursor}, {"limit", kPageSize}}.dump();
      PetPage page = co_await api.send(desktopEndpoint<PetPage>(kPetsPath, body), token);
      // During the wait the session may have been destroyed, ended or given another language, so
      // each page is checked before use.
      if (!self || !self->holds(generation, revision) || token.isCancelled()) co_return;
      std::move(page.pets.begin(), page.pets.end(), std::back_inserter(pets));
      if (pets.size() > kMaxPets)
        throw engine_bridge::APIError(engine_bridge::APIError::Kind::responseTooLarge);
      if (!page.has_more) break;
      // A further page needs a cursor not seen before, or the loop might never end: after the
      // cursors "a" and "b", a second "a" fails the refresh.
      if (page.next_cursor.empty() || !cursors.insert(page.next_cursor).second ||
          cursors.size() > kMaxCursors) {
        throw engine_bridge::APIError(engine_bridge::APIError::Kind::invalidResponse);
      }
      cursor = std::move(page.next_cursor);
    }
    Json list = Json::array();
    for (const engine_bridge::DesktopPet& pet : pets) list.push_back(pet.encode());
    if (!self->dispatch(reducerEvent("pets", {{"pets", std::move(list)}}))) {
      throw engine_bridge::APIError(engine_bridge::APIError::Kind::invalidResponse);
    }
  } catch (const std::exception&) {
    // A cancelled or outdated run changes nothing here: the slot and the flags may already belong
    // to a newer run.
    if (self && self->holds(generation, revision) && !token.isCancelled()) {
      self->refreshFailed(started);
    }
    co_return;
  }
  if (!self) co_return;
  self->lastRefresh_ = self->uptime_.now();
  self->setStale(false);
  self->setFailed(false);
  self->report(desktop_activity::PetsLoaded{true, static_cast<int64_t>(pets.size()),
                                            self->millisecondsSince(started)});
  // Checked once more because the signals and the activity callback above run the owner's code,
  // which may have ended this session or started another refresh.
  if (self && self->holds(generation, revision)) {
    self->setLoading(false);
    self->petsTask_.reset();
  }
}

void DesktopAppSession::refreshFailed(Duration started) {
  // lastRefresh_ is left alone, so the age that refreshIfNeeded() tests still counts from the last
  // success.
  setFailed(true);
  markStaleByPets();
  report(desktop_activity::PetsLoaded{false, 0, millisecondsSince(started)});
  setLoading(false);
  petsTask_.reset();
}

void DesktopAppSession::refreshIfNeeded() {
  if (!lastRefresh_ || uptime_.now() - *lastRefresh_ > kRefreshAge) refresh();
}

void DesktopAppSession::languageChanged() {
  // Raises only the pet list's revision: a page reply in the old language is dropped, while
  // settings and sync tasks carry on.
  ++petsRevision_;
  cancel(petsTask_);
  setLoading(false);
  // If the refresh below cannot run because the session is offline, the missing time makes
  // refreshIfNeeded() fetch the list once the connection is back.
  lastRefresh_.reset();
  markStaleByPets();
  refresh();
}

// Settings ------------------------------------------------------------------------

void DesktopAppSession::loadSettings() {
  // Safe to call at any time only in the sense that it does nothing without a session or
  // connection, after a successful load, or while one is running.
  if (!snapshot_ || !online_ || settingsLoaded_ || settingsTask_) return;
  CancellationToken token;
  settingsTask_ = token;
  runLoadSettings(this, generation_, std::move(token));
}

QCoro::Task<void> DesktopAppSession::runLoadSettings(QPointer<DesktopAppSession> self,
                                                     uint64_t generation, CancellationToken token) {
  account::APIClient& api = self->api_;
  std::optional<SettingsResponse> reply;
  try {
    reply = co_await api.send(desktopEndpoint<SettingsResponse>(kSettingsPath, "{}"), token);
  } catch (const std::exception&) {
    // A cancelled load ends here: its slot belongs to whoever cancelled it.
    if (self && self->holds(generation) && !token.isCancelled()) {
      // The retry goes through the sync task: after its delay runSync() finds the settings not
      // loaded and calls loadSettings(), which needs this slot empty.
      self->settingsTask_.reset();
      self->scheduleSync(true);
    }
    co_return;
  }
  if (!self || !self->holds(generation) || token.isCancelled()) co_return;
  try {
    if (self->dispatch(reducerEvent("remote", {{"settings", reply->settings.object()}}))) {
      self->settingsLoaded_ = true;
    }
  } catch (const std::exception&) {
    // Settings that do not convert stay unloaded and are fetched again.
  }
  if (self && self->holds(generation)) {
    self->settingsTask_.reset();
    // Loaded settings lead to an ordinary sync; settings the engine refused lead to a retry with a
    // growing delay.
    self->scheduleSync(!self->settingsLoaded_);
  }
}

// Only one sync waits or runs at a time, so edits made within kSyncDelay of the first go out in a
// single request. With `retry` the delay grows instead with each attempt.
void DesktopAppSession::scheduleSync(bool retry) {
  if (!online_ || !snapshot_ || syncTask_) return;
  Duration delay = kSyncDelay;
  if (retry) {
    // The wait is 2 to the power of the retry step, in seconds, and at most 60: step 0 waits 1
    // second, step 3 waits 8, and a step of 6 would give 64 and is cut to 60. Bounding the step
    // also keeps the shift in range.
    delay = std::chrono::seconds(
        std::min(int64_t{1} << std::min(retryCount_, kMaxRetryStep), int64_t{60}));
    retryCount_ = std::min(retryCount_ + 1, kMaxRetryStep);
  }
  CancellationToken token;
  syncTask_ = token;
  runSync(this, generation_, delay, std::move(token));
}

QCoro::Task<void> DesktopAppSession::runSync(QPointer<DesktopAppSession> self, uint64_t generation,
                                             Duration delay, CancellationToken token) {
  account::APIClient& api = self->api_;
  try {
    co_await platform::async::sleep(self->continuous_, delay, token);
  } catch (const std::exception&) {
    co_return;
  }
  if (!self || !self->holds(generation) || token.isCancelled()) co_return;
  // No edit is sent before the server's settings have been taken in. The sync slot is emptied
  // first, because the load schedules the next sync itself when it finishes.
  if (!self->settingsLoaded_) {
    self->syncTask_.reset();
    self->loadSettings();
    co_return;
  }
  // The reducer decides whether there is anything to send: without a `sync_request` object that
  // has a text `request_id`, this round ends and nothing more is scheduled from here.
  const auto effects = self->dispatch(reducerEvent(
      "begin_sync",
      {{"request_id", QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString()}}));
  const Json* submission = nullptr;
  if (effects) {
    const auto found = effects->find("sync_request");
    if (found != effects->end() && found->second.is_object()) submission = &found->second;
  }
  if (!submission || !submission->contains("request_id") ||
      !submission->at("request_id").is_string()) {
    if (self) self->syncTask_.reset();
    co_return;
  }
  // The body below carries only the patch. The id stays on this side and returns to the reducer
  // with the outcome, whether synced, failed or rejected.
  const std::string requestId = submission->at("request_id").get<std::string>();
  const Json patch = submission->value("patch", Json::object());
  try {
    const std::string body = Json{{"patch", patch}}.dump();
    SettingsResponse reply =
        co_await api.send(desktopEndpoint<SettingsResponse>(kUpdatePath, body), token);
    if (!self || !self->holds(generation) || token.isCancelled()) co_return;
    if (!self->dispatch(reducerEvent(
            "synced", {{"request_id", requestId}, {"settings", reply.settings.object()}}))) {
      // A reply the engine refuses is handled like a failed request, through the catch below.
      throw engine_bridge::APIError(engine_bridge::APIError::Kind::invalidResponse);
    }
  } catch (const std::exception& error) {
    if (self && self->holds(generation) && !token.isCancelled()) self->syncFailed(error, requestId);
    co_return;
  }
  if (!self) co_return;
  self->syncTask_.reset();
  self->retryCount_ = 0;
  // An edit made during the request found the slot taken and scheduled nothing, so another round
  // follows. The rounds end when `begin_sync` returns no `sync_request`.
  self->scheduleSync(false);
}

void DesktopAppSession::syncFailed(const std::exception& error, const std::string& requestId) {
  const auto* apiError = dynamic_cast<const engine_bridge::APIError*>(&error);
  // This one code marks the edit as rejected by the server; other errors, including those that are
  // not an APIError, count as a failed attempt.
  if (apiError && apiError->businessCode() == kRejectedCode) {
    dispatch(reducerEvent("sync_rejected", {{"request_id", requestId}}));
    // Makes the next runSync() fetch the settings again before it sends anything.
    settingsLoaded_ = false;
    refresh();
  } else {
    dispatch(reducerEvent("sync_failed", {{"request_id", requestId}}));
  }
  // Emptied before scheduling, since scheduleSync() returns at once while the slot is set.
  syncTask_.reset();
  scheduleSync(true);
}

void DesktopAppSession::reachabilityChanged(bool online) {
  // Set first, because the calls below test it and would do nothing while it was still false.
  online_ = online;
  if (online) {
    loadSettings();
    scheduleSync(false);
    refreshIfNeeded();
    return;
  }
  // Only the sync is cancelled; pet list and settings requests run on to their own end. The
  // cancelled coroutine returns without a word, so the reducer is told here, with a null id
  // because the id is known only inside that coroutine.
  cancel(syncTask_);
  if (snapshot_) dispatch(reducerEvent("sync_failed", {{"request_id", nullptr}}));
}

// Published values ------------------------------------------------------------

void DesktopAppSession::setSnapshot(std::optional<engine_bridge::DesktopSnapshot> snapshot) {
  // Stored before the signal, so a slot connected directly already reads the new snapshot.
  snapshot_ = std::move(snapshot);
  emit snapshotChanged();
}

void DesktopAppSession::setLoading(bool loading) {
  // The signal goes out even when the value stays the same, here as in setStale() and setFailed(),
  // so a listener cannot take it as proof of a change.
  loading_ = loading;
  emit loadingChanged();
}

void DesktopAppSession::setStale(bool stale) {
  stale_ = stale;
  emit staleChanged();
}

void DesktopAppSession::setFailed(bool failed) {
  failed_ = failed;
  emit failedChanged();
}

bool DesktopAppSession::isSelected(int64_t pet) const {
  return snapshot_ && snapshot_->selected_id && *snapshot_->selected_id == pet;
}

// With no pets to show there is nothing that could be out of date, so an empty list is not stale.
void DesktopAppSession::markStaleByPets() { setStale(snapshot_ && !snapshot_->pets.empty()); }

void DesktopAppSession::report(const DesktopActivity& activity) {
  if (onActivity) onActivity(activity);
}

uint64_t DesktopAppSession::millisecondsSince(Duration start) const {
  // A negative span is raised to zero before the unsigned cast, where -5 ms would become
  // 18446744073709551611.
  const Duration elapsed = std::max(Duration::zero(), uptime_.now() - start);
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
}

}  // namespace session
