/*
 * Compares a volume's free bytes with the margin to keep, reading them through one process-wide
 * atomic function pointer that starts at the statvfs query.
 */
#include "local-content/space.h"

#include <sys/statvfs.h>

#include <atomic>
#include <cerrno>

namespace local_content::space {
namespace {

std::atomic<Query> current_query{&system_available};

}  // namespace

Result<uint64_t> system_available(const std::filesystem::path& path) {
  struct statvfs st {};
  if (::statvfs(path.c_str(), &st) != 0) return support::fail(Error::os(errno));
  return static_cast<uint64_t>(st.f_bavail) * static_cast<uint64_t>(st.f_frsize);
}

Result<uint64_t> available(const std::filesystem::path& path) {
  return current_query.load(std::memory_order_acquire)(path);
}

Result<bool> leaves_floor(const std::filesystem::path& path, uint64_t needed) {
  KELBO_ASSIGN_OR_RETURN(uint64_t free, available(path));
  // Clamped at zero because unsigned subtraction wraps: 5 free and 10 needed would otherwise give
  // a huge remainder and pass the floor.
  const uint64_t left = free > needed ? free - needed : 0;
  return left >= kFloor;
}

Query replace_query(Query query) {
  return current_query.exchange(query, std::memory_order_acq_rel);
}

}  // namespace local_content::space
