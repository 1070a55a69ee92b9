/*
 * Makes the desktop entries of a staged install start the programs of the folder it will be
 * swapped into. Each entry is read whole, its command lines are rewritten in memory, and the
 * result replaces the file by a rename. An entry that cannot be read or written stays as it was,
 * and no error is reported.
 */
#include "platform/update/installed_desktop_entries.h"

#include <algorithm>
#include <array>
#include <fstream>
#include <optional>
#include <sstream>
#include <string_view>
#include <system_error>

namespace platform::update {

namespace fs = std::filesystem;

// With root /opt/kelbo, "Exec=/old/bin/kelbo %U" becomes "Exec=/opt/kelbo/bin/kelbo %U"; arguments
// are kept.
std::string pointEntryLineAt(const std::string& line, const fs::path& root) {
  constexpr std::array<std::string_view, 2> keys{"Exec=", "TryExec="};
  for (const std::string_view key : keys) {
    if (line.compare(0, key.size(), key) != 0) continue;
    const size_t start = key.size();
    // Without arguments find() gives npos, so the line's size stands in and the tail is empty.
    const size_t end = std::min(line.find(' ', start), line.size());
    const fs::path program = line.substr(start, end - start);
    // Only an absolute path into a bin/ folder is the install's own program;
    // a quoted or bare command is left to the desktop.
    if (!program.is_absolute() || program.parent_path().filename() != "bin") return line;
    return std::string(key) + (root / "bin" / program.filename()).string() + line.substr(end);
  }
  return line;
}

namespace {

std::optional<std::string> pointed(const fs::path& entry, const fs::path& root) {
  std::ifstream in(entry);
  if (!in) return std::nullopt;
  std::ostringstream out;
  for (std::string line; std::getline(in, line);) out << pointEntryLineAt(line, root) << '\n';
  // Reaching the end sets only the fail and eof bits; bad() means a real read error.
  if (in.bad()) return std::nullopt;
  return out.str();
}

// Written beside the entry and renamed over it, so an entry is never half
// written.
void replace(const fs::path& entry, const std::string& text) {
  // The ".partial" extension also keeps the running folder walk from taking it for an entry.
  const fs::path partial = entry.parent_path() / ("." + entry.filename().string() + ".partial");
  {
    std::ofstream out(partial, std::ios::trunc);
    out << text;
    out.flush();
    if (!out) {
      std::error_code ignored;
      fs::remove(partial, ignored);
      return;
    }
  }
  std::error_code error;
  fs::permissions(partial, fs::status(entry, error).permissions(), error);
  fs::rename(partial, entry, error);
  if (error) fs::remove(partial, error);
}

}  // namespace

void pointDesktopEntriesAt(const fs::path& staged, const fs::path& root) {
  std::error_code error;
  for (const fs::directory_entry& item :
       fs::directory_iterator(staged / "share" / "applications", error)) {
    // is_regular_file follows links, so links need their own test; the rename would replace the
    // link itself.
    if (!item.is_regular_file(error) || item.is_symlink(error)) continue;
    if (item.path().extension() != ".desktop") continue;
    if (const auto text = pointed(item.path(), root)) replace(item.path(), *text);
  }
}

}  // namespace platform::update
