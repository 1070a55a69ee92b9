// The per-pet factory the workspace builds its instances with: for each pet
// a new planner engine, network observer and system-activity observer, a
// preparation session over the shared content client and repository (in
// the content environment of the build's channel), and the instance over
// that session with the shared clip-preparation permits and the analytics
// sink. The composition and the tests use this same factory. The shared
// services must outlive every instance it makes. GUI thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "analytics/companion_usage.h"
#include "app-base/app_configuration.h"
#include "app-base/launch_options.h"
#include "companions/companion_instance.h"
#include "companions/saved_preferences.h"
#include "content/companion_content_provider.h"
#include "content/companion_resource_provider.h"
#include "engine-bridge-core/engine_api.h"
#include "platform/async-core/clock.h"
#include "platform/async/async_permit_pool.h"
#include "preparation/connectivity_observer.h"
#include "preparation/state_ahead.h"

namespace platform::system_events {
class SystemEvents;
}

namespace companions {

struct CompanionFactoryServices {
  std::shared_ptr<content::CompanionContentProvider> api;
  std::shared_ptr<content::CompanionResourceProvider> resources;
  // One pool of 2 shared by every pet.
  std::shared_ptr<platform::async::AsyncPermitPool> preparationPool;
  std::optional<app_base::LaunchOptions> options;
  app_base::AppConfiguration configuration;
  // Where the pets' usage events go (the infrastructure's track()).
  analytics::CompanionUsage::Emit track;

  // The program's values by default; tests replace some.
  // The preparation sessions' clock: the continuous clock when none.
  platform::async::AlarmClock* clock = nullptr;
  const engine_bridge::EngineApi* engine = &engine_bridge::realEngine();
  // The system notifications the activity observers watch: the
  // process-wide ones when none.
  platform::system_events::SystemEvents* systemEvents = nullptr;
  // Makes each pet's network observer: a NetworkConnectivity when unset.
  std::function<std::unique_ptr<preparation::ConnectivityObserver>()> connectivity;
  CompanionInstance::Environment instance;
  // The first states asked while an account's desktop loads, if any.
  std::shared_ptr<preparation::StateAhead> ahead = nullptr;
};

using CompanionFactory =
    std::function<std::unique_ptr<CompanionInstance>(int64_t id, const SavedPreferences& saved)>;

CompanionFactory makeCompanionFactory(CompanionFactoryServices services);

}  // namespace companions
