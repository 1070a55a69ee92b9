// The two repairs that run while a library opens: settling what an
// interrupted install, staged download or repair left behind, and filling a
// fresh index from the files on disk after a corrupt one was set aside.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <string_view>
#include <system_error>
#include <vector>

#include "local-content/catalog.h"
#include "local-content/descriptor.h"
#include "local-content/files.h"
#include "local-content/install.h"
#include "local-content/library.h"
#include "local-content/model.h"
#include "local-content/packed_manifest.h"
#include "local-content/statement.h"

namespace local_content {
namespace {

namespace fs = std::filesystem;
using install::step_boundary;

// The entries of `folder`, or the error of listing it.
Result<std::vector<fs::path>> list_folder(const fs::path& folder) {
  std::vector<fs::path> entries;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) entries.push_back(it->path());
  if (ec) return support::fail(Error::os(ec.value()));
  return entries;
}

Result<std::vector<std::string>> reservation_ids(sqlite3* db) {
  KELBO_ASSIGN_OR_RETURN(sql::Statement query,
                         sql::Statement::prepare(db, "SELECT id FROM installs"));
  std::vector<std::string> ids;
  for (;;) {
    KELBO_ASSIGN_OR_RETURN(bool row, query.step());
    if (!row) return ids;
    ids.push_back(query.text(0));
  }
}

struct StagingRow {
  std::string hash;
  std::string path;
  uint64_t bytes = 0;
};

Result<std::vector<StagingRow>> staging_rows(sqlite3* db) {
  KELBO_ASSIGN_OR_RETURN(
      sql::Statement query,
      sql::Statement::prepare(db, "SELECT hash,path,bytes FROM blobs WHERE state='staging'"));
  std::vector<StagingRow> rows;
  for (;;) {
    KELBO_ASSIGN_OR_RETURN(bool row, query.step());
    if (!row) return rows;
    StagingRow staging{query.text(0), query.text(1), 0};
    KELBO_ASSIGN_OR_RETURN(staging.bytes, query.unsigned_integer(2));
    rows.push_back(std::move(staging));
  }
}

Result<void> run(sqlite3* db, std::string_view sql, std::string_view first,
                 std::optional<std::string_view> second = std::nullopt) {
  KELBO_ASSIGN_OR_RETURN(sql::Statement statement, sql::Statement::prepare(db, sql));
  statement.bind(1, first);
  if (second) statement.bind(2, *second);
  return statement.run();
}

bool file_exists(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

// Settles an object left 'staging': ready when its final file is intact,
// missing when there is none, untouched when a damaged file is in the way
// (the next install of the object replaces it).
Result<void> settle(Library& library, const StagingRow& row) {
  KELBO_ASSIGN_OR_RETURN(std::string rel, model::relative(row.path));
  const fs::path file = library.library_dir() / rel;
  if (files::verify(file, row.hash, row.bytes).ok()) {
    KELBO_ASSIGN_OR_RETURN(std::string fingerprint, files::fingerprint(file));
    return run(library.db(), "UPDATE blobs SET state='ready',fingerprint=?2 WHERE hash=?1",
               row.hash, fingerprint);
  }
  if (!file_exists(file)) {
    return run(library.db(), "UPDATE blobs SET state='missing' WHERE hash=?1", row.hash);
  }
  return {};
}

// `bytes` with every sequence that is not UTF-8 replaced by U+FFFD, one
// replacement per maximal invalid prefix.
std::string lossy_utf8(std::string_view bytes) {
  static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(bytes.size());
  size_t i = 0;
  while (i < bytes.size()) {
    const auto lead = static_cast<unsigned char>(bytes[i]);
    if (lead < 0x80) {
      out += static_cast<char>(lead);
      ++i;
      continue;
    }
    size_t length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      if (lead == 0xE0) low = 0xA0;
      if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;
    }
    size_t valid = 1;
    while (length != 0 && valid < length && i + valid < bytes.size()) {
      const auto next = static_cast<unsigned char>(bytes[i + valid]);
      if (next < (valid == 1 ? low : 0x80) || next > (valid == 1 ? high : 0xBF)) break;
      ++valid;
    }
    if (length != 0 && valid == length) {
      out.append(bytes.substr(i, length));
    } else {
      out.append(kReplacement);
    }
    i += valid;
  }
  return out;
}

bool is_hash(std::string_view text) { return model::hash(text).ok(); }

// The index key of an object file: its hash when its name (without the last
// extension) is one, else a key no catalog can name.
std::string object_key(const fs::path& file) {
  const std::string stem = file.stem().native();
  if (is_hash(stem)) return stem;
  return "orphan:" + files::digest(lossy_utf8(file.native()));
}

// `file` relative to `folder`, component by component.
Result<std::string> relative_to(const fs::path& folder, const fs::path& file) {
  auto [end_of_folder, at] = std::mismatch(folder.begin(), folder.end(), file.begin(), file.end());
  if (end_of_folder != folder.end() || at == file.end()) {
    return support::fail(Error("Invalid object path"));
  }
  fs::path rel;
  for (; at != file.end(); ++at) rel /= *at;
  return rel.native();
}

// Records every regular file in the object folders in quarantine, until a
// catalog vouches for it.
Result<void> index_object_files(Library& library) {
  const fs::path library_dir = library.library_dir();
  KELBO_ASSIGN_OR_RETURN(std::vector<fs::path> folders, list_folder(library_dir / "objects"));
  KELBO_ASSIGN_OR_RETURN(
      sql::Statement insert,
      sql::Statement::prepare(library.db(),
                              "INSERT OR IGNORE INTO blobs(hash,bytes,path,state,accessed,"
                              "recoverable) VALUES(?1,?2,?3,'quarantine',?4,0)"));
  for (const fs::path& folder : folders) {
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) continue;
    KELBO_ASSIGN_OR_RETURN(std::vector<fs::path> entries, list_folder(folder));
    for (const fs::path& file : entries) {
      struct stat st {};
      if (::lstat(file.c_str(), &st) != 0) return support::fail(Error::os(errno));
      if (!S_ISREG(st.st_mode)) continue;
      KELBO_ASSIGN_OR_RETURN(std::string rel, relative_to(library_dir, file));
      insert.bind(1, object_key(file))
          .bind(2, static_cast<int64_t>(st.st_size))
          .bind(3, rel)
          .bind_unsigned(4, files::now());
      KELBO_TRY(insert.run());
      insert.reset();
    }
  }
  return {};
}

struct ObjectFile {
  std::string_view hash;
  uint64_t bytes;
  std::string extension;
};

// Marks every object of `clip` ready whose file is intact, up to the first
// that is not; false when one is not.
Result<bool> restore_clip_objects(Library& library, const model::Clip& clip,
                                  uint64_t manifest_bytes) {
  std::vector<ObjectFile> objects{{clip.manifest_sha256, manifest_bytes, "json"}};
  for (const model::FileRecord& file : clip.files) {
    objects.push_back({file.sha256, file.bytes, model::object_extension(file.path)});
  }
  for (const ObjectFile& object : objects) {
    const std::string rel = model::object_location(object.hash, object.extension);
    const fs::path file = library.library_dir() / rel;
    if (!files::verify(file, object.hash, object.bytes).ok()) return false;
    KELBO_ASSIGN_OR_RETURN(std::string fingerprint, files::fingerprint(file));
    // A quarantine row of the same hash becomes this file's row; its size
    // is set too, since it may have come from another, damaged file.
    KELBO_ASSIGN_OR_RETURN(
        sql::Statement upsert,
        sql::Statement::prepare(
            library.db(),
            "INSERT OR IGNORE INTO blobs(hash,bytes,path,state,fingerprint,accessed,recoverable) "
            "VALUES(?1,?2,?3,'ready',?4,?5,0) ON CONFLICT(hash) DO UPDATE SET state='ready',"
            "path=excluded.path,fingerprint=excluded.fingerprint,bytes=excluded.bytes"));
    upsert.bind(1, object.hash)
        .bind_unsigned(2, object.bytes)
        .bind(3, rel)
        .bind(4, fingerprint)
        .bind_unsigned(5, files::now());
    KELBO_TRY(upsert.run());
  }
  return true;
}

// Registers the catalog of one catalog file when all its objects are intact.
// A file that cannot be read, parsed or described is passed over like an
// incomplete catalog, so that one bad file cannot cost every other catalog
// its place in the new index.
Result<void> restore_catalog(Library& library, const fs::path& file) {
  Result<std::string> bytes = files::read(file, model::kCatalogLimit);
  if (!bytes.ok()) return {};
  const std::string id = files::digest(*bytes);
  Result<model::Catalog> catalog = model::parse_catalog(*bytes);
  if (!catalog.ok()) return {};

  std::vector<model::Descriptor> descriptors;
  bool complete = true;
  for (const model::Clip& clip : catalog->clips) {
    const fs::path manifest_file =
        library.library_dir() / model::object_location(clip.manifest_sha256, "json");
    Result<std::string> manifest = files::read(manifest_file, model::kManifestLimit);
    if (!manifest.ok() || files::digest(*manifest) != clip.manifest_sha256) return {};
    Result<model::Descriptor> descriptor = model::descriptor(clip, *manifest);
    if (!descriptor.ok()) return {};
    descriptors.push_back(std::move(*descriptor));
    KELBO_ASSIGN_OR_RETURN(bool intact, restore_clip_objects(library, clip, manifest->size()));
    complete = complete && intact;
  }
  if (!complete) return {};
  return library.register_catalog(id, *catalog, descriptors, bytes->size(), false);
}

Result<void> restore_catalogs(Library& library) {
  KELBO_ASSIGN_OR_RETURN(std::vector<fs::path> files,
                         list_folder(library.library_dir() / "catalogs"));
  for (const fs::path& file : files) {
    if (file.extension() == ".json") KELBO_TRY(restore_catalog(library, file));
  }
  return {};
}

}  // namespace

Result<void> Library::recover_installs() {
  KELBO_ASSIGN_OR_RETURN(std::vector<std::string> ids, reservation_ids(db()));
  for (const std::string& id : ids) {
    KELBO_TRY(model::hash(id));
    step_boundary("recover-staging");
    std::error_code ec;
    fs::remove_all(library_dir() / "staging" / id, ec);
    if (ec) return support::fail(Error::os(ec.value()));
    step_boundary("recover-reservation");
    KELBO_TRY(run(db(), "DELETE FROM installs WHERE id=?1", id));
  }
  KELBO_ASSIGN_OR_RETURN(std::vector<StagingRow> rows, staging_rows(db()));
  for (const StagingRow& row : rows) {
    step_boundary("recover-object");
    KELBO_TRY(settle(*this, row));
  }
  step_boundary("recovered");
  return {};
}

Result<void> Library::rebuild() {
  KELBO_TRY(index_object_files(*this));
  KELBO_TRY(restore_catalogs(*this));
  if (seed_catalog().empty()) return {};
  KELBO_ASSIGN_OR_RETURN(std::string seed, files::read(seed_catalog(), model::kCatalogLimit));
  return run(db(), "UPDATE catalogs SET active=1,pin=1 WHERE id=?1", files::digest(seed));
}

}  // namespace local_content
