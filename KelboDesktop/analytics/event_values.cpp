/*
 * Translates the enum values that logins and software updates report into the enums an
 * AnalyticsEvent carries. The overloads of eventValue share one name, so the argument's type picks
 * the mapping; they keep no state and don't call each other. Login values, update actions and
 * update failures yield a counterpart, with a fixed fallback for a value outside the listed cases.
 * An update phase may instead yield nullopt, which the caller must check before using the result.
 */
#include "analytics/event_values.h"

namespace analytics {

AnalyticsEvent::Provider eventValue(account::LoginProvider provider) {
  switch (provider) {
    case account::LoginProvider::apple:
      return AnalyticsEvent::Provider::apple;
    case account::LoginProvider::google:
      return AnalyticsEvent::Provider::google;
  }
  // Reached only when the argument matches no case, such as an integer cast to the enum. Without
  // this return such a value would run off the end of the function, which is undefined behaviour.
  return AnalyticsEvent::Provider::apple;
}

AnalyticsEvent::Outcome eventValue(account::LoginOutcome outcome) {
  switch (outcome) {
    case account::LoginOutcome::success:
      return AnalyticsEvent::Outcome::success;
    case account::LoginOutcome::failure:
      return AnalyticsEvent::Outcome::failure;
    case account::LoginOutcome::canceled:
      return AnalyticsEvent::Outcome::canceled;
    case account::LoginOutcome::timeout:
      return AnalyticsEvent::Outcome::timeout;
    case account::LoginOutcome::noAccount:
      return AnalyticsEvent::Outcome::noAccount;
  }
  // An outcome outside the cases counts as a failure, so it can't add to the successes.
  return AnalyticsEvent::Outcome::failure;
}

AnalyticsEvent::Stage eventValue(account::LoginStage stage) {
  switch (stage) {
    case account::LoginStage::starting:
      return AnalyticsEvent::Stage::starting;
    case account::LoginStage::exchanging:
      return AnalyticsEvent::Stage::exchanging;
    case account::LoginStage::committing:
      return AnalyticsEvent::Stage::committing;
    case account::LoginStage::waitingForBrowser:
      return AnalyticsEvent::Stage::waitingForBrowser;
  }
  return AnalyticsEvent::Stage::starting;
}

AnalyticsEvent::UpdateAction eventValue(update::UpdateAction action) {
  switch (action) {
    case update::UpdateAction::check:
      return AnalyticsEvent::UpdateAction::check;
    case update::UpdateAction::download:
      return AnalyticsEvent::UpdateAction::download;
    case update::UpdateAction::cancel:
      return AnalyticsEvent::UpdateAction::cancel;
    case update::UpdateAction::restart:
      return AnalyticsEvent::UpdateAction::restart;
  }
  return AnalyticsEvent::UpdateAction::check;
}

// Only the phases the analytics know; the others send nothing.
std::optional<AnalyticsEvent::UpdatePhase> eventValue(update::UpdatePhase phase) {
  switch (phase) {
    case update::UpdatePhase::available:
      return AnalyticsEvent::UpdatePhase::available;
    case update::UpdatePhase::preparing:
      return AnalyticsEvent::UpdatePhase::preparing;
    case update::UpdatePhase::ready:
      return AnalyticsEvent::UpdatePhase::ready;
    case update::UpdatePhase::current:
      return AnalyticsEvent::UpdatePhase::current;
    case update::UpdatePhase::failed:
      return AnalyticsEvent::UpdatePhase::failed;
    // Takes disabled, idle, checking, downloading and restarting. It would also take a phase added
    // later, and it keeps a compiler's missing-case warning quiet, so a new phase goes unreported
    // until it gets a case here.
    default:
      return std::nullopt;
  }
}

AnalyticsEvent::UpdateError eventValue(update::UpdateFailure failure) {
  switch (failure) {
    case update::UpdateFailure::network:
      return AnalyticsEvent::UpdateError::network;
    case update::UpdateFailure::verification:
      return AnalyticsEvent::UpdateError::verification;
    case update::UpdateFailure::storage:
      return AnalyticsEvent::UpdateError::storage;
    case update::UpdateFailure::installation:
      return AnalyticsEvent::UpdateError::installation;
    case update::UpdateFailure::configuration:
      return AnalyticsEvent::UpdateError::configuration;
  }
  return AnalyticsEvent::UpdateError::installation;
}

}  // namespace analytics
