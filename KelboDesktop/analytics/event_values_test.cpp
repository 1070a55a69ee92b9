/*
 * Checks each eventValue overload against a table written out by hand, and checks the table's own
 * pairs by their raw text. Both expectCounterparts and the phase test first compare the table's
 * size with the enum's list of raw values, then go row by row. A case added to a source enum
 * therefore fails here until a row says how it is reported.
 */
#include "analytics/event_values.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace analytics {
namespace {

using Event = AnalyticsEvent;

// Every case of `Domain` in the table, each reported as the analytics case
// of the same raw text.
template <typename Domain, typename Reported>
void expectCounterparts(const std::vector<std::pair<Domain, Reported>>& table) {
  // Stops a table that has fallen behind its enum, for instance two rows once LoginProvider has a
  // third case. ASSERT_EQ returns from this helper only, so the caller's remaining tables are
  // still checked.
  ASSERT_EQ(table.size(), app_base::RawValues<Domain>::values.size());
  for (const auto& [value, reported] : table) {
    const std::string_view raw = app_base::rawValue(value);
    EXPECT_EQ(eventValue(value), reported) << raw;
    // Catches a wrong pairing made in both the table and the switch: if both turned canceled into
    // timeout, the check above would pass but the texts would differ.
    EXPECT_EQ(rawValue(reported), raw);
  }
}

TEST(EventValues, AccountValuesAreReportedOneToOne) {
  // The two types are spelled out because the compiler can't deduce them from nested braces.
  expectCounterparts<account::LoginProvider, Event::Provider>({
      {account::LoginProvider::apple, Event::Provider::apple},
      {account::LoginProvider::google, Event::Provider::google},
  });
  expectCounterparts<account::LoginOutcome, Event::Outcome>({
      {account::LoginOutcome::success, Event::Outcome::success},
      {account::LoginOutcome::failure, Event::Outcome::failure},
      {account::LoginOutcome::canceled, Event::Outcome::canceled},
      {account::LoginOutcome::timeout, Event::Outcome::timeout},
      {account::LoginOutcome::noAccount, Event::Outcome::noAccount},
  });
  expectCounterparts<account::LoginStage, Event::Stage>({
      {account::LoginStage::starting, Event::Stage::starting},
      {account::LoginStage::exchanging, Event::Stage::exchanging},
      {account::LoginStage::committing, Event::Stage::committing},
      {account::LoginStage::waitingForBrowser, Event::Stage::waitingForBrowser},
  });
}

TEST(EventValues, UpdateActionsAndFailuresAreReportedOneToOne) {
  expectCounterparts<update::UpdateAction, Event::UpdateAction>({
      {update::UpdateAction::check, Event::UpdateAction::check},
      {update::UpdateAction::download, Event::UpdateAction::download},
      {update::UpdateAction::cancel, Event::UpdateAction::cancel},
      {update::UpdateAction::restart, Event::UpdateAction::restart},
  });
  expectCounterparts<update::UpdateFailure, Event::UpdateError>({
      {update::UpdateFailure::network, Event::UpdateError::network},
      {update::UpdateFailure::verification, Event::UpdateError::verification},
      {update::UpdateFailure::storage, Event::UpdateError::storage},
      {update::UpdateFailure::installation, Event::UpdateError::installation},
      {update::UpdateFailure::configuration, Event::UpdateError::configuration},
  });
}

// The phases on the way to a result are not reported.
TEST(EventValues, OnlyTheUpdatePhasesTheAnalyticsKnowAreReported) {
  using Phase = update::UpdatePhase;
  const std::vector<std::pair<Phase, std::optional<Event::UpdatePhase>>> table = {
      {Phase::disabled, std::nullopt},
      {Phase::idle, std::nullopt},
      {Phase::checking, std::nullopt},
      {Phase::available, Event::UpdatePhase::available},
      {Phase::downloading, std::nullopt},
      {Phase::preparing, Event::UpdatePhase::preparing},
      {Phase::ready, Event::UpdatePhase::ready},
      {Phase::restarting, std::nullopt},
      {Phase::current, Event::UpdatePhase::current},
      {Phase::failed, Event::UpdatePhase::failed},
  };
  // The switch sends an unknown phase to nullopt without complaint, so this size check is what
  // makes a new phase show up.
  ASSERT_EQ(table.size(), app_base::RawValues<Phase>::values.size());
  for (const auto& [phase, reported] : table) {
    const std::string_view raw = app_base::rawValue(phase);
    EXPECT_EQ(eventValue(phase), reported) << raw;
    // A row with nullopt has no analytics case to compare, and dereferencing the empty optional
    // would be undefined.
    if (reported) EXPECT_EQ(rawValue(*reported), raw);
  }
}

}  // namespace
}  // namespace analytics
