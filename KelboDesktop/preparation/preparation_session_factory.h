// Makes the preparation session of each running pet, bound to what all pets
// share: one content API client, one resource repository (with its
// downloader), the clock the waits sleep on and the list of pets waiting
// for room on the library's volume. Each pet gets a planner of its own, so
// the pets' planner calls run in parallel, and the flow bound to the shared
// services and that planner. The workspace keeps one factory; the shared
// services and the clock must outlive every session it makes. GUI thread.
#pragma once

#include <memory>
#include <string>

#include "app-base/app_configuration.h"
#include "content/companion_content_provider.h"
#include "content/companion_resource_provider.h"
#include "engine-bridge-core/engine_api.h"
#include "platform/async-core/clock.h"
#include "preparation/companion_activity_observer.h"
#include "preparation/connectivity_observer.h"
#include "preparation/remote_companion_session.h"
#include "preparation/room_waits.h"

namespace preparation {

class PreparationSessionFactory {
 public:
  struct Shared {
    std::shared_ptr<content::CompanionContentProvider> api;
    std::shared_ptr<content::CompanionResourceProvider> resources;
    // continuousClock() in the program.
    platform::async::AlarmClock* clock = nullptr;
    app_base::AppConfiguration::Channel channel = app_base::AppConfiguration::Channel::production;
    // The engine the planners call; tests pass the engine seam.
    const engine_bridge::EngineApi* engine = &engine_bridge::realEngine();
    // The states asked while an account's desktop loads; none in tests
    // that do not ask ahead.
    std::shared_ptr<StateAhead> ahead = nullptr;
    // The pets of the library that wait for room on its volume.
    std::shared_ptr<RoomWaits> room = std::make_shared<RoomWaits>();
  };

  explicit PreparationSessionFactory(Shared shared) : shared_(std::move(shared)) {}

  // The content environment a channel's pets are prepared in.
  static std::string environment(app_base::AppConfiguration::Channel channel);

  std::unique_ptr<RemoteCompanionSession> make(
      std::unique_ptr<preparation::ConnectivityObserver> connectivity,
      std::unique_ptr<preparation::CompanionActivityObserver> activity,
      QObject* parent = nullptr) const;

 private:
  Shared shared_;
};

}  // namespace preparation
