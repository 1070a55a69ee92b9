/*
 * Checks hash texts and relative paths, and resolves such a path to a file below a root.
 * relative() judges the text alone, through segments(); contained() calls it before joining, then
 * resolves links and tests where the result lies. Both stages are needed, because a well-formed
 * path can still name a link that leads out of the root.
 */
#include "local-content/model.h"

#include <algorithm>
#include <system_error>

#include "support/sha256.h"

namespace local_content::model {

namespace fs = std::filesystem;

Result<void> hash(std::string_view text) {
  if (support::sha256::is_hash_text(text)) return {};
  return support::fail(Error("Invalid SHA-256"));
}

Result<std::string> relative(std::string_view path) {
  const auto unsafe = [] { return support::fail(Error("Unsafe relative path")); };
  if (path.empty() || path.find_first_of("\\:") != std::string_view::npos) return unsafe();
  if (path.front() == '/') return unsafe();
  const std::vector<std::string_view> parts = segments(path);
  // Only a first "." survives segments(); "./a" is refused, "a/./b" is not.
  if (!parts.empty() && parts.front() == ".") return unsafe();
  if (std::ranges::find(parts, "..") != parts.end()) return unsafe();
  return std::string(path);
}

std::vector<std::string_view> segments(std::string_view path) {
  std::vector<std::string_view> parts;
  // Cleared after the first piece even if that piece is empty, so ".//a" gives "." and "a", while
  // the dot in "a/./b" is dropped.
  bool first = true;
  while (true) {
    const size_t slash = path.find('/');
    const std::string_view part = path.substr(0, slash);
    if (!part.empty() && (part != "." || first)) parts.push_back(part);
    first = false;
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return parts;
}

namespace {

// True when `path` equals `root` or lies below it, compared by components so
// that /data/root2 is not inside /data/root.
bool within(const fs::path& root, const fs::path& path) {
  // With both ends given, a path shorter than the root stops the walk early, leaves root_end short
  // of the end and counts as outside.
  auto [root_end, path_end] = std::mismatch(root.begin(), root.end(), path.begin(), path.end());
  return root_end == root.end();
}

}  // namespace

Result<fs::path> contained(const fs::path& root, std::string_view path) {
  std::error_code ec;
  const fs::path canonical_root = fs::canonical(root, ec);
  if (ec) return support::fail(Error::os(ec.value()));
  KELBO_ASSIGN_OR_RETURN(const std::string safe, relative(path));
  const fs::path resolved = fs::canonical(canonical_root / safe, ec);
  if (ec) return support::fail(Error::os(ec.value()));
  // An error from is_regular_file() yields false, so it is refused here too.
  if (!within(canonical_root, resolved) || !fs::is_regular_file(resolved, ec)) {
    return support::fail(Error("Resource escapes root"));
  }
  return resolved;
}

}  // namespace local_content::model
