// The desktop entries a self-contained install carries (share/applications)
// name its programs by absolute path, written when the install was made. An
// update was installed somewhere else before it was packed, so once staged
// its entries are pointed at the install it is about to replace. Runs on
// the updater's worker, on a staged folder nobody else uses.
#pragma once

#include <filesystem>
#include <string>

namespace platform::update {

// `line` with the program of an "Exec=" or "TryExec=" key moved to
// `root`/bin/ when it names a program in some other bin/ folder; any other
// line unchanged.
std::string pointEntryLineAt(const std::string& line, const std::filesystem::path& root);

// Rewrites every `staged`/share/applications/*.desktop so that its programs
// are those of `root`. An entry that cannot be read or written is left as it
// is: the entries are a convenience, the update stands without them.
void pointDesktopEntriesAt(const std::filesystem::path& staged, const std::filesystem::path& root);

}  // namespace platform::update
