/*
 * Reads the resource under a size cap, parses it, checks its shape and moves its objects out. Each
 * check comes before the work it bounds: the size before the parse, and the shape and count before
 * anything is moved.
 */
#include "content/bundled_content_identities.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <system_error>

#include "engine-bridge-core/api_error.h"

namespace content::BundledContentIdentities {

namespace {

using engine_bridge::APIError;
using platform::json::Json;

[[noreturn]] void throwErrno(const std::string& what) {
  throw std::system_error(errno, std::generic_category(), what);
}

// The file's bytes, at most `limit` + 1 of them, so that an oversized file
// is known without reading it whole.
std::string readAtMost(const std::string& path, size_t limit) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throwErrno(path);
  // The extra byte is the signal: a file of 16,385 bytes or more fills the buffer and load refuses
  // it, while one of exactly 16,384 leaves a byte unfilled and passes.
  std::string bytes(limit + 1, '\0');
  size_t filled = 0;
  while (filled < bytes.size()) {
    const ssize_t got = ::read(fd, bytes.data() + filled, bytes.size() - filled);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      // close may overwrite errno, which throwErrno reads.
      const int error = errno;
      ::close(fd);
      errno = error;
      throwErrno(path);
    }
    if (got == 0) break;
    filled += static_cast<size_t>(got);
  }
  ::close(fd);
  bytes.resize(filled);
  return bytes;
}

}  // namespace

std::vector<platform::json::Dictionary> load(
    const platform::resources::ResourceFolder& resourceFolder) {
  const auto path = resourceFolder.resource("ContentIdentities.json");
  if (!path) throw APIError(APIError::Kind::invalidResponse);
  const std::string bytes = readAtMost(path->string(), kMaxBytes);
  if (bytes.size() > kMaxBytes) throw APIError(APIError::Kind::invalidResponse);
  Json document = platform::json::parseContainer(bytes);
  // all_of is true for no elements, so "[]" loads as no identities rather than failing.
  const bool allObjects =
      document.is_array() && std::all_of(document.begin(), document.end(),
                                         [](const Json& element) { return element.is_object(); });
  if (!allObjects) throw APIError(APIError::Kind::invalidResponse);
  if (document.size() > kMaxIdentities) throw APIError(APIError::Kind::invalidResponse);
  std::vector<platform::json::Dictionary> identities;
  identities.reserve(document.size());
  // The elements are not const, so each dictionary is moved out of the document; the check above
  // makes each get_ref match its element's type.
  for (Json& element : document) {
    identities.push_back(std::move(element.get_ref<platform::json::Dictionary&>()));
  }
  return identities;
}

}  // namespace content::BundledContentIdentities
