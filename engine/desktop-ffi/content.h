// The library handle of the C interface: one counted reference to the
// storage worker of an open content library. Runtimes opened on the handle
// take further references to the same worker, and whoever lets go of the last
// one ends the storage thread. Created by kelbo_library_open, freed by
// kelbo_library_destroy; the host must not destroy it while another call uses
// it.
#pragma once

#include <memory>
#include <string_view>

#include "kelbo.h"
#include "local-content/worker.h"

struct KelboLibrary {
  std::shared_ptr<local_content::worker::Worker> worker;
};

namespace desktop_ffi {

// kelbo_library_call's limits on the request bytes.
inline constexpr size_t kMaxLibraryRequest = 8388608;
// kelbo_library_open's limit on the root path bytes.
inline constexpr size_t kMaxLibraryRoot = 16384;

// The library reply to `request`, run as one job on the worker's storage
// thread: {"value":result} or {"error":text}, compact, with the result's
// object keys in ascending byte order. An internal fault inside the command
// is thrown again on the calling thread.
std::string library_reply(local_content::worker::Worker& worker, std::string_view request);

}  // namespace desktop_ffi
