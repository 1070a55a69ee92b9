// The analytics counterparts of the values the account and the software
// update report: one to one, each the case of the same raw text. Of the
// update's phases only those the analytics know have one; the others are
// not reported.
//
// Plain functions; any thread.
#pragma once

#include <optional>

#include "account/account_records.h"
#include "analytics-core/analytics_event.h"
#include "update/update_state.h"

namespace analytics {

AnalyticsEvent::Provider eventValue(account::LoginProvider provider);
AnalyticsEvent::Outcome eventValue(account::LoginOutcome outcome);
AnalyticsEvent::Stage eventValue(account::LoginStage stage);
AnalyticsEvent::UpdateAction eventValue(update::UpdateAction action);
std::optional<AnalyticsEvent::UpdatePhase> eventValue(update::UpdatePhase phase);
AnalyticsEvent::UpdateError eventValue(update::UpdateFailure failure);

}  // namespace analytics
