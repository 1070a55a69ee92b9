/*
 * Carries out the staging commands against two pieces of state, a row in `installs` and a folder
 * on disk. Reserving writes the row and then makes the folder, linking requires the row, and
 * releasing deletes the folder before the row, so a folder error is returned while the row is
 * still there. Requests are checked field by field, and the first bad one ends the command.
 */
#include "local-content/staging.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <system_error>

#include "local-content/files.h"
#include "local-content/model.h"
#include "local-content/remote_commands.h"
#include "local-content/space.h"
#include "local-content/statement.h"
#include "local-content/stats.h"
#include "support/saturating.h"

namespace local_content::staging {
namespace {

namespace fs = std::filesystem;
namespace json = support::json;
using remote_commands::field;
using remote_commands::sha256_field;

// Answers both refusals of a reservation, the budget's and the volume's; its wording differs from
// space::kInsufficientSpace.
constexpr const char* kInsufficientSpace = "Insufficient cache space";

// Follows every link and fails when a component is missing, so reuse() makes a folder, or looks
// for an existing one, before it resolves.
Result<fs::path> resolve(const fs::path& path) {
  std::error_code ec;
  fs::path resolved = fs::canonical(path, ec);
  if (ec) return support::fail(Error::os(ec.value()));
  return resolved;
}

// `path` itself when it exists (through links), else its nearest ancestor
// that does.
fs::path deepest_existing(fs::path path) {
  // With an error code, exists() answers false instead of throwing, and the walk goes on upwards.
  // The test for a relative part ends it at "/", which is its own parent. A dangling link counts
  // as missing: for "gone/deeper" below a stage, where "gone" points nowhere, the result is the
  // stage folder.
  std::error_code ec;
  while (!fs::exists(path, ec) && path.has_relative_path()) path = path.parent_path();
  return path;
}

// Component-wise: a folder lies inside itself.
bool inside(const fs::path& path, const fs::path& folder) {
  // Comparing text prefixes would accept "/a/stage2" as lying inside "/a/stage"; here the
  // components "stage2" and "stage" differ. Links are not followed, so both paths must be resolved
  // beforehand.
  auto p = path.begin();
  for (auto f = folder.begin(); f != folder.end(); ++f, ++p) {
    if (p == path.end() || *p != *f) return false;
  }
  return true;
}

Result<void> run_with_id(sqlite3* db, std::string_view sql, std::string_view id) {
  KELBO_ASSIGN_OR_RETURN(sql::Statement statement, sql::Statement::prepare(db, sql));
  statement.bind(1, id);
  return statement.run();
}

// What the stage was last reserved for; 0 without a reservation.
Result<uint64_t> prior_reservation(sqlite3* db, std::string_view id) {
  KELBO_ASSIGN_OR_RETURN(sql::Statement query,
                         sql::Statement::prepare(db, "SELECT reserved FROM installs WHERE id=?1"));
  query.bind(1, id);
  KELBO_ASSIGN_OR_RETURN(bool found, query.step());
  if (!found) return uint64_t{0};
  return query.unsigned_integer(0);
}

// The sum saturates, so an overflow stays at the maximum and is refused instead of wrapping to a
// small total that fits.
Result<bool> fits_budget(Library& library, uint64_t need) {
  KELBO_ASSIGN_OR_RETURN(model::Stats figures, library.stats());
  return support::saturating_add(figures.used_bytes, need) <= figures.budget_bytes;
}

// The place of a checked destination inside the staging folder, built from
// its segments so that "a//b" and "a/./b" name the same file as "a/b".
fs::path staged_path(const fs::path& stage_folder, std::string_view destination) {
  fs::path target = stage_folder;
  for (std::string_view segment : model::segments(destination)) target /= segment;
  return target;
}

json::Value object(std::vector<json::Member> members = {}) {
  return json::Value::object(std::move(members));
}

}  // namespace

// The commands here pass an id that sha256_field() has accepted, so it forms a single path
// component.
fs::path folder(const Library& library, std::string_view id) {
  return library.library_dir() / "staging" / std::string(id);
}

// EXISTS yields a row of 0 or 1 even for an unknown id, so query_integer() does not fail for want
// of a row.
Result<bool> reserved(Library& library, std::string_view id) {
  KELBO_ASSIGN_OR_RETURN(
      int64_t exists,
      sql::query_integer(library.db(), "SELECT EXISTS(SELECT 1 FROM installs WHERE id=?1)", id));
  return exists != 0;
}

Result<json::Value> reserve(Library& library, const json::Value& request) {
  KELBO_ASSIGN_OR_RETURN(std::string id, sha256_field(request, "id"));
  const std::optional<uint64_t> bytes = remote_commands::count(request, "bytes");
  const uint64_t budget = library.config().budget_bytes;
  // More than the whole budget could not fit even in an empty library, so it is refused before
  // anything is collected.
  if (!bytes || *bytes > budget) return fail_with("Invalid reservation");

  // Read before the upsert overwrites it: with 60 recorded, asking for 100 needs 40 more and
  // asking for 59 needs nothing.
  KELBO_ASSIGN_OR_RETURN(uint64_t prior, prior_reservation(library.db(), id));
  // Every reservation is already counted as used, this one's prior amount
  // included.
  const uint64_t need = *bytes > prior ? *bytes - prior : 0;
  // A need of zero is tested too, so even a smaller reservation starts a collection when usage is
  // already above the budget.
  KELBO_ASSIGN_OR_RETURN(bool fits, fits_budget(library, need));
  if (!fits) {
    // With a budget of 1073741824 the target is 805306368, which would leave 268435456 for the
    // reservation. The figures are read again afterwards because held objects stay and usage may
    // remain above the target.
    KELBO_TRY(library.collect_to(budget * 3 / 4));
    KELBO_ASSIGN_OR_RETURN(fits, fits_budget(library, need));
    if (!fits) return fail_with(kInsufficientSpace);
  }
  // Checked before the row is written, so a refusal leaves an earlier reservation as it was and
  // makes no folder.
  KELBO_ASSIGN_OR_RETURN(bool room, space::leaves_floor(library.root(), need));
  if (!room) return fail_with(kInsufficientSpace);

  {
    // The amount replaces the earlier one instead of adding to it: 100 followed by 60 leaves 60.
    KELBO_ASSIGN_OR_RETURN(
        sql::Statement upsert,
        sql::Statement::prepare(library.db(),
                                "INSERT INTO installs(id,reserved) VALUES(?1,?2) ON CONFLICT(id) "
                                "DO UPDATE SET reserved=excluded.reserved"));
    upsert.bind(1, id).bind_unsigned(2, *bytes);
    KELBO_TRY(upsert.run());
  }
  const fs::path stage_folder = folder(library, id);
  KELBO_TRY(files::create_folder(stage_folder));
  return object({{"path", json::Value::string(stage_folder.string())}});
}

Result<json::Value> reuse(Library& library, const json::Value& request) {
  KELBO_ASSIGN_OR_RETURN(std::string hash, sha256_field(request, "hash"));
  // A missing or malformed count becomes 0 and then fails to match the object's size, so the
  // answer is {} and not an error.
  const uint64_t bytes = remote_commands::count(request, "bytes").value_or(0);
  KELBO_ASSIGN_OR_RETURN(bool usable, library.valid_object(hash, bytes));
  if (!usable) return object();

  std::string stored;
  {
    // valid_object() has just accepted the hash, so a missing row is an error here. The text is
    // copied out before the block finalizes the statement.
    KELBO_ASSIGN_OR_RETURN(
        sql::Statement query,
        sql::Statement::prepare(library.db(), "SELECT path FROM blobs WHERE hash=?1"));
    query.bind(1, hash);
    KELBO_TRY(query.first_row());
    stored = query.text(0);
  }
  KELBO_ASSIGN_OR_RETURN(std::string stage, sha256_field(request, "stage"));
  KELBO_ASSIGN_OR_RETURN(bool is_reserved, reserved(library, stage));
  if (!is_reserved) return fail_with("Missing staging reservation");
  KELBO_ASSIGN_OR_RETURN(std::string destination, field(request, "destination"));
  KELBO_TRY(model::relative(destination));

  const fs::path stage_folder = folder(library, stage);
  const fs::path target = staged_path(stage_folder, destination);
  // A destination without segments would name the stage folder itself, whose parent lies outside
  // the stage.
  if (target == stage_folder) return fail_with("Invalid staging path");
  const fs::path parent = target.parent_path();
  // The folder must exist before it can be resolved. Both sides are compared resolved, so a
  // library root reached through a link does not look like an escape.
  KELBO_TRY(files::create_folder(stage_folder));
  KELBO_ASSIGN_OR_RETURN(fs::path real_stage, resolve(stage_folder));
  // A symbolic link on the way must not lead the link, nor any folder made
  // for it, out of the stage: the deepest folder that exists is checked
  // before the missing ones are made below it, and the whole way after.
  KELBO_ASSIGN_OR_RETURN(fs::path real_existing, resolve(deepest_existing(parent)));
  if (!inside(real_existing, real_stage)) return fail_with("Staging path escaped");
  KELBO_TRY(files::create_folder(parent));
  KELBO_ASSIGN_OR_RETURN(fs::path real_parent, resolve(parent));
  if (!inside(real_parent, real_stage)) return fail_with("Staging path escaped");

  KELBO_ASSIGN_OR_RETURN(std::string object_path, model::relative(stored));
  const fs::path source = library.library_dir() / object_path;
  // The link adds a second name for the same inode: no bytes are copied, and writing to the staged
  // name in place would change the library's object too. An existing target is not replaced but
  // fails with EEXIST.
  if (::link(source.c_str(), target.c_str()) != 0) return support::fail(Error::os(errno));
  return object({{"reused", json::Value::boolean(true)}});
}

Result<json::Value> install(Library& library, const json::Value& request) {
  KELBO_ASSIGN_OR_RETURN(std::string stage, sha256_field(request, "stage"));
  // Sorted members make the manifest text independent of the order in which the request lists
  // them.
  const std::string manifest =
      json::write(remote_commands::member_or_null(request, "catalog"), json::Order::Sorted);
  KELBO_ASSIGN_OR_RETURN(std::string scope, field(request, "scope"));
  const int64_t account = remote_commands::identifier(request, "account");
  KELBO_ASSIGN_OR_RETURN(std::string revision, field(request, "revision"));
  std::optional<std::string> base;
  // A "base" that is not a string counts as none.
  if (const json::Value* named = request.find("base"); named != nullptr && named->is_string()) {
    base = named->text();
  }

  KELBO_ASSIGN_OR_RETURN(std::string id,
                         library.install_remote_extension(scope, account, revision, manifest,
                                                          folder(library, stage), base));
  // The hold comes before the answer, so an application that receives an id has a held catalog.
  KELBO_TRY(library.retain_candidate(id));
  return object({{"catalog", json::Value::string(std::move(id))}});
}

Result<json::Value> release(Library& library, const json::Value& request) {
  KELBO_ASSIGN_OR_RETURN(std::string id, sha256_field(request, "id"));
  const fs::path stage_folder = folder(library, id);
  struct stat st;
  // Without a folder the row is still deleted, so releasing a stage twice answers {} both times.
  // Removing staged hard links drops those names only; the library's own names keep the objects.
  if (::stat(stage_folder.c_str(), &st) == 0) {
    std::error_code ec;
    fs::remove_all(stage_folder, ec);
    if (ec) return support::fail(Error::os(ec.value()));
  }
  KELBO_TRY(run_with_id(library.db(), "DELETE FROM installs WHERE id=?1", id));
  return object();
}

}  // namespace local_content::staging
