#include "file_serving.h"

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>

namespace local_service {

std::string contentTypeOf(const std::filesystem::path& file) {
  std::string extension = file.extension().string();
  for (auto& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (extension == ".png") return "image/png";
  if (extension == ".jpg" || extension == ".jpeg") return "image/jpeg";
  if (extension == ".gif") return "image/gif";
  if (extension == ".json") return "application/json";
  if (extension == ".mp4") return "video/mp4";
  return "application/octet-stream";
}

void FileShelf::put(const std::string& urlPath, const std::filesystem::path& file) {
  std::lock_guard lock(mutex_);
  files_[urlPath] = file;
}

void FileShelf::putFolder(const std::string& urlPrefix, const std::filesystem::path& folder) {
  std::lock_guard lock(mutex_);
  folders_[urlPrefix] = folder;
}

std::optional<std::filesystem::path> FileShelf::find(const std::string& urlPath) const {
  std::lock_guard lock(mutex_);
  if (const auto found = files_.find(urlPath); found != files_.end()) return found->second;
  for (const auto& [prefix, folder] : folders_) {
    if (!urlPath.starts_with(prefix)) continue;
    // A plain name only: nothing outside the folder is reachable.
    const std::string name = urlPath.substr(prefix.size());
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos)
      continue;
    std::error_code error;
    if (std::filesystem::is_regular_file(folder / name, error)) return folder / name;
  }
  return std::nullopt;
}

namespace {

// A strong validator of the bytes (FNV-1a, 64 bits), quoted.
std::string entityTag(const std::string& body) {
  uint64_t hash = 14695981039346656037ull;
  for (const unsigned char c : body) hash = (hash ^ c) * 1099511628211ull;
  char text[24];
  std::snprintf(text, sizeof text, "\"%016llx\"", static_cast<unsigned long long>(hash));
  return text;
}

}  // namespace

std::optional<Reply> pictureAnswer(const ApiRequest& request, const std::filesystem::path& file,
                                   std::string& body) {
  if (!contentTypeOf(file).starts_with("image/") || request.headers.contains("range")) {
    return std::nullopt;
  }
  const std::string tag = entityTag(body);
  std::vector<std::pair<std::string, std::string>> headers = {
      {"Content-Type", contentTypeOf(file)},
      {"Cache-Control", "public, max-age=3600"},
      {"ETag", tag}};
  const auto asked = request.headers.find("if-none-match");
  if (asked != request.headers.end() && asked->second == tag) return Reply{304, headers, {}};
  return Reply{200, std::move(headers), std::move(body)};
}

std::optional<Reply> FileShelf::answer(const ApiRequest& request) const {
  if (request.method != "GET") return std::nullopt;
  const auto file = find(request.path);
  if (!file) return std::nullopt;
  std::ifstream in(*file, std::ios::binary);
  std::string body((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (!in.good() && !in.eof()) return Reply{500, {}, errorEnvelope(500, "cannot read file")};
  if (auto picture = pictureAnswer(request, *file, body)) return picture;
  // With a Range header the server cuts the asked bytes out of the whole
  // body and names them in Content-Range, so players can seek.
  const int status = request.headers.contains("range") ? 206 : 200;
  return Reply{status,
               {{"Content-Type", "application/octet-stream"}, {"Accept-Ranges", "bytes"}},
               std::move(body)};
}

}  // namespace local_service
