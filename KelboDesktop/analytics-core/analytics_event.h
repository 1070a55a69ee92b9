// The closed set of 23 things the application reports about itself, each
// with its typed parameters. payload() gives the object the engine's
// "record" operation expects under "event": the engine event name under
// "event" and the parameters under their snake_case keys. The engine, not
// this type, decides whether an event is acceptable.
//
// The nested enumerations are the parameters' value sets; several mirror
// other subsystems' enumerations, which callers convert by raw text
// (fromRaw gives none for a text without a counterpart).
//
// A plain value made by one named constructor per case; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/json/decoding.h"
#include "request-records/http_request_result.h"

namespace analytics {

class AnalyticsEvent {
 public:
  enum class Screen { login, home, works, settings, account, accountSetup };
  enum class Provider { apple, google };
  enum class Outcome { success, failure, canceled, timeout, noAccount };
  enum class Stage { starting, exchanging, committing, waitingForBrowser };
  enum class Store { appStore, googlePlay };
  enum class Mode { desktop, dock };
  enum class UpdateAction { check, download, cancel, restart };
  enum class UpdatePhase { available, preparing, ready, current, failed, installed };
  enum class UpdateError { network, verification, storage, installation, configuration, access };

  // The cases in declaration order.
  enum class Kind {
    screen,
    pause,
    visibility,
    passThrough,
    size,
    dock,
    language,
    loginClick,
    login,
    store,
    petSelect,
    petsLoaded,
    companionStart,
    companionResult,
    companionStop,
    companionDuration,
    updateAction,
    updateResult,
    request,
    sessionStart,
    sessionEnd,
    playbackStart,
    logout,
  };

  static AnalyticsEvent screen(Screen screen);
  static AnalyticsEvent pause(bool isPaused);
  static AnalyticsEvent visibility(bool isVisible);
  static AnalyticsEvent passThrough(bool isEnabled);
  // The new pet size in whole points.
  static AnalyticsEvent size(int64_t points);
  static AnalyticsEvent dock(bool isEnabled);
  // `mode` "system" or "manual"; `locale` the effective language code.
  static AnalyticsEvent language(std::string mode, std::string locale);
  static AnalyticsEvent loginClick(Provider provider);
  static AnalyticsEvent login(Provider provider, Outcome outcome, Stage stage, uint64_t durationMS);
  static AnalyticsEvent store(Store store);
  static AnalyticsEvent petSelect(int64_t character);
  static AnalyticsEvent petsLoaded(bool success, int64_t count, uint64_t durationMS);
  static AnalyticsEvent companionStart(int64_t character);
  static AnalyticsEvent companionResult(int64_t character, bool success, uint64_t durationMS);
  static AnalyticsEvent companionStop(int64_t character);
  static AnalyticsEvent companionDuration(int64_t character, std::string session, uint32_t segment,
                                          uint64_t durationMS, Mode mode);
  static AnalyticsEvent updateAction(UpdateAction action, std::optional<std::string> build);
  static AnalyticsEvent updateResult(UpdatePhase phase, std::optional<std::string> build,
                                     std::optional<UpdateError> error);
  static AnalyticsEvent request(const account::HTTPRequestResult& result);
  static AnalyticsEvent sessionStart();
  static AnalyticsEvent sessionEnd();
  static AnalyticsEvent playbackStart();
  static AnalyticsEvent logout();

  Kind kind() const { return kind_; }
  // The engine's name of the event, such as "screen_view".
  std::string_view name() const { return nameOf(kind_); }
  // {"event": name, ...parameters}; absent optionals are left out.
  platform::json::Dictionary payload() const;
  // The parameters alone.
  const platform::json::Dictionary& parameters() const { return parameters_; }

  static std::string_view nameOf(Kind kind);

 private:
  AnalyticsEvent(Kind kind, platform::json::Dictionary parameters)
      : kind_(kind), parameters_(std::move(parameters)) {}

  Kind kind_;
  platform::json::Dictionary parameters_;
};

// Raw texts of the nested enumerations, and the value of a raw text by exact
// match (none for any other text).
std::string_view rawValue(AnalyticsEvent::Screen value);
std::string_view rawValue(AnalyticsEvent::Provider value);
std::string_view rawValue(AnalyticsEvent::Outcome value);
std::string_view rawValue(AnalyticsEvent::Stage value);
std::string_view rawValue(AnalyticsEvent::Store value);
std::string_view rawValue(AnalyticsEvent::Mode value);
std::string_view rawValue(AnalyticsEvent::UpdateAction value);
std::string_view rawValue(AnalyticsEvent::UpdatePhase value);
std::string_view rawValue(AnalyticsEvent::UpdateError value);

template <typename Enumeration>
std::optional<Enumeration> fromRaw(std::string_view text);

}  // namespace analytics
