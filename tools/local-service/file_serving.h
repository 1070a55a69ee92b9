// Files the service hands out under paths of their own, for clients that
// download: tests and the companion world put a file on the shelf under a
// URL path, and a GET of that path answers the file's bytes with their real
// length, or with a Range header the asked bytes (206). Hostile answers
// (lying lengths, cuts, redirects, stalls) are scripted per path with the
// service's steps. Any thread.
#pragma once

#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "desktop_api.h"

namespace local_service {

class FileShelf {
 public:
  // Serves `file` (read at each request) under `urlPath`, replacing what
  // was there.
  void put(const std::string& urlPath, const std::filesystem::path& file);
  // The answer for a GET of a shelved path; none for any other request.
  std::optional<Reply> answer(const ApiRequest& request) const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::filesystem::path> files_;
};

}  // namespace local_service
