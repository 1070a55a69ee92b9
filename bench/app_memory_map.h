// Where a running program's memory lives, read from outside through
// /proc/<pid>/smaps, mapping by mapping, and its threads by name from
// /proc/<pid>/task/*/comm. Mappings of files go by the library they map
// (the OpenGL driver, Qt, FFmpeg and its codecs, SQLite, the program
// itself); anonymous mappings by their shape: glibc's thread stacks sit
// right above a guard mapping without access, its secondary malloc arenas
// start on a 64 MiB boundary, the main arena is [heap]. What is left of
// the anonymous memory is large allocations mapped one by one (decoded
// frames, the driver's textures and colour buffers, Qt's images).
#pragma once

#include <dirent.h>

#include <cstdint>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace app_bench {

struct MemoryShare {
  double resident = 0;      // MiB
  double proportional = 0;  // MiB
  int mappings = 0;
};

// The kinds in the order a report lists them.
inline const std::vector<std::string>& memoryKinds() {
  static const std::vector<std::string> kinds = {
      "OpenGL driver libraries (Mesa, LLVM)",
      "Qt libraries",
      "FFmpeg and codec libraries",
      "SQLite and the engine",
      "the program's own code",
      "other libraries and files",
      "shared with the X server (SysV, memfd)",
      "thread stacks",
      "malloc main arena ([heap])",
      "malloc thread arenas",
      "large anonymous blocks (frames, textures)",
      "other (vdso, vvar, ...)",
  };
  return kinds;
}

namespace memory_map_detail {

inline bool contains(const std::string& text, const char* part) {
  return text.find(part) != std::string::npos;
}

inline std::string kindOfFile(const std::string& path, const std::string& program) {
  if (contains(path, "/dri/") || contains(path, "libgallium") || contains(path, "libLLVM") ||
      contains(path, "libGL") || contains(path, "libEGL") || contains(path, "libglapi") ||
      contains(path, "libOpenGL") || contains(path, "libdrm"))
    return memoryKinds()[0];
  if (contains(path, "libQt6")) return memoryKinds()[1];
  if (contains(path, "libav") || contains(path, "libsw") || contains(path, "libpostproc") ||
      contains(path, "libdav1d") || contains(path, "libvpx") || contains(path, "libx26") ||
      contains(path, "libaom") || contains(path, "libopus") || contains(path, "libvorbis"))
    return memoryKinds()[2];
  if (contains(path, "libsqlite") || contains(path, "libkelbo")) return memoryKinds()[3];
  if (path == program) return memoryKinds()[4];
  if (contains(path, "SYSV") || contains(path, "memfd:") || path.rfind("/dev/shm", 0) == 0)
    return memoryKinds()[6];
  if (path.empty() || path[0] != '/') return memoryKinds()[11];
  return memoryKinds()[5];
}

struct Mapping {
  uint64_t start = 0;
  uint64_t end = 0;
  std::string permissions;
  std::string path;
  double residentKiB = 0;
  double proportionalKiB = 0;
};

inline std::vector<Mapping> readMappings(int pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/smaps");
  std::vector<Mapping> mappings;
  for (std::string line; std::getline(file, line);) {
    std::istringstream fields(line);
    std::string first;
    fields >> first;
    const size_t dash = first.find('-');
    if (dash != std::string::npos && first.back() != ':') {
      Mapping mapping;
      mapping.start = std::stoull(first.substr(0, dash), nullptr, 16);
      mapping.end = std::stoull(first.substr(dash + 1), nullptr, 16);
      std::string offset, device, inode;
      fields >> mapping.permissions >> offset >> device >> inode;
      std::getline(fields >> std::ws, mapping.path);
      mappings.push_back(mapping);
    } else if (!mappings.empty() && first == "Rss:") {
      fields >> mappings.back().residentKiB;
    } else if (!mappings.empty() && first == "Pss:") {
      fields >> mappings.back().proportionalKiB;
    }
  }
  return mappings;
}

constexpr uint64_t kArenaAlignment = 64ull << 20;

inline std::string kindOf(const std::vector<Mapping>& mappings, size_t index,
                          const std::string& program) {
  const Mapping& mapping = mappings[index];
  if (mapping.path == "[heap]") return memoryKinds()[8];
  if (mapping.path == "[stack]") return memoryKinds()[7];
  if (!mapping.path.empty()) return kindOfFile(mapping.path, program);
  const bool guarded = index > 0 && mappings[index - 1].end == mapping.start &&
                       mappings[index - 1].permissions.rfind("---", 0) == 0 &&
                       mappings[index - 1].path.empty();
  if (guarded && mapping.start % kArenaAlignment != 0) return memoryKinds()[7];
  if (mapping.start % kArenaAlignment == 0 && mapping.permissions.rfind("rw", 0) == 0)
    return memoryKinds()[9];
  return memoryKinds()[10];
}

}  // namespace memory_map_detail

// Resident and proportional memory of `pid` by kind; `program` is the path
// of its executable.
inline std::map<std::string, MemoryShare> memoryByKind(int pid, const std::string& program) {
  using namespace memory_map_detail;
  const std::vector<Mapping> mappings = readMappings(pid);
  std::map<std::string, MemoryShare> shares;
  for (size_t i = 0; i < mappings.size(); ++i) {
    MemoryShare& share = shares[kindOf(mappings, i, program)];
    share.resident += mappings[i].residentKiB / 1024;
    share.proportional += mappings[i].proportionalKiB / 1024;
    ++share.mappings;
  }
  return shares;
}

// Resident and proportional memory of each file `pid` maps whose kind is
// `kind`, by path.
inline std::map<std::string, MemoryShare> memoryOfFiles(int pid, const std::string& program,
                                                        const std::string& kind) {
  using namespace memory_map_detail;
  const std::vector<Mapping> mappings = readMappings(pid);
  std::map<std::string, MemoryShare> files;
  for (size_t i = 0; i < mappings.size(); ++i) {
    if (mappings[i].path.empty() || kindOf(mappings, i, program) != kind) continue;
    MemoryShare& share = files[mappings[i].path];
    share.resident += mappings[i].residentKiB / 1024;
    share.proportional += mappings[i].proportionalKiB / 1024;
    ++share.mappings;
  }
  return files;
}

// The number of threads of `pid` by name, digits dropped so that numbered
// workers count together ("llvmpipe-3" counts as "llvmpipe-"), and the
// program's own name, which unnamed threads inherit and the driver's disk
// cache thread starts with, given as "<program>" so that two programs'
// threads compare.
inline std::map<std::string, int> threadsByName(int pid) {
  std::map<std::string, int> names;
  const std::string folder = "/proc/" + std::to_string(pid) + "/task";
  std::string program;
  std::getline(std::ifstream("/proc/" + std::to_string(pid) + "/comm"), program);
  // A thread name holds 15 characters; the cache thread's keeps 7 of them.
  const std::string cachePrefix = program.substr(0, 7) + ":";
  DIR* tasks = opendir(folder.c_str());
  if (!tasks) return names;
  while (const dirent* entry = readdir(tasks)) {
    if (entry->d_name[0] == '.') continue;
    std::ifstream file(folder + "/" + entry->d_name + "/comm");
    std::string name;
    std::getline(file, name);
    if (!program.empty() && name == program) name = "<program>";
    if (!program.empty() && name.rfind(cachePrefix, 0) == 0)
      name = "<program>" + name.substr(cachePrefix.size() - 1);
    std::string kept;
    for (const char c : name)
      if (c < '0' || c > '9') kept += c;
    ++names[kept];
  }
  closedir(tasks);
  return names;
}

}  // namespace app_bench
