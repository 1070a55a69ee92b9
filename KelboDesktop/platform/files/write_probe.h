// Whether a folder's volume takes writes, learned from one: a small hidden
// file written in the folder and deleted again. A volume turned read-only by
// a file-system error still says it is writable to statvfs and access, and a
// store that could not save (the secret store, a settings file) does not
// always say why; a write tells. Any thread.
#pragma once

#include <filesystem>

namespace platform::files {

// Why a volume refuses writes.
enum class WriteRefusal { none, readOnly, full };

// The refusal an errno value means: EROFS read-only, ENOSPC and EDQUOT
// full; none for any other.
WriteRefusal refusalOf(int error);

// The errno of the first step of the probe in `folder` that failed; 0 when
// the volume took the write and the delete.
int probeWrite(const std::filesystem::path& folder);

// The refusal of the probe in `folder`, or in its nearest existing parent
// when it is not there yet.
WriteRefusal probeRefusal(const std::filesystem::path& folder);

}  // namespace platform::files
