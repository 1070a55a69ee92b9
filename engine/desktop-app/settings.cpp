/*
 * Holds the user's preferences and brings local edits and remote settings together. An edit goes
 * into both the local values and the pending patch; begin moves the pending patch into a single
 * in-flight submission, which complete, failed or rejected then ends. Remote settings must have
 * arrived before begin hands anything out, and they overwrite local values only while no edit is
 * waiting or under way. The rest reads and writes these records as JSON.
 */
#include "desktop-app/settings.h"

#include "client-foundation/context.h"
#include "desktop-app/fields.h"

namespace desktop_app::settings {

namespace {

using json::Record;
using json::Value;

// The readers below fetch fields by their position in these key lists, so a list and its reader
// must change together.
constexpr std::string_view kPreferenceKeys[] = {"selected_character_id", "language", "size_points"};
constexpr std::string_view kRemoteKeys[] = {"preferences", "selected_character_valid"};
constexpr std::string_view kSubmissionKeys[] = {"request_id", "patch"};
constexpr std::string_view kSyncKeys[] = {"remote", "local", "pending", "in_flight", "loaded"};

constexpr json::RecordShape kPreferences{"Preferences", kPreferenceKeys};
constexpr json::RecordShape kRemote{"RemoteSettings", kRemoteKeys};
constexpr json::RecordShape kSubmission{"Submission", kSubmissionKeys};
constexpr json::RecordShape kSync{"SyncState", kSyncKeys};

// Both bounds are allowed sizes: 180 and 480 pass, 179 and 481 do not.
constexpr uint16_t kMinSize = 180;
constexpr uint16_t kMaxSize = 480;

}  // namespace

json::Result<Preferences> Preferences::read(const Value& value) {
  KELBO_ASSIGN_OR_RETURN(Record r, Record::open(value, kPreferences));
  Preferences patch;
  KELBO_ASSIGN_OR_RETURN(patch.selected_character_id, fields::optional(r, 0, json::read_i64));
  KELBO_ASSIGN_OR_RETURN(patch.language, fields::optional(r, 1, json::read_string));
  KELBO_ASSIGN_OR_RETURN(patch.size_points, fields::optional(r, 2, json::read_u16));
  return patch;
}

// Absent fields are left out instead of written as null, so an empty patch becomes an empty
// object.
void Preferences::write(json::Writer& out) const {
  out.begin_object();
  if (language) out.key("language").string(*language);
  if (selected_character_id) out.key("selected_character_id").integer(*selected_character_id);
  if (size_points) out.key("size_points").unsigned_integer(*size_points);
  out.end_object();
}

// An absent field is valid. An id of 0 passes because it means "no pet", and "system" is accepted
// without asking for a supported locale.
bool Preferences::valid() const {
  if (selected_character_id && *selected_character_id < 0) return false;
  if (size_points && (*size_points < kMinSize || *size_points > kMaxSize)) return false;
  if (language && *language != "system" && !client_foundation::context::locale_supported(*language))
    return false;
  return true;
}

bool Preferences::empty() const { return !selected_character_id && !language && !size_points; }

// Fields present in other win and absent ones leave the current value alone, so merging can
// replace a value but not clear it.
void Preferences::merge(const Preferences& other) {
  if (other.selected_character_id) selected_character_id = other.selected_character_id;
  if (other.language) language = other.language;
  if (other.size_points) size_points = other.size_points;
}

json::Result<RemoteSettings> RemoteSettings::read(const Value& value) {
  KELBO_ASSIGN_OR_RETURN(Record r, Record::open(value, kRemote));
  RemoteSettings settings;
  KELBO_ASSIGN_OR_RETURN(settings.preferences, fields::required(r, 0, Preferences::read));
  KELBO_ASSIGN_OR_RETURN(settings.selected_character_valid,
                         fields::defaulted(r, 1, false, json::read_bool));
  return settings;
}

void RemoteSettings::write(json::Writer& out) const {
  out.begin_object().key("preferences");
  preferences.write(out);
  out.key("selected_character_valid").boolean(selected_character_valid).end_object();
}

json::Result<Submission> Submission::read(const Value& value) {
  KELBO_ASSIGN_OR_RETURN(Record r, Record::open(value, kSubmission));
  Submission submission;
  KELBO_ASSIGN_OR_RETURN(submission.request_id, fields::required(r, 0, json::read_string));
  KELBO_ASSIGN_OR_RETURN(submission.patch, fields::required(r, 1, Preferences::read));
  return submission;
}

void Submission::write(json::Writer& out) const {
  out.begin_object().key("patch");
  patch.write(out);
  out.key("request_id").string(request_id).end_object();
}

SyncState::SyncState(RemoteSettings remote, Preferences local, Preferences pending,
                     std::optional<Submission> in_flight, bool loaded)
    : remote_(std::move(remote)),
      local_(std::move(local)),
      pending_(std::move(pending)),
      in_flight_(std::move(in_flight)),
      loaded_(loaded) {}

json::Result<SyncState> SyncState::read(const Value& value) {
  KELBO_ASSIGN_OR_RETURN(Record r, Record::open(value, kSync));
  KELBO_ASSIGN_OR_RETURN(auto remote, fields::required(r, 0, RemoteSettings::read));
  KELBO_ASSIGN_OR_RETURN(auto local, fields::required(r, 1, Preferences::read));
  KELBO_ASSIGN_OR_RETURN(auto pending, fields::required(r, 2, Preferences::read));
  KELBO_ASSIGN_OR_RETURN(auto in_flight, fields::optional(r, 3, Submission::read));
  KELBO_ASSIGN_OR_RETURN(bool loaded, fields::required(r, 4, json::read_bool));
  return SyncState(std::move(remote), std::move(local), std::move(pending), std::move(in_flight),
                   loaded);
}

void SyncState::write(json::Writer& out) const {
  out.begin_object().key("in_flight");
  fields::write_or_null(out, in_flight_);
  out.key("loaded").boolean(loaded_).key("local");
  local_.write(out);
  out.key("pending");
  pending_.write(out);
  out.key("remote");
  remote_.write(out);
  out.end_object();
}

// The patch is checked before either merge, so local and pending change together or not at all.
// Two edits of the size, 200 and then 300, leave a single pending value of 300.
Result<void> SyncState::edit(const Preferences& patch) {
  if (patch.empty() || !patch.valid()) return support::fail(Error::InvalidPreferences);
  local_.merge(patch);
  pending_.merge(patch);
  return {};
}

Result<bool> SyncState::remote(const RemoteSettings& settings) {
  if (!settings.preferences.valid()) return support::fail(Error::InvalidPreferences);
  loaded_ = true;
  // Local values are newer while an edit waits or is in flight, so adopting the remote ones would
  // undo what the user just chose. The remote copy is stored either way.
  bool adopted = !in_flight_ && pending_.empty();
  if (adopted) local_.merge(settings.preferences);
  remote_ = settings;
  return adopted;
}

Result<std::optional<Submission>> SyncState::begin(std::string_view request_id) {
  // With nothing to send this is an empty success, returned before the id is looked at; a bad
  // request id is an error only when a submission would start.
  if (!loaded_ || pending_.empty() || in_flight_) return std::optional<Submission>();
  if (request_id.empty() || request_id.size() > kMaxRequestId)
    return support::fail(Error::InvalidRequestId);
  // The exchange leaves pending empty, so edits made during the request gather separately for the
  // next submission.
  in_flight_ = Submission{std::string(request_id), std::exchange(pending_, {})};
  return std::optional<Submission>(*in_flight_);
}

Result<void> SyncState::complete(std::string_view request_id, const RemoteSettings& settings) {
  // An answer to a request that is no longer in flight is ignored.
  if (!in_flight_ || in_flight_->request_id != request_id) return {};
  // Invalid settings return before the reset, so the submission stays in flight and its patch is
  // not lost.
  if (!settings.preferences.valid()) return support::fail(Error::InvalidPreferences);
  // Only the remote copy is replaced; local keeps any edits made since the submission began.
  remote_ = settings;
  in_flight_.reset();
  return {};
}

void SyncState::failed(std::optional<std::string_view> request_id) {
  // Without an id, whatever is in flight counts as failed; with one, only the matching submission
  // does.
  if (!in_flight_ || (request_id && in_flight_->request_id != *request_id)) return;
  Preferences restored = std::move(in_flight_->patch);
  in_flight_.reset();
  // The order lets newer edits win. If size 200 and a language were sent and size 300 was set
  // meanwhile, the restored patch holds size 300 and that language.
  restored.merge(pending_);
  pending_ = std::move(restored);
}

void SyncState::rejected(std::string_view request_id) {
  if (!in_flight_ || in_flight_->request_id != request_id) return;
  failed(request_id);
  // Unlike a plain failure, this blocks begin until remote settings arrive again; the restored
  // patch waits in pending until then.
  loaded_ = false;
}

Result<void> SyncState::resume() {
  if (!local_.valid() || !pending_.valid() || (in_flight_ && !in_flight_->patch.valid()))
    return support::fail(Error::InvalidPreferences);
  // No answer can be matched to a submission from an earlier run, so its patch returns to pending.
  // It comes after the checks, so a refused state is left unchanged.
  failed(std::nullopt);
  // Saved settings do not count as loaded, so nothing is uploaded before fresh remote settings
  // have arrived.
  loaded_ = false;
  return {};
}

}  // namespace desktop_app::settings
