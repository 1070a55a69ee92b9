// The works endpoints of the signed-in account and the files its works
// show. Creations and posts come from <world>/works.json; the service never
// changes them, so any request thread may call every member.
//
// works.json:
//   {"accounts": [{"id": 1001,
//                  "creations": [{"id": "c1", "type": 1, ...}],
//                  "posts": [{"id": "p1", "content": {...}, ...}],
//                  "generated": {"creations": 400, "posts": 300}}]}
// Records are served exactly as written, with "{origin}" at the start of
// any string replaced by the service's origin; each needs a unique string
// "id", and a creation an integer "type". "generated" adds that many more
// plain records, older than the written ones, for long lists. Files named
// as "{origin}/files/works/<name>" must exist in <world>/works/.
//
// Endpoints (authenticated POST):
// - profile/creations/list {"type": 0 to 2, "cursor": text, "limit": 20}:
//   newest first; type 0 lists every creation, 1 and 2 those of that type;
//   {"items", "has_more", "next_cursor"} ("" on the last page).
// - posts/mine/list {"cursor": text, "limit": 20}: newest first;
//   {"items", "continuation": {"has_more", "next_cursor"}}.
// - posts/get {"post_id": text}: {"post": {...}}; an unknown id is HTTP 404
//   with the business code 40400.
// A malformed body is HTTP 400 naming the key; a cursor this service did
// not issue for that list is HTTP 400 with the business code 40000.
//
// Files: GET /files/works/<name> answers the whole file (200) or, with a
// Range header, the asked bytes (206).
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace local_service {

struct ApiRequest;
struct Reply;
struct World;

class Works {
 public:
  static constexpr int64_t kLimit = 20;
  static constexpr const char* kFilePrefix = "/files/works/";

  // Reads <world>/works.json (none: no works). Throws ConfigurationError
  // naming the file and the JSON path.
  explicit Works(const World& world);

  // The answer of `path` for `account`, or none when `path` is not one of
  // the three endpoints.
  std::optional<Reply> answer(const std::string& path, int64_t account, const nlohmann::json& body,
                              const std::string& origin) const;
  // The answer of a GET under kFilePrefix, or none for another path.
  std::optional<Reply> file(const ApiRequest& request) const;

 private:
  struct Lists {
    std::vector<nlohmann::json> creations;
    std::vector<nlohmann::json> posts;
  };

  Reply creations(int64_t account, const nlohmann::json& body, const std::string& origin) const;
  Reply posts(int64_t account, const nlohmann::json& body, const std::string& origin) const;
  Reply post(int64_t account, const nlohmann::json& body, const std::string& origin) const;
  const Lists& listsOf(int64_t account) const;

  std::filesystem::path folder_;
  std::map<int64_t, Lists> accounts_;
};

// The records of a generated list, newest first, older than any time in
// the default world; for tests and large worlds.
std::vector<nlohmann::json> generatedCreations(int64_t count);
std::vector<nlohmann::json> generatedPosts(int64_t count);

// Writes <world>/works.json giving `account` that many generated creations
// and posts (replacing the file whole). Their files, in <world>/works/,
// come from kelbo-works-media. Throws std::runtime_error when it cannot.
void writeGeneratedWorks(const std::filesystem::path& world, int64_t account, int64_t creations,
                         int64_t posts);

}  // namespace local_service
