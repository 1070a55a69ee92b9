/*
 * Checks the events from two sides: the exact JSON each constructor produces, and whether the
 * engine accepts that JSON. Both checks run over the rows of payloadCases(), so one added row is
 * tested for its shape and against the engine. The remaining tests cover the conversion between
 * enumerations and raw texts in both directions, texts that must not convert, and the sign of pet
 * ids. Expected texts are written out by hand and not taken from the tables under test, so a
 * shifted table entry shows up as a failure.
 */
#include "analytics-core/analytics_event.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "analytics-core/test_context.h"
#include "engine-bridge-core/foundation_contract.h"

namespace analytics {
namespace {

using Event = AnalyticsEvent;
using platform::json::Json;

// The name only labels failures. The event has no default constructor, so each row must build it
// through a named constructor. The expected payload is kept as JSON text and parsed when compared.
struct PayloadCase {
  std::string name;
  Event event;
  std::string expected;
};

// One row per case, in declaration order, each with values the engine
// accepts.
std::vector<PayloadCase> payloadCases() {
  // The 26 rows cover 23 kinds: updateAction, updateResult and request have two each, one with
  // their optional values absent and one with them present, to show that absent ones leave no key.
  // The companionStart id is 2^53 + 1, the first whole number a double cannot hold, so an id that
  // passed through a double would end in 2 instead of 3. A new kind needs a row here to be covered
  // by the two tests below.
  return {
      {"screen", Event::screen(Event::Screen::accountSetup),
       R"({"event":"screen_view","screen_name":"account_setup"})"},
      {"pause", Event::pause(true), R"({"event":"desktop_playback_toggle","is_paused":true})"},
      {"visibility", Event::visibility(false),
       R"({"event":"desktop_visibility_toggle","is_visible":false})"},
      {"passThrough", Event::passThrough(true),
       R"({"event":"desktop_pointer_toggle","is_enabled":true})"},
      {"size", Event::size(320), R"({"event":"desktop_size_change","size_points":320})"},
      {"dock", Event::dock(true), R"({"event":"desktop_dock_toggle","is_enabled":true})"},
      {"language", Event::language("manual", "zh-cn"),
       R"({"event":"settings_language_change","selection_mode":"manual","selected_locale":"zh-cn"})"},
      {"loginClick", Event::loginClick(Event::Provider::apple),
       R"({"event":"desktop_login_click","login_provider":"apple"})"},
      {"login",
       Event::login(Event::Provider::google, Event::Outcome::noAccount,
                    Event::Stage::waitingForBrowser, 1500),
       R"({"event":"desktop_login_result","login_provider":"google","login_outcome":"no_account",
           "login_stage":"waiting_for_browser","duration_ms":1500})"},
      {"store", Event::store(Event::Store::googlePlay),
       R"({"event":"desktop_store_click","store":"google_play"})"},
      {"petSelect", Event::petSelect(42), R"({"event":"desktop_pet_select","character_id":"42"})"},
      {"petsLoaded", Event::petsLoaded(false, 3, 250),
       R"({"event":"desktop_pets_load_result","result_type":"failure","pet_count":3,
           "duration_ms":250})"},
      {"companionStart", Event::companionStart(9007199254740993),
       R"({"event":"desktop_companion_start_requested","character_id":"9007199254740993"})"},
      {"companionResult", Event::companionResult(5, true, 1200),
       R"({"event":"desktop_companion_start_result","character_id":"5","result_type":"success",
           "duration_ms":1200})"},
      {"companionStop", Event::companionStop(5),
       R"({"event":"desktop_companion_stop","character_id":"5"})"},
      {"companionDuration",
       Event::companionDuration(7, "6B1E0C54-2D7A-4F8E-9A3B-5C6D7E8F9012", 3, 300000,
                                Event::Mode::dock),
       R"({"event":"desktop_companion_duration","character_id":"7",
           "companion_session_id":"6B1E0C54-2D7A-4F8E-9A3B-5C6D7E8F9012","segment_index":3,
           "active_duration_ms":300000,"display_mode":"dock"})"},
      {"updateActionWithoutBuild", Event::updateAction(Event::UpdateAction::check, std::nullopt),
       R"({"event":"desktop_update_action","update_action":"check"})"},
      {"updateActionWithBuild", Event::updateAction(Event::UpdateAction::restart, "142"),
       R"({"event":"desktop_update_action","update_action":"restart","target_build":"142"})"},
      {"updateResultFailed",
       Event::updateResult(Event::UpdatePhase::failed, "142", Event::UpdateError::network),
       R"({"event":"desktop_update_result","update_phase":"failed","target_build":"142",
           "error_reason":"network"})"},
      {"updateResultCurrent",
       Event::updateResult(Event::UpdatePhase::current, std::nullopt, std::nullopt),
       R"({"event":"desktop_update_result","update_phase":"current"})"},
      {"requestBare", Event::request({"network_error", "/api/v1/desktop/pets", "GET", 80, {}, {}}),
       R"({"event":"http_request_result","result":{"result_type":"network_error",
           "request_path":"/api/v1/desktop/pets","request_method":"GET","duration_ms":80}})"},
      {"requestFull",
       Event::request({"business_error", "/api/v1/desktop/auth/login", "POST", 310, 200, "64002"}),
       R"({"event":"http_request_result","result":{"result_type":"business_error",
           "request_path":"/api/v1/desktop/auth/login","request_method":"POST","duration_ms":310,
           "http_status":200,"business_error_code":"64002"}})"},
      {"sessionStart", Event::sessionStart(), R"({"event":"desktop_session_start"})"},
      {"sessionEnd", Event::sessionEnd(), R"({"event":"desktop_session_end"})"},
      {"playbackStart", Event::playbackStart(), R"({"event":"desktop_playback_requested"})"},
      {"logout", Event::logout(), R"({"event":"desktop_logout_complete"})"},
  };
}

// Compares whole payloads, so a surplus key fails as well as a missing or wrong one.
TEST(AnalyticsEvent, PayloadOfEveryCase) {
  for (const PayloadCase& row : payloadCases()) {
    // Expectations do not stop the loop, so several rows can fail in one run; the trace says which
    // row each message belongs to.
    SCOPED_TRACE(row.name);
    // Both sides are compared as JSON values, not as text, so the line breaks and indentation
    // inside the longer raw strings do not matter.
    EXPECT_EQ(Json(row.event.payload()), Json::parse(row.expected));
  }
}

// Guards the agreement with the engine, which the payload comparison alone cannot: a misspelled
// name or key could be wrong in both the constructor and its expected text. The values in the rows
// must therefore be ones the engine takes, not just any that fit the C++ types.
TEST(AnalyticsEvent, TheRealEngineRecordsEveryCaseInItsLane) {
  // One accepted context serves all rows. It is prepared outside the loop, so that a refusal
  // points at the event and not at its surroundings.
  const Json context = engine_bridge::FoundationContract::object(testing::acceptedContext());
  for (const PayloadCase& row : payloadCases()) {
    SCOPED_TRACE(row.name);
    // The id and time are fixed, so the rows differ only in their event. An exception thrown by
    // the call ends the whole test at that row, and later rows are then not tried.
    const platform::json::Dictionary record = engine_bridge::FoundationContract::call(
        platform::json::Dictionary{{"operation", "record"},
                                   {"event", row.event.payload()},
                                   {"context", context},
                                   {"event_id", "E1"},
                                   {"occurred_at_ms", 1700000000000}});
    // request is the one kind expected in the operational lane. Each other kind, session start and
    // end included, must come back as product.
    const bool operational = row.event.kind() == Event::Kind::request;
    EXPECT_EQ(record.at("lane"), operational ? "operational" : "product");
    // Ties the name table to the engine's answer: the name sent inside the payload has to return
    // unchanged.
    EXPECT_EQ(record.at("event_name"), row.event.name());
  }
}

// Every value's raw text, and back.
template <typename Enumeration>
void expectRawTexts(const std::vector<std::pair<Enumeration, std::string>>& table) {
  for (const auto& [value, text] : table) {
    SCOPED_TRACE(text);
    // The overload of rawValue follows from the type of the value. A table out of step with its
    // enumeration fails here.
    EXPECT_EQ(rawValue(value), text);
    // A missing text gives nullopt, which is unequal to any value. This also catches a text listed
    // twice in one table, since the search stops at the first match and the later enumerator would
    // come back as the earlier one.
    EXPECT_EQ(fromRaw<Enumeration>(text), value);
  }
}

// The template argument is spelled out in each call because the compiler cannot deduce it from
// nested braces. Nothing compares the number of pairs with the enumeration, so a new enumerator
// needs its pair added by hand.
TEST(AnalyticsEvent, NestedEnumerationsConvertByExactRawText) {
  using E = Event;
  expectRawTexts<E::Screen>({{E::Screen::login, "login"},
                             {E::Screen::home, "home"},
                             {E::Screen::works, "works"},
                             {E::Screen::settings, "settings"},
                             {E::Screen::account, "account"},
                             {E::Screen::accountSetup, "account_setup"}});
  expectRawTexts<E::Provider>({{E::Provider::apple, "apple"}, {E::Provider::google, "google"}});
  // The outcome's text is "canceled", while the update action further down has "cancel". The two
  // belong to different tables and do not convert into each other.
  expectRawTexts<E::Outcome>({{E::Outcome::success, "success"},
                              {E::Outcome::failure, "failure"},
                              {E::Outcome::canceled, "canceled"},
                              {E::Outcome::timeout, "timeout"},
                              {E::Outcome::noAccount, "no_account"}});
  expectRawTexts<E::Stage>({{E::Stage::starting, "starting"},
                            {E::Stage::exchanging, "exchanging"},
                            {E::Stage::committing, "committing"},
                            {E::Stage::waitingForBrowser, "waiting_for_browser"}});
  expectRawTexts<E::Store>(
      {{E::Store::appStore, "app_store"}, {E::Store::googlePlay, "google_play"}});
  expectRawTexts<E::Mode>({{E::Mode::desktop, "desktop"}, {E::Mode::dock, "dock"}});
  expectRawTexts<E::UpdateAction>({{E::UpdateAction::check, "check"},
                                   {E::UpdateAction::download, "download"},
                                   {E::UpdateAction::cancel, "cancel"},
                                   {E::UpdateAction::restart, "restart"}});
  expectRawTexts<E::UpdatePhase>({{E::UpdatePhase::available, "available"},
                                  {E::UpdatePhase::preparing, "preparing"},
                                  {E::UpdatePhase::ready, "ready"},
                                  {E::UpdatePhase::current, "current"},
                                  {E::UpdatePhase::failed, "failed"},
                                  {E::UpdatePhase::installed, "installed"}});
  expectRawTexts<E::UpdateError>({{E::UpdateError::network, "network"},
                                  {E::UpdateError::verification, "verification"},
                                  {E::UpdateError::storage, "storage"},
                                  {E::UpdateError::installation, "installation"},
                                  {E::UpdateError::configuration, "configuration"},
                                  {E::UpdateError::access, "access"}});
}

// Callers convert by text from other enumerations, so a near match has to give nothing instead of
// a guess.
TEST(AnalyticsEvent, NearMissesGiveNoValue) {
  // The C++ spelling of an enumerator is not its raw text when it has several words: "no_account"
  // would match, "noAccount" does not.
  EXPECT_EQ(fromRaw<Event::Outcome>("noAccount"), std::nullopt);
  EXPECT_EQ(fromRaw<Event::Screen>("accountSetup"), std::nullopt);
  // The trailing space is part of the comparison; nothing is trimmed.
  EXPECT_EQ(fromRaw<Event::Stage>("waiting_for_browser "), std::nullopt);
  // Letter case counts as well: only "app_store" converts.
  EXPECT_EQ(fromRaw<Event::Store>("App_Store"), std::nullopt);
  // A plausible phase without an enumerator gives no value, so callers must handle that result.
  EXPECT_EQ(fromRaw<Event::UpdatePhase>("idle"), std::nullopt);
  EXPECT_EQ(fromRaw<Event::UpdateError>(""), std::nullopt);
}

TEST(AnalyticsEvent, NegativePetIdKeepsItsSign) {
  // The expected value is the text "-5", not the number, so this checks both the sign and the
  // type. Only the payload is examined; the engine is not asked about a negative id.
  EXPECT_EQ(Json(Event::petSelect(-5).payload()).at("character_id"), "-5");
}

}  // namespace
}  // namespace analytics
