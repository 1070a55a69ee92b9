/*
 * Builds the process-wide table on first use from EngineApi's default entries.
 */
#include "engine-bridge-core/engine_api.h"

namespace engine_bridge {

const EngineApi& realEngine() {
  static const EngineApi api;
  return api;
}

}  // namespace engine_bridge
