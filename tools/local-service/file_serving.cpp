#include "file_serving.h"

#include <fstream>
#include <iterator>

namespace local_service {

void FileShelf::put(const std::string& urlPath, const std::filesystem::path& file) {
  std::lock_guard lock(mutex_);
  files_[urlPath] = file;
}

std::optional<Reply> FileShelf::answer(const ApiRequest& request) const {
  if (request.method != "GET") return std::nullopt;
  std::filesystem::path file;
  {
    std::lock_guard lock(mutex_);
    const auto found = files_.find(request.path);
    if (found == files_.end()) return std::nullopt;
    file = found->second;
  }
  std::ifstream in(file, std::ios::binary);
  std::string body((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (!in.good() && !in.eof()) return Reply{500, {}, errorEnvelope(500, "cannot read file")};
  // With a Range header the server cuts the asked bytes out of the whole
  // body and names them in Content-Range, so players can seek.
  const int status = request.headers.contains("range") ? 206 : 200;
  return Reply{status,
               {{"Content-Type", "application/octet-stream"}, {"Accept-Ranges", "bytes"}},
               std::move(body)};
}

}  // namespace local_service
