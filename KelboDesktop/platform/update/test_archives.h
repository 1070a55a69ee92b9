// Builds update archives entry by entry with libarchive's writer: packed
// installs for the publisher's tool and the benchmarks, and hostile ones
// (paths leaving the folder, links, devices, bombs) for tests. Header-only;
// any thread.
#pragma once

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <archive.h>
#include <archive_entry.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "platform/update/self_contained_install.h"

namespace platform::update::testing {

struct Entry {
  std::string name{};
  // AE_IFREG, AE_IFDIR, AE_IFLNK, AE_IFCHR, AE_IFIFO, AE_IFSOCK.
  unsigned type = AE_IFREG;
  unsigned mode = 0644;
  std::string content{};
  // The link target of a symbolic link, or of a hard link when `hardlink`.
  std::string target{};
  bool hardlink = false;
  // Zero bytes appended to `content`, for large entries.
  uint64_t zeros = 0;
};

enum class Compression { xz, gzip, zstd, none };

inline void writeArchive(const std::filesystem::path& file, const std::vector<Entry>& entries,
                         Compression compression = Compression::xz) {
  archive* writer = archive_write_new();
  archive_write_set_format_pax_restricted(writer);
  switch (compression) {
    case Compression::xz:
      archive_write_add_filter_xz(writer);
      archive_write_set_filter_option(writer, "xz", "compression-level", "1");
      break;
    case Compression::gzip:
      archive_write_add_filter_gzip(writer);
      break;
    case Compression::zstd:
      archive_write_add_filter_zstd(writer);
      break;
    case Compression::none:
      break;
  }
  if (archive_write_open_filename(writer, file.c_str()) != ARCHIVE_OK) {
    throw std::runtime_error(archive_error_string(writer));
  }
  const std::string zeros(1 << 16, '\0');
  for (const Entry& spec : entries) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, spec.name.c_str());
    archive_entry_set_filetype(entry, spec.hardlink ? AE_IFREG : spec.type);
    archive_entry_set_perm(entry, spec.mode);
    if (spec.hardlink) archive_entry_set_hardlink(entry, spec.target.c_str());
    if (spec.type == AE_IFLNK) archive_entry_set_symlink(entry, spec.target.c_str());
    if (spec.type == AE_IFCHR) archive_entry_set_rdev(entry, makedev(1, 3));
    const bool data = spec.type == AE_IFREG && !spec.hardlink;
    archive_entry_set_size(entry,
                           data ? static_cast<la_int64_t>(spec.content.size() + spec.zeros) : 0);
    archive_write_header(writer, entry);
    if (data) {
      archive_write_data(writer, spec.content.data(), spec.content.size());
      for (uint64_t left = spec.zeros; left > 0;) {
        const size_t piece = left < zeros.size() ? static_cast<size_t>(left) : zeros.size();
        archive_write_data(writer, zeros.data(), piece);
        left -= piece;
      }
    }
    archive_entry_free(entry);
  }
  archive_write_close(writer);
  archive_write_free(writer);
}

// Read in blocks: a character at a time, an unoptimised test build takes
// seconds for an install of tens of megabytes.
inline std::string readFile(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return std::move(bytes).str();
}

// The entries of `folder` (files, folders, symbolic links), names relative
// to it with a leading "./".
inline std::vector<Entry> entriesOf(const std::filesystem::path& folder) {
  std::vector<Entry> entries;
  for (const auto& walk : std::filesystem::recursive_directory_iterator(folder)) {
    Entry entry;
    entry.name = "./" + std::filesystem::relative(walk.path(), folder).generic_string();
    struct stat status {};
    ::lstat(walk.path().c_str(), &status);
    entry.mode = status.st_mode & 07777;
    if (walk.is_symlink()) {
      entry.type = AE_IFLNK;
      entry.target = std::filesystem::read_symlink(walk.path()).string();
    } else if (walk.is_directory()) {
      entry.type = AE_IFDIR;
    } else {
      entry.content = readFile(walk.path());
    }
    entries.push_back(std::move(entry));
  }
  return entries;
}

inline void writeFile(const std::filesystem::path& file, const std::string& content) {
  std::filesystem::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary | std::ios::trunc) << content;
}

// An Info.plist naming the bundle, its build, and `extra` keys and string
// values.
inline std::string infoPlist(const std::string& identifier, const std::string& build,
                             const std::vector<std::pair<std::string, std::string>>& extra = {}) {
  std::string text =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
      "  <key>CFBundleIdentifier</key><string>" +
      identifier +
      "</string>\n"
      "  <key>CFBundleVersion</key><string>" +
      build + "</string>\n";
  for (const auto& [key, value] : extra) {
    text += "  <key>" + key + "</key><string>" + value + "</string>\n";
  }
  return text + "</dict>\n</plist>\n";
}

// A small self-contained install of `build` with its manifest: a program
// (a shell script printing its build), a library and the bundle.
inline void writeInstall(const std::filesystem::path& root, const std::string& build,
                         const std::vector<std::pair<std::string, std::string>>& extraInfo = {},
                         const std::string& identifier = "app.kelbo.desktop") {
  writeFile(root / "bin" / "KelboDesktop", "#!/bin/sh\necho " + build + "\n");
  std::filesystem::permissions(root / "bin" / "KelboDesktop", std::filesystem::perms::owner_all);
  writeFile(root / "lib" / "libkelbo.so", "library " + build);
  writeFile(root / "share" / "kelbo" / "Info.plist", infoPlist(identifier, build, extraInfo));
  writeManifest(root);
}

}  // namespace platform::update::testing
