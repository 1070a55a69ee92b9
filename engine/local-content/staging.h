// Staged downloads of remote clips: the library's share of a download that
// the application reserves room for, fills with clip files (hard links to
// objects the library holds, or files it writes itself), installs under a
// stored grant and finally releases. A stage is named by a SHA-256 text of
// the application's choosing; its reservation is the `installs` row of that
// id and its staging folder is library/staging/<id>/. The four commands read
// their arguments from a library command and run on the storage thread.
#pragma once

#include <filesystem>
#include <string_view>

#include "local-content/error.h"
#include "local-content/library.h"
#include "support/json.h"

namespace local_content::staging {

// The staging folder of stage `id` below the library root.
std::filesystem::path folder(const Library& library, std::string_view id);

// True when stage `id` has a reservation.
Result<bool> reserved(Library& library, std::string_view id);

// "reserve": makes room for "bytes" within the budget (collecting down to
// three quarters of it when needed), keeps 1 GiB free on the volume, records
// the reservation and creates the staging folder; answers {"path": folder}.
Result<support::json::Value> reserve(Library& library, const support::json::Value& request);

// "reuse": links the intact object "hash" of size "bytes" into the stage at
// "destination"; answers {"reused": true}, or {} when the object is not held
// intact (without reading "stage" or "destination").
Result<support::json::Value> reuse(Library& library, const support::json::Value& request);

// "install": installs the "catalog" manifest from the stage's folder under
// the grant of "scope" and "account" at "revision", reusing the held "base"
// when one is named, and holds the new catalog; answers {"catalog": id}.
Result<support::json::Value> install(Library& library, const support::json::Value& request);

// "release_stage": removes the stage's folder and its reservation; answers {}.
Result<support::json::Value> release(Library& library, const support::json::Value& request);

}  // namespace local_content::staging
