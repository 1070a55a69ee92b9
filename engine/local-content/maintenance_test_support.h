// Shared pieces of the lease, collection and retention tests: catalogs
// generated and installed on the spot, bare objects placed beside the
// library's own, a clock that a test moves by hand, and the checks that the
// index's totals agree with its rows.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "local-content/install_test_fixture.h"
#include "local-content/install_test_support.h"
#include "local-content/maintenance.h"
#include "local-content/resolved.h"
#include "local-content/stats.h"

namespace local_content::testing {

// The asset id under which the index keeps a catalog clip.
inline std::string asset_id(const model::Clip& clip) {
  return clip.video_id + ":" + clip.cutout_variant_id + ":" + clip.manifest_sha256;
}

// The source of a remote catalog: "remote:" and a scope made of `digit`.
inline std::string remote_source(char digit) { return "remote:" + std::string(64, digit); }

struct Installed {
  std::string id;
  std::string manifest;
  model::Catalog catalog;
  fs::path assets;

  std::string asset(size_t clip) const { return asset_id(catalog.clips.at(clip)); }
  // Every object of the catalog, once.
  std::set<std::string> objects() const {
    std::set<std::string> hashes;
    for (const model::Clip& clip : catalog.clips) {
      hashes.insert(clip.manifest_sha256);
      for (const model::FileRecord& file : clip.files) hashes.insert(file.sha256);
    }
    return hashes;
  }
};

// Generates the catalog `spec` with its files below `folder` and installs
// it. The assets folder is named after the spec's seed, so catalogs of
// different seeds may share `folder`.
inline Installed install_generated(Library& library, const fs::path& folder,
                                   const CatalogSpec& spec, bool activate = false) {
  Installed installed;
  installed.assets = folder / ("assets-" + std::to_string(spec.seed));
  installed.manifest = generate_catalog(installed.assets, spec);
  installed.catalog = *model::parse_catalog(installed.manifest);
  Result<std::string> id = library.install(installed.manifest, installed.assets, activate);
  EXPECT_TRUE(id.ok()) << id.error().message();
  if (id.ok()) installed.id = *id;
  return installed;
}

// Stands in for the monotonic clock while it lives, starting at the real
// time, so a library opened before it sees time pass only as the test says.
class FakeClock {
 public:
  FakeClock() : previous_(maintenance::replace_clock(&read)) {
    now_ = std::chrono::steady_clock::now();
  }
  ~FakeClock() { maintenance::replace_clock(previous_); }
  FakeClock(const FakeClock&) = delete;
  FakeClock& operator=(const FakeClock&) = delete;
  void advance(std::chrono::seconds by) { now_ += by; }

 private:
  static std::chrono::steady_clock::time_point read() { return now_; }
  static inline std::chrono::steady_clock::time_point now_;
  maintenance::Clock previous_;
};

// `text` as an SQL string literal.
inline std::string sql_text(const std::string& text) {
  std::string literal = "'";
  for (char c : text) literal += c == '\'' ? std::string("''") : std::string(1, c);
  return literal + "'";
}

inline std::string state_of(Db& db, const std::string& hash) {
  return db.value("SELECT state FROM blobs WHERE hash=" + sql_text(hash));
}

inline fs::path object_file(Db& db, const fs::path& root, const std::string& hash) {
  return root / "library" / db.value("SELECT path FROM blobs WHERE hash=" + sql_text(hash));
}

// Lets the remote cache know every object of a catalog, which makes them
// collectable.
inline void make_downloadable(Db& db, const std::string& catalog) {
  EXPECT_EQ(db.exec("INSERT OR IGNORE INTO remote_objects(hash) SELECT DISTINCT hash FROM refs "
                    "WHERE catalog=" +
                    sql_text(catalog)),
            "");
}

// Places a file holding `content` in the object store and indexes it as a
// ready object last used at `accessed`. Returns its hash.
inline std::string place_object(Db& db, const fs::path& root, const std::string& content,
                                int64_t accessed) {
  const std::string hash = files::digest(content);
  const std::string rel = model::object_location(hash, "bin");
  fs::create_directories((root / "library" / rel).parent_path());
  write_bytes(root / "library" / rel, content);
  const std::string fingerprint = *files::fingerprint(root / "library" / rel);
  EXPECT_EQ(db.exec("INSERT INTO blobs(hash,bytes,path,state,fingerprint,accessed) VALUES(" +
                    sql_text(hash) + "," + std::to_string(content.size()) + "," + sql_text(rel) +
                    ",'ready'," + sql_text(fingerprint) + "," + std::to_string(accessed) + ")"),
            "");
  return hash;
}

// The running totals equal the sums over the rows they summarise.
inline void expect_totals_match_rows(Db& db) {
  EXPECT_EQ(db.value("SELECT used,objects FROM totals"),
            db.value("SELECT (SELECT COALESCE(SUM(bytes),0) FROM blobs WHERE state IN "
                     "('ready','deleting','quarantine'))+(SELECT COALESCE(SUM(bytes),0) FROM "
                     "catalogs),(SELECT COUNT(*) FROM blobs WHERE state IN "
                     "('ready','deleting','quarantine'))"));
}

}  // namespace local_content::testing
