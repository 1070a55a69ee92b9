// The script file of the program: scripted steps per path, read once at
// start. Format (every key but "path" optional, unknown keys refused):
//   {"steps": [
//     {"path": "/api/v1/desktop/pets/list", "kind": "reply", "status": 500,
//      "headers": {"Retry-After": "1"}, "body": "text"},
//     {"path": "/api/v1/desktop/settings/get", "kind": "success", "data": {}},
//     {"path": "/x", "kind": "businessError", "code": "64001", "message": "m"},
//     {"path": "/x", "kind": "redirect", "status": 302, "location": "https://…"},
//     {"path": "/x", "kind": "expiredToken"}, {"path": "/x", "kind": "drop"},
//     {"path": "/x", "kind": "pass", "delayMs": 200, "chunked": true,
//      "trickleMs": 10, "chunkSize": 64, "announcedLength": 10,
//      "truncateAfter": 5}]}
// "kind" is "reply" when absent. The delivery keys (delayMs, chunked,
// trickleMs, chunkSize, announcedLength, truncateAfter) go with every kind
// but "drop", which takes only delayMs. A gate needs the library.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "local_service.h"

namespace local_service {

struct ScriptedStep {
  std::string path;
  Step step;
};

// Throws ConfigurationError naming the file and the JSON path.
std::vector<ScriptedStep> loadScript(const std::filesystem::path& file);

}  // namespace local_service
