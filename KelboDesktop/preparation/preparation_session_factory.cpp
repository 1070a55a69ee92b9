/*
 * Binds each new session to the shared services, with one fresh planner used by both the session
 * and its preparation flow.
 */
#include "preparation/preparation_session_factory.h"

#include "preparation/preparation_flow.h"

namespace preparation {

// Development falls to "test" too. A session treats a state whose content_environment differs from
// this string as invalidResponse.
std::string PreparationSessionFactory::environment(app_base::AppConfiguration::Channel channel) {
  return channel == app_base::AppConfiguration::Channel::production ? "production" : "test";
}

std::unique_ptr<RemoteCompanionSession> PreparationSessionFactory::make(
    std::unique_ptr<preparation::ConnectivityObserver> connectivity,
    std::unique_ptr<preparation::CompanionActivityObserver> activity, QObject* parent) const {
  auto planner = std::make_shared<engine_bridge::CoreCompanionEngine>(*shared_.engine);
  // Filled by position; planner is copied, not moved, because the flow below takes it too.
  RemoteCompanionSession::Collaborators collaborators{
      shared_.api,
      shared_.resources,
      planner,
      std::move(connectivity),
      environment(shared_.channel),
      std::move(activity),
      shared_.clock,
      preparationFlow({shared_.api, shared_.resources, planner, shared_.clock}),
      shared_.ahead,
      shared_.room};
  return std::make_unique<RemoteCompanionSession>(std::move(collaborators), parent);
}

}  // namespace preparation
