// The preparation flow: the one task per pet that turns a server state into
// a presented catalog. It shows current cached content at once, feeds the
// planner the catalog page by page, has the server prepare the clips the
// planner names, stages and installs them, presents the catalog once a safe
// start clip is ready, waits while the server is still working, and on
// every end releases its stage and its catalog holds.
//
// preparationFlow() binds the flow to the services a pet shares with the
// others (content API, repository) and to the pet's own planner and clock;
// the session launches the result for each server state it prepares. The
// flow runs on the GUI thread inside the session's task and reaches the
// session only through its weak pointer: once the session is gone the flow
// stops at its next check and still releases what it holds.
#pragma once

#include <memory>

#include "content/companion_content_provider.h"
#include "content/companion_resource_provider.h"
#include "engine-bridge/core_companion_engine.h"
#include "platform/async-core/clock.h"
#include "preparation/remote_companion_session.h"

namespace preparation {

struct PreparationServices {
  std::shared_ptr<content::CompanionContentProvider> api;
  std::shared_ptr<content::CompanionResourceProvider> resources;
  std::shared_ptr<engine_bridge::CoreCompanionEngine> engine;
  // The waits between passes sleep on it; it must outlive the flow.
  platform::async::AlarmClock* clock = nullptr;
};

// The flow as the session launches it.
RemoteCompanionSession::Flow preparationFlow(PreparationServices services);

}  // namespace preparation
