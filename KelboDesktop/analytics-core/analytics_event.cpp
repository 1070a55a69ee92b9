/*
 * Turns typed arguments into a kind plus a finished JSON dictionary. The named constructors
 * convert enumerations, pet ids and success flags to text at once, so payload() only has to copy
 * the stored parameters and add the event name. Names and enumeration texts come from arrays
 * indexed by an enumerator's numeric value, so the order of the enumerations in the header must
 * match the order here. fromRaw searches the same arrays for the way back. The tables are constant
 * and an event holds all its own state, so calls share nothing that changes.
 */
#include "analytics-core/analytics_event.h"

#include <array>
#include <utility>

namespace analytics {

namespace {

using platform::json::Dictionary;
using platform::json::Json;

// Declared without a body on purpose: an enumeration that has no specialization below fails to
// compile in textOf or fromRaw instead of failing at run time.
template <typename Enumeration>
struct RawTexts;

// In this and the following tables, position is the link to the enumeration: the text at index n
// belongs to the enumerator with value n. Inserting or reordering an enumerator needs the same
// change here. Too many texts for the stated size do not compile, but too few leave empty entries
// at the end without an error.
template <>
struct RawTexts<AnalyticsEvent::Screen> {
  static constexpr std::array<std::string_view, 6> texts{"login",    "home",    "works",
                                                         "settings", "account", "account_setup"};
};
template <>
struct RawTexts<AnalyticsEvent::Provider> {
  static constexpr std::array<std::string_view, 2> texts{"apple", "google"};
};
template <>
struct RawTexts<AnalyticsEvent::Outcome> {
  static constexpr std::array<std::string_view, 5> texts{"success", "failure", "canceled",
                                                         "timeout", "no_account"};
};
template <>
struct RawTexts<AnalyticsEvent::Stage> {
  // waitingForBrowser is the last enumerator, value 3, so its text stands last although a browser
  // wait may not be the last step of a login.
  static constexpr std::array<std::string_view, 4> texts{"starting", "exchanging", "committing",
                                                         "waiting_for_browser"};
};
template <>
struct RawTexts<AnalyticsEvent::Store> {
  static constexpr std::array<std::string_view, 2> texts{"app_store", "google_play"};
};
template <>
struct RawTexts<AnalyticsEvent::Mode> {
  static constexpr std::array<std::string_view, 2> texts{"desktop", "dock"};
};
template <>
struct RawTexts<AnalyticsEvent::UpdateAction> {
  static constexpr std::array<std::string_view, 4> texts{"check", "download", "cancel", "restart"};
};
template <>
struct RawTexts<AnalyticsEvent::UpdatePhase> {
  static constexpr std::array<std::string_view, 6> texts{"available", "preparing", "ready",
                                                         "current",   "failed",    "installed"};
};
template <>
struct RawTexts<AnalyticsEvent::UpdateError> {
  static constexpr std::array<std::string_view, 6> texts{"network",      "verification",  "storage",
                                                         "installation", "configuration", "access"};
};

template <typename Enumeration>
std::string_view textOf(Enumeration value) {
  // Screen::accountSetup has value 5 and gives "account_setup". at() throws std::out_of_range for
  // a value cast from outside the enumeration, where operator[] would be undefined. The returned
  // view refers to a string literal, so it stays valid for the life of the program.
  return RawTexts<Enumeration>::texts.at(static_cast<size_t>(value));
}

template <typename Enumeration>
Json raw(Enumeration value) {
  // The view is copied into a std::string, so the JSON value owns its text.
  return Json(std::string(textOf(value)));
}

// Indexed by Kind, so the order must follow that enumeration: passThrough has value 3 and gives
// "desktop_pointer_toggle", playbackStart has value 21 and gives "desktop_playback_requested". The
// names often differ from the enumerators, so a shifted entry is hard to see by eye.
constexpr std::array<std::string_view, 23> kNames{
    "screen_view",
    "desktop_playback_toggle",
    "desktop_visibility_toggle",
    "desktop_pointer_toggle",
    "desktop_size_change",
    "desktop_dock_toggle",
    "settings_language_change",
    "desktop_login_click",
    "desktop_login_result",
    "desktop_store_click",
    "desktop_pet_select",
    "desktop_pets_load_result",
    "desktop_companion_start_requested",
    "desktop_companion_start_result",
    "desktop_companion_stop",
    "desktop_companion_duration",
    "desktop_update_action",
    "desktop_update_result",
    "http_request_result",
    "desktop_session_start",
    "desktop_session_end",
    "desktop_playback_requested",
    "desktop_logout_complete",
};

// Pet ids travel as decimal text, keeping a minus sign.
Json petId(int64_t character) { return Json(std::to_string(character)); }

// Used where the caller knows only success or failure. request() does not use it, because its
// result already carries an outcome text with more values.
Json resultType(bool success) { return Json(success ? "success" : "failure"); }

void setOptional(Dictionary& parameters, const char* key, const std::optional<std::string>& text) {
  // No text means no key at all, not a null value. A present but empty text is still written.
  if (text) parameters[key] = *text;
}

}  // namespace

AnalyticsEvent AnalyticsEvent::screen(Screen screen) {
  // The private constructor is reached from static members such as this one, so a kind cannot be
  // paired from outside with parameters of another kind.
  return {Kind::screen, {{"screen_name", raw(screen)}}};
}
AnalyticsEvent AnalyticsEvent::pause(bool isPaused) {
  return {Kind::pause, {{"is_paused", isPaused}}};
}
AnalyticsEvent AnalyticsEvent::visibility(bool isVisible) {
  return {Kind::visibility, {{"is_visible", isVisible}}};
}
AnalyticsEvent AnalyticsEvent::passThrough(bool isEnabled) {
  return {Kind::passThrough, {{"is_enabled", isEnabled}}};
}
AnalyticsEvent AnalyticsEvent::size(int64_t points) {
  // Stays a JSON number, unlike the pet ids, which become text.
  return {Kind::size, {{"size_points", points}}};
}
AnalyticsEvent AnalyticsEvent::dock(bool isEnabled) {
  return {Kind::dock, {{"is_enabled", isEnabled}}};
}
AnalyticsEvent AnalyticsEvent::language(std::string mode, std::string locale) {
  return {Kind::language,
          {{"selection_mode", std::move(mode)}, {"selected_locale", std::move(locale)}}};
}
AnalyticsEvent AnalyticsEvent::loginClick(Provider provider) {
  return {Kind::loginClick, {{"login_provider", raw(provider)}}};
}
AnalyticsEvent AnalyticsEvent::login(Provider provider, Outcome outcome, Stage stage,
                                     uint64_t durationMS) {
  return {Kind::login,
          {{"login_provider", raw(provider)},
           {"login_outcome", raw(outcome)},
           {"login_stage", raw(stage)},
           {"duration_ms", durationMS}}};
}
AnalyticsEvent AnalyticsEvent::store(Store store) { return {Kind::store, {{"store", raw(store)}}}; }
AnalyticsEvent AnalyticsEvent::petSelect(int64_t character) {
  // Text keeps each digit of a 64-bit id, even for a reader that holds JSON numbers as doubles:
  // 9007199254740993, which is 2^53 + 1, would become 9007199254740992 there.
  return {Kind::petSelect, {{"character_id", petId(character)}}};
}
AnalyticsEvent AnalyticsEvent::petsLoaded(bool success, int64_t count, uint64_t durationMS) {
  // The count is reported as given, on failure too; nothing here forces it to zero.
  return {
      Kind::petsLoaded,
      {{"result_type", resultType(success)}, {"pet_count", count}, {"duration_ms", durationMS}}};
}
AnalyticsEvent AnalyticsEvent::companionStart(int64_t character) {
  return {Kind::companionStart, {{"character_id", petId(character)}}};
}
AnalyticsEvent AnalyticsEvent::companionResult(int64_t character, bool success,
                                               uint64_t durationMS) {
  return {Kind::companionResult,
          {{"character_id", petId(character)},
           {"result_type", resultType(success)},
           {"duration_ms", durationMS}}};
}
AnalyticsEvent AnalyticsEvent::companionStop(int64_t character) {
  return {Kind::companionStop, {{"character_id", petId(character)}}};
}
AnalyticsEvent AnalyticsEvent::companionDuration(int64_t character, std::string session,
                                                 uint32_t segment, uint64_t durationMS, Mode mode) {
  // The time goes under "active_duration_ms", not the "duration_ms" of the other timed events. The
  // segment index and the session id are passed on unchanged, so numbering the segments is up to
  // the caller.
  return {Kind::companionDuration,
          {{"character_id", petId(character)},
           {"companion_session_id", std::move(session)},
           {"segment_index", segment},
           {"active_duration_ms", durationMS},
           {"display_mode", raw(mode)}}};
}
AnalyticsEvent AnalyticsEvent::updateAction(UpdateAction action, std::optional<std::string> build) {
  // Built step by step because an initializer list cannot leave out a key for an absent build.
  Dictionary parameters{{"update_action", raw(action)}};
  setOptional(parameters, "target_build", build);
  return {Kind::updateAction, std::move(parameters)};
}
AnalyticsEvent AnalyticsEvent::updateResult(UpdatePhase phase, std::optional<std::string> build,
                                            std::optional<UpdateError> error) {
  Dictionary parameters{{"update_phase", raw(phase)}};
  setOptional(parameters, "target_build", build);
  // The reason is written whenever one is given, whatever the phase. Passing an error only with a
  // fitting phase is the caller's part.
  if (error) parameters["error_reason"] = raw(*error);
  return {Kind::updateResult, std::move(parameters)};
}
AnalyticsEvent AnalyticsEvent::request(const account::HTTPRequestResult& result) {
  // The fields are collected in an object of their own and stored under the single key "result",
  // so this payload is nested where the others are flat.
  Dictionary object{{"result_type", result.outcome},
                    {"request_path", result.route},
                    {"request_method", result.method},
                    {"duration_ms", result.durationMS}};
  // A request that got no HTTP answer has no status, and the key is then left out instead of
  // carrying a placeholder such as 0.
  if (result.status) object["http_status"] = *result.status;
  setOptional(object, "business_error_code", result.businessCode);
  return {Kind::request, {{"result", std::move(object)}}};
}
AnalyticsEvent AnalyticsEvent::sessionStart() { return {Kind::sessionStart, {}}; }
AnalyticsEvent AnalyticsEvent::sessionEnd() { return {Kind::sessionEnd, {}}; }
AnalyticsEvent AnalyticsEvent::playbackStart() { return {Kind::playbackStart, {}}; }
AnalyticsEvent AnalyticsEvent::logout() { return {Kind::logout, {}}; }

Dictionary AnalyticsEvent::payload() const {
  // Works on a copy, so the event stays unchanged and payload() can be called again with the same
  // result.
  Dictionary payload = parameters_;
  // Set last, so the name would replace a parameter stored under "event". No named constructor
  // uses that key, and a new one must not.
  payload["event"] = std::string(name());
  return payload;
}

// Throws std::out_of_range for a value past the last name, as textOf does.
std::string_view AnalyticsEvent::nameOf(Kind kind) { return kNames.at(static_cast<size_t>(kind)); }

// One overload for each enumeration, so callers need no template argument and textOf with its
// tables can stay private to this source.
std::string_view rawValue(AnalyticsEvent::Screen value) { return textOf(value); }
std::string_view rawValue(AnalyticsEvent::Provider value) { return textOf(value); }
std::string_view rawValue(AnalyticsEvent::Outcome value) { return textOf(value); }
std::string_view rawValue(AnalyticsEvent::Stage value) { return textOf(value); }
std::string_view rawValue(AnalyticsEvent::Store value) { return textOf(value); }
std::string_view rawValue(AnalyticsEvent::Mode value) { return textOf(value); }
std::string_view rawValue(AnalyticsEvent::UpdateAction value) { return textOf(value); }
std::string_view rawValue(AnalyticsEvent::UpdatePhase value) { return textOf(value); }
std::string_view rawValue(AnalyticsEvent::UpdateError value) { return textOf(value); }

template <typename Enumeration>
std::optional<Enumeration> fromRaw(std::string_view text) {
  const auto& texts = RawTexts<Enumeration>::texts;
  for (size_t index = 0; index < texts.size(); ++index) {
    // Exact, case-sensitive comparison, and the first match wins, so texts within one table must
    // differ. "google" matches at index 1 and gives Provider::google.
    if (texts[index] == text) return static_cast<Enumeration>(index);
  }
  return std::nullopt;
}

// The template body is visible only here, so other sources can link only to the instantiations
// listed below. The enumeration is deduced from the return type. A new nested enumeration needs
// its table, a rawValue overload and a line here.
template std::optional<AnalyticsEvent::Screen> fromRaw(std::string_view);
template std::optional<AnalyticsEvent::Provider> fromRaw(std::string_view);
template std::optional<AnalyticsEvent::Outcome> fromRaw(std::string_view);
template std::optional<AnalyticsEvent::Stage> fromRaw(std::string_view);
template std::optional<AnalyticsEvent::Store> fromRaw(std::string_view);
template std::optional<AnalyticsEvent::Mode> fromRaw(std::string_view);
template std::optional<AnalyticsEvent::UpdateAction> fromRaw(std::string_view);
template std::optional<AnalyticsEvent::UpdatePhase> fromRaw(std::string_view);
template std::optional<AnalyticsEvent::UpdateError> fromRaw(std::string_view);

}  // namespace analytics
