// Shared pieces of the installation, recovery and snapshot tests: the seed
// fixture, opening a library that must open, copies of the assets to spoil,
// and the checks that must hold of any library once it has been opened.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <utility>

#include "local-content/catalog.h"
#include "local-content/files.h"
#include "local-content/library.h"
#include "local-content/library_test_support.h"
#include "local-content/model_test_support.h"

namespace local_content::testing {

inline std::string seed_catalog_path() { return fixture_path("install/seed.json"); }
inline std::string seed_assets_path() { return fixture_path("install/assets"); }
inline std::string seed_bytes() { return read_bytes(seed_catalog_path()); }

// Opens a library that is expected to open; a failure ends the test program,
// since nothing after it could run.
inline Library open_library(const fs::path& root, const std::string& seed = "",
                            const std::string& assets = "") {
  Result<Library> opened = Library::open(root.string(), seed, assets);
  if (!opened.ok()) {
    ADD_FAILURE() << "open failed: " << opened.error().message();
    std::abort();
  }
  return std::move(opened).value();
}

inline fs::path index_path(const fs::path& root) { return root / "library" / "index.sqlite"; }

// The first row of `sql` on the index of the library at `root`, read from
// outside the library.
inline std::string index_value(const fs::path& root, const std::string& sql) {
  Db db(index_path(root));
  return db.value(sql);
}

// Runs `sql` on the index of the library at `root`; an error fails the test.
inline void index_exec(const fs::path& root, const std::string& sql) {
  Db db(index_path(root));
  ASSERT_EQ(db.exec(sql), "") << sql;
}

// A copy of the seed's assets below `folder`, free to be spoilt.
inline fs::path copy_seed_assets(const fs::path& folder) {
  fs::path assets = folder / "assets";
  fs::create_directories(folder);
  fs::copy(seed_assets_path(), assets, fs::copy_options::recursive);
  return assets;
}

// Rewrites the packed-alpha manifest of clip `index` of `catalog` (found
// below `assets`) with the value at `key_path` replaced by `replacement`, and
// returns the catalog with that clip's digest updated to match.
inline std::string with_manifest_edit(const fs::path& assets, const std::string& catalog,
                                      size_t index, const std::vector<std::string>& key_path,
                                      std::string_view replacement) {
  Result<model::Catalog> parsed = model::parse_catalog(catalog);
  EXPECT_TRUE(parsed.ok());
  const fs::path file = assets / parsed->clips.at(index).manifest;
  const std::string manifest = model::testing::edited(read_bytes(file), key_path, replacement);
  write_bytes(file, manifest);
  return model::testing::edited(catalog, {"clips", std::to_string(index), "manifestSha256"},
                                "\"" + files::digest(manifest) + "\"");
}

// The size of every distinct object of a catalog whose assets are below
// `assets`, plus the catalog's own bytes: what a first install needs.
inline uint64_t first_install_bytes(const std::string& catalog, const fs::path& assets) {
  Result<model::Catalog> parsed = model::parse_catalog(catalog);
  EXPECT_TRUE(parsed.ok());
  std::map<std::string, uint64_t> objects;
  for (const model::Clip& clip : parsed->clips) {
    objects[clip.manifest_sha256] = fs::file_size(assets / clip.manifest);
    for (const model::FileRecord& file : clip.files) objects[file.sha256] = file.bytes;
  }
  uint64_t total = catalog.size();
  for (const auto& [hash, bytes] : objects) total += bytes;
  return total;
}

// What must hold of a library once an open has finished, whatever happened
// to it before: totals that match the rows, intact ready objects, catalogs
// either complete or absent, and no reservation or staged file left.
inline void expect_consistent(const fs::path& root) {
  const fs::path library = root / "library";
  Db db(index_path(root));
  EXPECT_EQ(db.value("SELECT used,objects FROM totals"),
            db.value("SELECT (SELECT COALESCE(SUM(bytes),0) FROM blobs WHERE state IN "
                     "('ready','deleting','quarantine'))+(SELECT COALESCE(SUM(bytes),0) FROM "
                     "catalogs),(SELECT COUNT(*) FROM blobs WHERE state IN "
                     "('ready','deleting','quarantine'))"));
  for (const std::string& row : db.rows("SELECT hash,bytes,path FROM blobs WHERE state='ready'")) {
    const size_t a = row.find('|');
    const size_t b = row.find('|', a + 1);
    Result<void> intact = files::verify(library / row.substr(b + 1), row.substr(0, a),
                                        std::stoull(row.substr(a + 1, b - a - 1)));
    EXPECT_TRUE(intact.ok()) << row << ": " << intact.error().message();
  }
  for (const std::string& id : db.rows("SELECT id FROM catalogs")) {
    Result<std::string> bytes = files::read(library / "catalogs" / (id + ".json"), 1 << 23);
    ASSERT_TRUE(bytes.ok()) << id;
    EXPECT_EQ(files::digest(*bytes), id);
    Result<model::Catalog> catalog = model::parse_catalog(*bytes);
    ASSERT_TRUE(catalog.ok());
    std::set<std::string> refs;
    for (const model::Clip& clip : catalog->clips) {
      const std::string asset =
          clip.video_id + ":" + clip.cutout_variant_id + ":" + clip.manifest_sha256;
      refs.insert(asset + "|" + clip.manifest_sha256);
      for (const model::FileRecord& file : clip.files) refs.insert(asset + "|" + file.sha256);
    }
    EXPECT_EQ(db.value("SELECT COUNT(*) FROM clips WHERE catalog='" + id + "'"),
              std::to_string(catalog->clips.size()));
    const std::vector<std::string> stored =
        db.rows("SELECT asset,hash FROM refs WHERE catalog='" + id + "'");
    EXPECT_EQ(std::set<std::string>(stored.begin(), stored.end()), refs) << id;
    EXPECT_EQ(db.value("SELECT COUNT(*) FROM refs r JOIN blobs b ON b.hash=r.hash WHERE "
                       "r.catalog='" +
                       id + "' AND b.state!='ready'"),
              "0");
  }
  EXPECT_EQ(db.value("SELECT COUNT(*) FROM clips WHERE catalog NOT IN (SELECT id FROM catalogs)"),
            "0");
  EXPECT_EQ(db.value("SELECT COUNT(*) FROM installs"), "0");
  for (const auto& entry : fs::directory_iterator(library / "staging")) {
    EXPECT_TRUE(!entry.is_directory() || fs::is_empty(entry.path())) << entry.path();
  }
}

}  // namespace local_content::testing
