/*
 * Turns one set of shared services into a closure that builds a pet per call. The services and the
 * session factory are made once and held by shared pointer, so every call and every copy of the
 * closure works on the same ones. Each call joins a network observer and an activity observer in a
 * session, then hands that session to the instance.
 */
#include "companions/companion_factory.h"

#include <utility>

#include "companions/companion_system_activity.h"
#include "companions/network_connectivity.h"
#include "platform/async/system_clocks.h"
#include "platform/system-events/system_events.h"
#include "preparation/preparation_session_factory.h"

namespace companions {

CompanionFactory makeCompanionFactory(CompanionFactoryServices services) {
  auto shared = std::make_shared<CompanionFactoryServices>(std::move(services));
  auto sessions = std::make_shared<preparation::PreparationSessionFactory>(
      preparation::PreparationSessionFactory::Shared{
          shared->api, shared->resources,
          shared->clock ? shared->clock : &platform::async::continuousClock(),
          shared->configuration.channel, shared->engine, shared->ahead});
  return [shared, sessions](int64_t id, const SavedPreferences& saved) {
    // Also decides the online value below: when a replacement makes the observer, the machine's
    // real network is not asked and the session keeps the value it was made with.
    const bool watched = !shared->connectivity;
    std::unique_ptr<preparation::ConnectivityObserver> network =
        watched ? std::make_unique<NetworkConnectivity>() : shared->connectivity();
    auto activity = std::make_unique<CompanionSystemActivity>(
        shared->systemEvents ? *shared->systemEvents
                             : platform::system_events::SystemEvents::shared());
    std::shared_ptr<preparation::RemoteCompanionSession> session =
        sessions->make(std::move(network), std::move(activity));
    // A pet started without network restores its content from the library
    // at once instead of asking a service it cannot reach.
    if (watched) session->online = NetworkConnectivity::reachableNow();
    return std::make_unique<CompanionInstance>(id, saved, shared->options, std::move(session),
                                               shared->preparationPool, shared->track,
                                               shared->instance);
  };
}

}  // namespace companions
