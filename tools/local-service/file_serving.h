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

// The media type of a served file, by its extension in any case.
std::string contentTypeOf(const std::filesystem::path& file);

// Pictures go out as a picture host sends them: their media type, an hour
// of freshness and a validator, and 304 for a copy that is still current.
// None for other files and for range requests. May move `body` out.
std::optional<Reply> pictureAnswer(const ApiRequest& request, const std::filesystem::path& file,
                                   std::string& body);

class FileShelf {
 public:
  // Serves `file` (read at each request) under `urlPath`, replacing what
  // was there.
  void put(const std::string& urlPath, const std::filesystem::path& file);
  // Serves each regular file of `folder` under `urlPrefix` + its name,
  // looked up at each request, so files written after the start are served
  // too (an update published while the service runs).
  void putFolder(const std::string& urlPrefix, const std::filesystem::path& folder);
  // The answer for a GET of a shelved path; none for any other request.
  std::optional<Reply> answer(const ApiRequest& request) const;

 private:
  std::optional<std::filesystem::path> find(const std::string& urlPath) const;

  mutable std::mutex mutex_;
  std::map<std::string, std::filesystem::path> files_;
  std::map<std::string, std::filesystem::path> folders_;
};

}  // namespace local_service
