// Garbage collection within the byte budget: deletes object files that no
// pin or lease protects and that can be obtained again, least recently used
// first. Rows stay in the index as 'missing', so catalogs stay whole and the
// objects come back through a repair or a new install.
#include <unistd.h>

#include <cerrno>
#include <limits>
#include <map>
#include <optional>
#include <tuple>
#include <unordered_set>
#include <vector>

#include "local-content/catalog.h"
#include "local-content/files.h"
#include "local-content/library.h"
#include "local-content/model.h"
#include "local-content/statement.h"
#include "local-content/stats.h"

namespace local_content {
namespace {

namespace fs = std::filesystem;

// Objects the offline seed can supply again, by hash, with the file each
// would come from. An unreadable or invalid seed supplies nothing, and a path
// that does not resolve inside the seed's assets is left out.
std::map<std::string, fs::path> seed_sources(const Library& library) {
  std::map<std::string, fs::path> sources;
  Result<std::string> bytes = files::read(library.seed_catalog(), model::kCatalogLimit);
  if (!bytes.ok()) return sources;
  Result<model::Catalog> seed = model::parse_catalog(*bytes);
  if (!seed.ok()) return sources;
  const auto add = [&](const std::string& hash, std::string_view path) {
    Result<fs::path> resolved = model::contained(library.seed_assets(), path);
    if (resolved.ok()) sources.insert_or_assign(hash, std::move(*resolved));
  };
  for (const model::Clip& clip : seed->clips) {
    add(clip.manifest_sha256, clip.manifest);
    for (const model::FileRecord& file : clip.files) add(file.sha256, file.path);
  }
  return sources;
}

constexpr size_t kBatchSize = 128;

struct Candidate {
  std::string hash;
  std::string path;
  uint64_t bytes = 0;
  int64_t accessed = 0;
};

// The key of the last candidate taken, in (accessed, hash) order.
struct Cursor {
  int64_t accessed = std::numeric_limits<int64_t>::min();
  std::string hash;
};

bool before(const Candidate& a, const Candidate& b) {
  return std::tie(a.accessed, a.hash) < std::tie(b.accessed, b.hash);
}

// The candidates in one set of states, oldest first, read in batches after
// the cursor. Each batch is read in full before any row changes.
//
// Candidates are read as two streams merged by key, ready and deleting
// objects in one and quarantined objects in the other, because the index
// that orders candidates covers only the first set. Without it every batch
// would sort the whole table; quarantined objects are few, so their stream
// costs a scan or two per collection. A quarantined object that collection
// leaves 'deleting' lies behind the cursor and is not read again.
class Stream {
 public:
  static Result<Stream> prepare(sqlite3* db, const char* states) {
    KELBO_ASSIGN_OR_RETURN(
        sql::Statement batch,
        sql::Statement::prepare(
            db, std::string("SELECT hash,path,bytes,accessed FROM blobs b WHERE state IN (") +
                    states +
                    ") AND recoverable=1 AND (accessed,hash)>(?1,?2) AND NOT EXISTS(SELECT 1 "
                    "FROM refs r JOIN catalogs c ON c.id=r.catalog WHERE r.hash=b.hash AND "
                    "c.pin=1) ORDER BY accessed,hash LIMIT 128"));
    return Stream(std::move(batch));
  }

  // The stream's next candidate, reading a batch after `cursor` when none
  // is left; null at the end.
  Result<const Candidate*> peek(const Cursor& cursor) {
    if (next_ == rows_.size() && !exhausted_) KELBO_TRY(read_batch(cursor));
    return next_ < rows_.size() ? &rows_[next_] : nullptr;
  }
  Candidate take() { return std::move(rows_[next_++]); }

 private:
  explicit Stream(sql::Statement batch) : batch_(std::move(batch)) {}

  Result<void> read_batch(const Cursor& cursor) {
    rows_.clear();
    next_ = 0;
    batch_.bind(1, cursor.accessed).bind(2, cursor.hash);
    Result<void> read = read_rows();
    batch_.reset();
    exhausted_ = rows_.size() < kBatchSize;
    return read;
  }
  Result<void> read_rows() {
    for (;;) {
      KELBO_ASSIGN_OR_RETURN(bool row, batch_.step());
      if (!row) return {};
      Candidate candidate{batch_.text(0), batch_.text(1), 0, batch_.integer(3)};
      KELBO_ASSIGN_OR_RETURN(candidate.bytes, batch_.unsigned_integer(2));
      rows_.push_back(std::move(candidate));
    }
  }

  sql::Statement batch_;
  std::vector<Candidate> rows_;
  size_t next_ = 0;
  bool exhausted_ = false;
};

// Every candidate for collection once, oldest first.
class Candidates {
 public:
  static Result<Candidates> prepare(sqlite3* db) {
    KELBO_ASSIGN_OR_RETURN(Stream counted, Stream::prepare(db, "'ready','deleting'"));
    KELBO_ASSIGN_OR_RETURN(Stream quarantined, Stream::prepare(db, "'quarantine'"));
    return Candidates(std::move(counted), std::move(quarantined));
  }

  // The next candidate after the last one taken, if any.
  Result<std::optional<Candidate>> next() {
    KELBO_ASSIGN_OR_RETURN(const Candidate* counted, counted_.peek(cursor_));
    KELBO_ASSIGN_OR_RETURN(const Candidate* quarantined, quarantined_.peek(cursor_));
    if (counted == nullptr && quarantined == nullptr) return std::optional<Candidate>();
    Stream& from = quarantined == nullptr || (counted != nullptr && before(*counted, *quarantined))
                       ? counted_
                       : quarantined_;
    Candidate candidate = from.take();
    cursor_ = Cursor{candidate.accessed, candidate.hash};
    return std::optional<Candidate>(std::move(candidate));
  }

 private:
  Candidates(Stream counted, Stream quarantined)
      : counted_(std::move(counted)), quarantined_(std::move(quarantined)) {}

  Stream counted_;
  Stream quarantined_;
  Cursor cursor_;
};

// The statements that decide about and delete one candidate.
struct Statements {
  sql::Statement remote;
  sql::Statement deleting;
  sql::Statement missing;

  static Result<Statements> prepare(sqlite3* db) {
    KELBO_ASSIGN_OR_RETURN(
        sql::Statement remote,
        sql::Statement::prepare(db, "SELECT EXISTS(SELECT 1 FROM remote_objects WHERE hash=?1)"));
    KELBO_ASSIGN_OR_RETURN(
        sql::Statement deleting,
        sql::Statement::prepare(db, "UPDATE blobs SET state='deleting' WHERE hash=?1"));
    KELBO_ASSIGN_OR_RETURN(
        sql::Statement missing,
        sql::Statement::prepare(db,
                                "UPDATE blobs SET state='missing',fingerprint='' WHERE hash=?1"));
    return Statements{std::move(remote), std::move(deleting), std::move(missing)};
  }
};

Result<void> run_for(sql::Statement& statement, std::string_view hash) {
  statement.bind(1, hash);
  Result<void> done = statement.run();
  statement.reset();
  return done;
}

Result<bool> downloadable(sql::Statement& remote, std::string_view hash) {
  remote.bind(1, hash);
  Result<void> answered = remote.first_row();
  const bool known = answered.ok() && remote.integer(0) != 0;
  remote.reset();
  KELBO_TRY(answered);
  return known;
}

}  // namespace

Result<void> Library::collect_to(uint64_t target) {
  KELBO_TRY(require_writable());
  // Access times must reflect every acquire so far.
  KELBO_TRY(flush(true));
  std::unordered_set<std::string> leased;
  for (const auto& [lease, hashes] : claims().leases) leased.insert(hashes.begin(), hashes.end());
  const std::map<std::string, fs::path> seed = seed_sources(*this);
  KELBO_ASSIGN_OR_RETURN(model::Stats start, stats());
  uint64_t used = start.used_bytes;
  KELBO_ASSIGN_OR_RETURN(Candidates candidates, Candidates::prepare(db()));
  KELBO_ASSIGN_OR_RETURN(Statements statements, Statements::prepare(db()));

  for (;;) {
    if (target != 0 && used <= target) return {};
    KELBO_ASSIGN_OR_RETURN(std::optional<Candidate> candidate, candidates.next());
    if (!candidate) return {};
    if (leased.contains(candidate->hash)) continue;
    KELBO_ASSIGN_OR_RETURN(bool known, downloadable(statements.remote, candidate->hash));
    if (!known) {
      // Without the remote cache, only an intact copy in the offline seed
      // can bring the object back.
      const auto source = seed.find(candidate->hash);
      if (source == seed.end() ||
          !files::verify(source->second, candidate->hash, candidate->bytes).ok()) {
        continue;
      }
    }

    KELBO_TRY(run_for(statements.deleting, candidate->hash));
    KELBO_ASSIGN_OR_RETURN(std::string rel, model::relative(candidate->path));
    // A file that cannot be removed stays 'deleting' for a later
    // collection; one that is already gone counts as removed.
    if (::unlink((library_dir() / rel).c_str()) != 0 && errno != ENOENT) continue;
    KELBO_TRY(run_for(statements.missing, candidate->hash));
    used = used > candidate->bytes ? used - candidate->bytes : 0;
  }
}

Result<model::Stats> Library::collect() {
  KELBO_TRY(collect_to(0));
  return stats();
}

}  // namespace local_content
