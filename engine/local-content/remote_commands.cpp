/*
 * Turns a parsed JSON command into a call on a Library and a JSON reply. Library::remote_command
 * reads the operation name, calls the hook if one is set, looks the name up in a fixed table,
 * checks for write access where the entry asks for it, and runs the entry's function. The
 * functions defined here read their arguments by the shared field rules, and the first error ends
 * the command and becomes its result. The only state that changes here is the process-wide hook
 * pointer.
 */
#include "local-content/remote_commands.h"

#include <array>
#include <atomic>
#include <filesystem>

#include "local-content/catalog.h"
#include "local-content/descriptor.h"
#include "local-content/library.h"
#include "local-content/model.h"
#include "local-content/remote.h"
#include "local-content/resolved.h"
#include "local-content/snapshot.h"
#include "local-content/staging.h"
#include "local-content/statement.h"
#include "local-content/stats.h"

namespace local_content {

namespace json = support::json;
using json::Value;

namespace remote_commands {
namespace {
// Null means no hook. The release store in set_command_hook pairs with the acquire load in
// remote_command, so whatever the setting thread wrote before the call is visible to the hook.
std::atomic<CommandHook> command_hook{nullptr};
}  // namespace

// An empty string passes, since only the type is checked. A request that is not an object, such as
// [], has no member to find and gets the same error.
Result<std::string> field(const Value& request, std::string_view key) {
  const Value* member = request.find(key);
  if (member == nullptr || !member->is_string()) {
    return support::fail(Error("Missing content field"));
  }
  return std::string(member->text());
}

Result<std::string> sha256_field(const Value& request, std::string_view key) {
  KELBO_ASSIGN_OR_RETURN(std::string text, field(request, key));
  KELBO_TRY(model::hash(text));
  return text;
}

// Callers cannot tell a missing or malformed number from a real 0: a forget command without
// "account" acts on account 0.
int64_t identifier(const Value& request, std::string_view key) {
  const Value* member = request.find(key);
  if (member == nullptr) return 0;
  json::Result<int64_t> number = json::read_i64(*member);
  return number.ok() ? *number : 0;
}

// Unlike identifier, a bad value stays apart from 0, so release_lease can refuse -1 or a missing
// member yet accept 0.
std::optional<uint64_t> count(const Value& request, std::string_view key) {
  const Value* member = request.find(key);
  if (member == nullptr) return std::nullopt;
  json::Result<uint64_t> number = json::read_u64(*member);
  if (!number.ok()) return std::nullopt;
  return *number;
}

// The null is static because the function returns a reference, which must outlive the call. A
// member that is found is a reference into the request and lives only as long as that does.
const Value& member_or_null(const Value& request, std::string_view key) {
  static const Value null;
  const Value* member = request.find(key);
  return member != nullptr ? *member : null;
}

Result<Value> held(std::string_view json) { return lift(json::parse(json)); }

void set_command_hook(CommandHook hook) { command_hook.store(hook, std::memory_order_release); }

}  // namespace remote_commands

namespace {

using remote_commands::field;
using remote_commands::identifier;
using remote_commands::record;

using Operation = Result<Value> (*)(Library&, const Value&);


Value object(std::vector<json::Member> members = {}) { return Value::object(std::move(members)); }

// The figures with their keys in byte order, as every reply holds them.
Value stats_value(const model::Stats& stats) {
  return object({{"budgetBytes", Value::unsigned_integer(stats.budget_bytes)},
                 {"leasedObjects", Value::unsigned_integer(stats.leased_objects)},
                 {"objects", Value::unsigned_integer(stats.objects)},
                 {"pinnedBytes", Value::unsigned_integer(stats.pinned_bytes)},
                 {"usedBytes", Value::unsigned_integer(stats.used_bytes)}});
}

Result<Value> stats(Library& library, const Value&) {
  KELBO_ASSIGN_OR_RETURN(model::Stats figures, library.stats());
  return stats_value(figures);
}

// The figures are read after the collection, so the reply shows what it left behind. stats ignores
// its request, hence the empty Value.
Result<Value> collect(Library& library, const Value&) {
  KELBO_TRY(library.collect_to(0));
  return stats(library, Value());
}

Result<Value> acquire_loop(Library& library, const Value& request) {
  KELBO_ASSIGN_OR_RETURN(std::string catalog, field(request, "catalog"));
  KELBO_ASSIGN_OR_RETURN(model::Snapshot snapshot, library.snapshot_for(catalog, ""));
  const model::Descriptor* loop = nullptr;
  for (const model::Descriptor& clip : snapshot.clips) {
    // The first match in the snapshot's clip order wins. With the initial pose "sit", a loop that
    // starts at "stand" is passed over, and so is a transition that starts at "sit".
    if (clip.kind == "loop" && clip.start_pose == snapshot.initial_pose) {
      loop = &clip;
      break;
    }
  }
  if (loop == nullptr) return fail_with("No safe loop in catalog");
  // From here on a lease is held, so every way out must either give its number to the caller or
  // release it.
  KELBO_ASSIGN_OR_RETURN(model::Resolved resolved, library.acquire(catalog, loop->asset_id));
  std::string video = resolved.video_path.string();
  if (!json::valid_utf8(video)) {
    // The caller could never name the lease to give it back.
    library.release(resolved.lease);
    return fail_with("path contains invalid UTF-8 characters");
  }
  return object({{"lease", Value::unsigned_integer(resolved.lease)},
                 {"video", Value::string(std::move(video))}});
}

Result<Value> release_lease(Library& library, const Value& request) {
  const std::optional<uint64_t> lease = remote_commands::count(request, "lease");
  if (!lease) return fail_with("Missing lease");
  // No outcome is reported, so a number that no lease has, such as 99, still gets an empty reply.
  library.release(*lease);
  return object();
}

Result<Value> validate_clip(Library&, const Value& request) {
  KELBO_ASSIGN_OR_RETURN(model::Clip clip, record<model::Clip>(request, "clip", model::read_clip));
  KELBO_ASSIGN_OR_RETURN(std::string manifest, field(request, "manifest"));
  KELBO_TRY(model::descriptor(clip, manifest));
  return object();
}

Result<Value> grant(Library& library, const Value& request) {
  KELBO_ASSIGN_OR_RETURN(
      remote::RemoteCatalog catalog,
      record<remote::RemoteCatalog>(request, "catalog", remote::read_remote_catalog));
  KELBO_TRY(library.save_remote_catalog(catalog));
  return object({{"scope", Value::string(catalog.scope())}});
}

Result<Value> forget(Library& library, const Value& request) {
  KELBO_TRY(library.forget_remote_account(identifier(request, "account")));
  return object();
}

Result<Value> forget_character(Library& library, const Value& request) {
  const int64_t account = identifier(request, "account");
  const int64_t character = identifier(request, "character");
  KELBO_TRY(library.forget_remote_character(account, character));
  return object();
}

Result<Value> cached(Library& library, const Value& request) {
  const int64_t account = identifier(request, "account");
  const int64_t character = identifier(request, "character");
  KELBO_ASSIGN_OR_RETURN(std::string environment, field(request, "environment"));
  return library.cached_remote(account, character, environment);
}

Result<Value> restore_stage(Library& library, const Value& request) {
  KELBO_ASSIGN_OR_RETURN(std::string scope, field(request, "scope"));
  const int64_t account = identifier(request, "account");
  KELBO_ASSIGN_OR_RETURN(std::string revision, field(request, "revision"));
  KELBO_ASSIGN_OR_RETURN(std::string stage, field(request, "stage"));
  return library.restore_remote_stage(scope, account, revision, stage);
}

// Gives up the hold that cached puts on the catalog it answers with.
Result<Value> unpin(Library& library, const Value& request) {
  KELBO_ASSIGN_OR_RETURN(std::string catalog, field(request, "catalog"));
  KELBO_TRY(library.release_candidate(catalog));
  return object();
}

struct Entry {
  std::string_view name;
  Operation run;
  // Changes the index or the files; collection makes sure by itself.
  bool writes = false;
};

// Change the count with the entries: one too small does not compile, and one too large adds an
// entry with an empty name and a null function, which the operation "" would match and call.
constexpr std::array<Entry, 15> kOperations = {{
    {"stats", stats},
    {"collect", collect},
    {"acquire_loop", acquire_loop},
    {"release_lease", release_lease},
    {"validate_clip", validate_clip},
    {"grant", grant, true},
    {"forget", forget, true},
    {"forget_character", forget_character, true},
    {"cached", cached},
    {"reserve", staging::reserve, true},
    {"restore_stage", restore_stage, true},
    {"release_stage", staging::release, true},
    {"reuse", staging::reuse, true},
    {"install", staging::install, true},
    {"unpin", unpin},
}};

// Reads the rows out in full, most recently accessed first, so the query is finished before
// cached_remote starts to change pins. A grant ranked 17th or later is not considered.
Result<std::vector<std::pair<std::string, std::string>>> cached_grants(
    sqlite3* db, int64_t account, int64_t character, std::string_view environment) {
  KELBO_ASSIGN_OR_RETURN(
      sql::Statement query,
      sql::Statement::prepare(db,
                              "SELECT scope,descriptor FROM remote_catalogs WHERE account=?1 AND "
                              "character=?2 AND environment=?3 ORDER BY accessed DESC LIMIT 16"));
  query.bind(1, account).bind(2, character).bind(3, environment);
  std::vector<std::pair<std::string, std::string>> rows;
  for (;;) {
    KELBO_ASSIGN_OR_RETURN(bool row, query.step());
    if (!row) return rows;
    rows.emplace_back(query.text(0), query.text(1));
  }
}

}  // namespace

// Walks the grants from the newest and answers with the first that has a ready catalog; if none
// has, the reply is an empty object. A descriptor that cannot be parsed fails the whole command
// instead of being skipped, even if an older grant is ready.
Result<Value> Library::cached_remote(int64_t account, int64_t character,
                                     std::string_view environment) {
  KELBO_ASSIGN_OR_RETURN(auto rows, cached_grants(db(), account, character, environment));
  for (const auto& [scope, text] : rows) {
    KELBO_ASSIGN_OR_RETURN(remote::RemoteCatalog grant, remote::parse_remote_catalog(text));
    KELBO_ASSIGN_OR_RETURN(auto ready, ready_remote(grant));
    if (!ready) continue;
    // The hold comes before the reply is built, so a caller is never told of a catalog that could
    // not be retained.
    KELBO_TRY(retain_candidate(ready->first));
    std::vector<Value> videos;
    for (const model::Clip& clip : ready->second.clips)
      videos.push_back(Value::string(clip.video_id));
    // Written out and parsed again so that the grant nests in the reply as an object, not as a
    // string of JSON.
    KELBO_ASSIGN_OR_RETURN(Value grant_value,
                           remote_commands::held(remote::write_remote_catalog(grant)));
    return object({{"catalog", Value::string(ready->first)},
                   {"grant", std::move(grant_value)},
                   {"scope", Value::string(scope)},
                   {"videos", Value::array(std::move(videos))}});
  }
  return object();
}

Result<Value> Library::remote_command(const Value& request) {
  KELBO_ASSIGN_OR_RETURN(std::string operation, field(request, "operation"));
  // The pointer is loaded once into a local, so clearing the hook between the test and the call
  // cannot lead to a null call. Unknown operation names reach the hook too.
  if (remote_commands::CommandHook hook =
          remote_commands::command_hook.load(std::memory_order_acquire)) {
    hook(operation);
  }
  for (const Entry& entry : kOperations) {
    if (entry.name != operation) continue;
    // Checked before the operation reads its arguments, so on a library that is not writable this
    // error hides any argument error.
    if (entry.writes) KELBO_TRY(require_writable());
    return entry.run(*this, request);
  }
  return fail_with("Unknown content operation");
}

}  // namespace local_content
